import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { CircleHelp, RefreshCw } from "lucide-react";
import type { StoreApi } from "zustand/vanilla";

import logoUrl from "../assets/ivra-works-logo.png";
import { dragWindowFromRegion } from "../lib";
import { createNodeToggleEngine, type NodeToggleEngine } from "./engine";
import { GroupCard } from "./GroupCard";
import { HelpSheet } from "./HelpSheet";
import { createHotkeyLayer, type HotkeyLayer } from "./hotkeyLayer";
import { MasterSwitch, PermissionPanel, PermissionStatus } from "./HotkeyParts";
import { PresetBox } from "./PresetBox";
import { nodeLang, nt, setNodeLang, useNodeLang } from "./strings";
import { useToastMsg } from "./useToastMsg";
import "./node.css";

function useStoreState<T>(store: StoreApi<T>): T {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}

interface Parts {
  engine: NodeToggleEngine;
  hotkeys: HotkeyLayer;
}

// The ZENTO+ tab: mounted once for the life of the main window; `active`
// says whether it is the tab on show.
export function NodeToggleView({ active = true }: { active?: boolean }) {
  const [message, setToastMsg] = useToastMsg();
  const [parts, setParts] = useState<Parts | null>(null);

  useEffect(() => {
    const engine = createNodeToggleEngine({ notify: setToastMsg });
    const hotkeys = createHotkeyLayer(engine, { notify: setToastMsg });
    engine.start();
    hotkeys.start();
    setParts({ engine, hotkeys });
    return () => {
      hotkeys.dispose();
      engine.dispose();
    };
  }, [setToastMsg]);

  if (!parts) return <div className="node-view" />;
  return <NodeToggleScreen {...parts} active={active} message={message} setToastMsg={setToastMsg} />;
}

function NodeToggleScreen({
  engine,
  hotkeys,
  active,
  message,
  setToastMsg,
}: Parts & { active: boolean; message: string | null; setToastMsg: (text: string) => void }) {
  const lang = useNodeLang();
  const state = useStoreState(engine.store);
  const keys = useStoreState(hotkeys.store);
  const [helpOpen, setHelpOpen] = useState(false);
  const [turns, setTurns] = useState(0);
  const wasActive = useRef(active);

  // Coming back to the tab re-reads Resolve's nodes.
  useEffect(() => {
    if (active && !wasActive.current) void engine.queryNodes();
    wasActive.current = active;
  }, [active, engine]);

  const closeHelp = useCallback(() => setHelpOpen(false), []);
  const showGroup = useCallback(
    (id: number, value: boolean) => engine.setGroups((groups) => groups.map((g) => (g.id === id ? { ...g, showGroup: value } : g))),
    [engine],
  );

  return (
    <div className="node-view" lang={lang === "zh" ? "zh-Hans" : "en"}>
      <div className="node-brand">
        <img className="node-brand-logo" src={logoUrl} alt="ivraworks" />
        <span className={`node-brand-times${active ? " in" : ""}`}>×</span>
        <span className={`node-brand-word ivra-font-display${active ? " in" : ""}`}>ZENTO+</span>
      </div>

      <div className="node-titlebar" data-ivra-drag-region="" onMouseDown={dragWindowFromRegion}>
        <PermissionStatus state={keys} />
        <span className={`node-connection${state.connected ? " is-connected" : ""}`}>
          <span className="node-connection-dot" style={{ opacity: state.connected ? 1 : 0.3 }} aria-hidden="true" />
          {state.connected ? nt("connected") : "Disconnected"}
        </span>
      </div>

      <PermissionPanel state={keys} layer={hotkeys} />

      <div className="node-toolbar">
        <div className="node-toolbar-side">
          <MasterSwitch on={keys.masterOn} onToggle={() => void hotkeys.toggleMaster()} />
          <button
            type="button"
            className="ivra-button node-refresh"
            onClick={() => {
              setTurns((n) => n + 1);
              void engine.queryNodes();
            }}
          >
            <RefreshCw size={14} className="node-refresh-icon" style={{ transform: `rotate(${turns * 360}deg)` }} />
            {nt("refresh")}
          </button>
          <button type="button" className="ivra-button node-add-group" onClick={engine.addGroup}>
            {nt("addGroup")}
          </button>
        </div>
        <div className="node-toolbar-side">
          <PresetBox engine={engine} presetList={state.presetList} activePreset={state.activePreset} setToastMsg={setToastMsg} />
          <button
            type="button"
            className="ivra-icon-button node-lang"
            title="Language"
            onClick={() => setNodeLang(nodeLang() === "zh" ? "en" : "zh")}
          >
            {lang === "zh" ? "中" : "英"}
          </button>
          <button
            type="button"
            className="ivra-icon-button node-help-button"
            title="How to use"
            aria-label="How to use"
            onMouseDown={(event) => event.stopPropagation()}
            onClick={() => setHelpOpen((open) => !open)}
          >
            <CircleHelp size={16} />
          </button>
        </div>
      </div>

      {!state.connected && (
        <div className="node-resolve-absent" role="status">
          <p className="node-resolve-absent-title">{nt(state.hostMissing ? "hostAbsent" : "resolveAbsent")}</p>
          <p className="node-resolve-absent-hint">{nt(state.hostMissing ? "hostAbsentHint" : "resolveAbsentHint")}</p>
        </div>
      )}

      <div className="node-content">
        {state.groups.length === 0 ? (
          <div className="node-empty">
            <h2 className="node-empty-title">{nt("noGroups")}</h2>
            <p className="node-empty-hint">{nt("noGroupsHint")}</p>
          </div>
        ) : (
          state.groups.map((group) => (
            <GroupCard
              key={group.id}
              group={group}
              nodes={state.nodes}
              conflictMap={state.conflictMap}
              recordingId={keys.recordingId}
              onToggleEnabled={engine.toggleEnabled}
              onCollapse={engine.toggleCollapse}
              onSetBatch={engine.setBatch}
              onEditName={engine.editName}
              onDelete={engine.delGroup}
              onSelectNode={engine.toggleSelection}
              onStartHkRecord={hotkeys.startHkRecord}
              onShowGroup={showGroup}
              deleteConfirmGroupId={state.deleteConfirmGroupId}
              armedDeleteGroupIds={state.armedDeleteGroupIds}
            />
          ))
        )}
      </div>

      {message ? (
        <div className="node-message" role="status">
          {message}
        </div>
      ) : null}

      {helpOpen ? <HelpSheet onClose={closeHelp} /> : null}
    </div>
  );
}
