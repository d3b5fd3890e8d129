import { useEffect, useRef, type ReactNode } from "react";
import { ChevronDown, Coffee, LifeBuoy, LogIn, LogOut, Settings, Shield, UserRound } from "lucide-react";

import type { User } from "../account";
import { t, useLang, useMenuLayer } from "../lib";

export interface AccountMenuActions {
  onAccount(): void;
  onSettings(): void;
  onSupport(): void;
  onCoffee(): void;
  onAdmin(): void;
  onSignOut(): void;
  onSignIn(): void;
}

interface Row {
  id: string;
  icon: ReactNode;
  label: string;
  caption?: string;
  action: () => void;
}

function accountMenuRows(user: User | null, actions: AccountMenuActions): Row[] {
  const rows: Row[] = [
    { id: "account", icon: <UserRound size={16} />, label: t("account.menu"), caption: t("account.menuDesc"), action: actions.onAccount },
    { id: "settings", icon: <Settings size={16} />, label: t("common.settings"), action: actions.onSettings },
    {
      id: "support",
      icon: <LifeBuoy size={16} />,
      label: t("common.support"),
      caption: t("support.helpDiagnostics"),
      action: actions.onSupport,
    },
    {
      id: "coffee",
      icon: <Coffee size={16} />,
      label: t("account.buyCoffee"),
      caption: t("account.supportIvra"),
      action: actions.onCoffee,
    },
  ];
  if (user?.isAdmin === true) {
    rows.push({ id: "admin", icon: <Shield size={16} />, label: t("account.adminConsole"), caption: "Admin", action: actions.onAdmin });
  }
  rows.push(
    user
      ? { id: "sign-out", icon: <LogOut size={16} />, label: t("account.signOut"), action: actions.onSignOut }
      : { id: "sign-in", icon: <LogIn size={16} />, label: t("account.signIn"), action: actions.onSignIn },
  );
  return rows;
}

// The account button at the right end of the top bar and its menu.
export function AccountArea({
  user,
  menuOpen,
  setMenuOpen,
  actions,
}: {
  user: User | null;
  menuOpen: boolean;
  setMenuOpen: (open: boolean) => void;
  actions: AccountMenuActions;
}) {
  useLang();
  const areaRef = useRef<HTMLDivElement>(null);
  const menuRef = useMenuLayer<HTMLDivElement>(menuOpen, () => setMenuOpen(false));

  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (event: MouseEvent) => {
      if (areaRef.current && event.target instanceof Node && !areaRef.current.contains(event.target)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [menuOpen, setMenuOpen]);

  const signedIn = user !== null;
  const name = signedIn ? user.displayName || t("account.signIn") : t("account.signIn");
  const caption = signedIn ? t(user.isAdmin ? "account.tierAdmin" : "account.tierUser") : t("account.clickToSignIn");
  const onMain = () => {
    if (signedIn) {
      setMenuOpen(!menuOpen);
    } else {
      setMenuOpen(false);
      actions.onSignIn();
    }
  };
  const choose = (row: Row) => {
    setMenuOpen(false);
    row.action();
  };

  return (
    <div ref={areaRef} className="shell-account-area">
      <div className={`shell-account-button${menuOpen ? " is-open" : ""}`}>
        <button
          type="button"
          className="shell-account-main"
          title={signedIn ? t("account.menuTitle") : undefined}
          aria-haspopup={signedIn ? "menu" : undefined}
          aria-expanded={signedIn ? menuOpen : undefined}
          onClick={onMain}
        >
          <span className="shell-account-avatar" aria-hidden="true">
            <UserRound size={16} />
          </span>
          <span className="shell-account-text">
            <span className="shell-account-name">{name}</span>
            <span className="shell-account-caption">{caption}</span>
          </span>
        </button>
        <button
          type="button"
          className="shell-account-chevron"
          aria-label={t("account.menuTitle")}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen(!menuOpen)}
        >
          <ChevronDown size={15} aria-hidden="true" />
        </button>
      </div>
      {menuOpen ? (
        <div ref={menuRef} className="shell-account-menu" role="menu" aria-label={t("account.menuTitle")}>
          {accountMenuRows(user, actions).map((row) => (
            <button key={row.id} type="button" role="menuitem" className="shell-account-row" data-row={row.id} onClick={() => choose(row)}>
              <span className="shell-account-row-icon" aria-hidden="true">
                {row.icon}
              </span>
              <span className="shell-account-row-text">
                <span className="shell-account-row-label">{row.label}</span>
                {row.caption ? <span className="shell-account-row-caption">{row.caption}</span> : null}
              </span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
