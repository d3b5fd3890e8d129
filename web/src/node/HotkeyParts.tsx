import { Power } from "lucide-react";

import { allTrusted, type HotkeyLayer, type HotkeyState } from "./hotkeyLayer";
import { nt } from "./strings";

export function MasterSwitch({ on, onToggle }: { on: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      className={`ivra-button node-master${on ? " is-on" : ""}`}
      aria-pressed={on}
      aria-label={nt("masterHk")}
      title={nt("masterHkHint")}
      onClick={onToggle}
    >
      <Power size={14} aria-hidden="true" />
      <span>{on ? nt("masterHkOn") : nt("masterHkOff")}</span>
    </button>
  );
}

export function PermissionStatus({ state }: { state: HotkeyState }) {
  const granted = allTrusted(state);
  return (
    <span className={`node-perm-status${granted ? " is-granted" : " is-denied"}`}>
      {`${nt("sysPerm")}:${granted ? nt("granted") : nt("denied")}`}
    </span>
  );
}

export function PermissionPanel({ state, layer }: { state: HotkeyState; layer: HotkeyLayer }) {
  if (allTrusted(state)) return null;
  const items = [
    // A desktop without the permission has no label for it, and no item.
    ...(nt("accLabel") ? [{ key: "acc", trusted: state.accTrusted, label: nt("accLabel"), note: "", open: layer.openAccessibility }] : []),
    // Where no setting could grant it, the item says why instead of offering one.
    { key: "input", trusted: state.inputMonTrusted, label: nt("inputMonLabel"), note: nt("inputMonNote"), open: layer.openInputMonitoring },
  ];
  return (
    <section className="node-perm-panel" aria-label={nt("sysPerm")}>
      <h2 className="node-perm-heading">{nt("permWarn")}</h2>
      <ul className="node-perm-list">
        {items.map((item) => (
          <li key={item.key} className={`node-perm-item${item.trusted ? " is-granted" : " is-denied"}`}>
            <span className="node-perm-mark" aria-hidden="true">
              {item.trusted ? "✓" : "⚠"}
            </span>
            <span className="node-perm-label">{item.label}</span>
            {item.trusted ? (
              <span className="node-perm-granted">{nt("granted")}</span>
            ) : item.note ? (
              <span className="node-perm-note">{item.note}</span>
            ) : (
              <button type="button" className="ivra-button node-perm-button" onClick={item.open}>
                {nt("settingsBtn")}
              </button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
