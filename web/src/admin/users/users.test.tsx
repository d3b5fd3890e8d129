import { configure, act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { registerAuthCallbacks, setLang, toastStore } from "../../lib";
import { makerService } from "../../test/service";
import { AdminUsersView, USER_SEARCH_DEBOUNCE_MS } from "./AdminUsersView";
import { AuditLogView } from "./AuditLogView";
import {
  auditActionLabel,
  auditActor,
  auditChangeSummary,
  auditLogCsv,
  auditTargetLabel,
  formatAdminTime,
  readAuditEntry,
  userLines,
} from "./auditModel";

// These views render whole forms; a loaded machine needs more than a second.
configure({ asyncUtilTimeout: 5000 });

beforeEach(() => {
  const { token } = makerService().session("staff@ivra.example");
  registerAuthCallbacks(
    () => token,
    () => {},
  );
});

describe("rows and labels", () => {
  it.each([
    [{ email: "a@x", phone: "138", displayName: "Ann" }, ["a@x", "Ann · 138"]],
    [{ email: "a@x" }, ["a@x", "—"]],
    [{ phone: "138", displayName: "Ann" }, ["138", "Ann"]],
    [{ phone: "138" }, ["138", null]],
    [{}, ["—", null]],
  ])("user %j shows %j", (row, lines) => {
    expect(userLines(row)).toEqual(lines);
  });

  it.each([
    [{}, "—"],
    [{ before: { a: 1 }, after: { a: 2 } }, '{"a":1} → {"a":2}'],
    [{ before: { a: 1 } }, '{"a":1} → —'],
    [{ after: { a: 2 } }, '→ {"a":2}'],
  ])("changes of %j read %j", (entry, text) => {
    expect(auditChangeSummary(entry)).toBe(text);
  });

  it.each([
    ["admin.user.patch", "en", "User updated by admin"],
    ["admin.user.patch", "zh", "管理员更新用户"],
    ["custom.thing", "en", "custom.thing"],
    ["custom.thing", "zh", "custom.thing"],
    ["toString", "en", "toString"],
  ] as const)("action %s in %s reads %s", (name, lang, label) => {
    expect(auditActionLabel(name, lang)).toBe(label);
  });

  it("labels targets and actors", () => {
    expect(auditTargetLabel("marketing", "zh")).toBe("营销位");
    expect(auditActor(readAuditEntry({ actorId: "0123456789abcdef0123456789abcdef0123" }))).toBe("0123456789ab");
    expect(auditActor(readAuditEntry({}))).toBe("Anonymous");
    expect(formatAdminTime("2026-05-01T08:09:10.000Z")).toBe("2026-05-01 08:09");
    expect(formatAdminTime(null)).toBe("Never");
  });

  it("writes the audit CSV with raw names and {} for absent snapshots", () => {
    const rows = [
      readAuditEntry({
        createdAt: "2026-05-01T08:09:10.000Z",
        actorEmail: "s@x",
        action: "admin.user.patch",
        targetType: "user",
        targetId: "usr-1",
        ip: "1.2.3.4",
        before: { n: 'say "a"' },
      }),
      readAuditEntry({ createdAt: "2026-05-02T00:00:00.000Z", actorId: "u9", action: "auth.login", targetType: "user" }),
      // A value a spreadsheet would run as a formula is written as text.
      readAuditEntry({ createdAt: "2026-05-03T00:00:00.000Z", actorEmail: "=1+1", action: "auth.login", targetType: "user" }),
    ];
    expect(auditLogCsv(rows)).toBe(
      [
        '"time","actor","action","targetType","targetId","ip","before","after"',
        '"2026-05-01T08:09:10.000Z","s@x","admin.user.patch","user","usr-1","1.2.3.4","{""n"":""say \\""a\\""""}","{}"',
        '"2026-05-02T00:00:00.000Z","u9","auth.login","user","","","{}","{}"',
        '"2026-05-03T00:00:00.000Z","\'=1+1","auth.login","user","","","{}","{}"',
      ].join("\n"),
    );
  });
});

const badge = () => document.querySelector(".admin-page-tools .admin-badge")?.textContent ?? null;

describe("users list", () => {
  it("sends one search 300 ms after the last key and keeps the service's total under a filter", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(<AdminUsersView />);
      await screen.findByText("staff@ivra.example");
      expect(badge()).toBe("4");
      makerService().clearRequests();
      const field = screen.getByPlaceholderText("Search by email / phone / name...");
      for (const text of ["u", "us", "use", "user@"]) {
        fireEvent.change(field, { target: { value: text } });
        await act(async () => {
          await vi.advanceTimersByTimeAsync(100);
        });
      }
      await act(async () => {
        await vi.advanceTimersByTimeAsync(USER_SEARCH_DEBOUNCE_MS);
      });
      await waitFor(() =>
        expect(
          makerService()
            .requests("/api/v1/admin/users")
            .map((r) => r.path),
        ).toEqual(["/api/v1/admin/users?q=user%40"]),
      );
    } finally {
      vi.useRealTimers();
    }
    await screen.findByText("user@ivra.example");
    fireEvent.change(screen.getByLabelText("Status"), { target: { value: "disabled" } });
    expect(screen.getByText("No results found.")).toBeInTheDocument();
    expect(badge()).toBe("1");
  });

  it("drops a slow older answer", async () => {
    makerService().addFault({ path: "/api/v1/admin/users", delayMs: 600 });
    render(<AdminUsersView />);
    fireEvent.change(screen.getByPlaceholderText("Search by email / phone / name..."), { target: { value: "totp" } });
    await screen.findByText("totp@ivra.example", undefined, { timeout: 3000 });
    await new Promise((r) => setTimeout(r, 700));
    expect(screen.queryByText("staff@ivra.example")).toBeNull();
  });

  it("disables an account from the drawer and reloads the detail on a 400", async () => {
    render(<AdminUsersView />);
    fireEvent.click(await screen.findByText("user@ivra.example"));
    const drawer = await screen.findByRole("dialog", { name: "User detail" });
    fireEvent.click(await within(drawer).findByRole("button", { name: "Disable account" }));
    const ask = await screen.findByRole("alertdialog", { name: "Disable this account?" });
    expect(ask).toHaveTextContent(/will no longer be able to sign in/);
    makerService().clearRequests();
    fireEvent.click(within(ask).getByRole("button", { name: "Confirm" }));
    await within(drawer).findByRole("button", { name: "Enable account" });
    const patch = makerService()
      .requests("/api/v1/admin/users")
      .find((r) => r.method === "PATCH")!;
    expect(JSON.parse(patch.body)).toEqual({ disabled: true });
    const row = within(screen.getByRole("table")).getByText("user@ivra.example").closest("tr")!;
    await waitFor(() => expect(within(row).getByText("Disabled")).toBeInTheDocument());
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "User detail" })).toBeNull();

    // Staff cannot take their own admin role: the service says 400 and the detail loads again.
    fireEvent.click(screen.getByText("staff@ivra.example"));
    const own = await screen.findByRole("dialog", { name: "User detail" });
    fireEvent.click(await within(own).findByRole("button", { name: "Remove Admin" }));
    makerService().clearRequests();
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Confirm" }));
    await waitFor(() =>
      expect(toastStore.getState().toasts.at(-1)!.message).toBe("You cannot disable your own account or remove your own admin role"),
    );
    const sent = makerService().requests("/api/v1/admin/users");
    expect(JSON.parse(sent.find((r) => r.method === "PATCH")!.body)).toEqual({ isAdmin: false });
    await waitFor(() =>
      expect(
        makerService()
          .requests("/api/v1/admin/users")
          .filter((r) => r.method === "GET"),
      ).toHaveLength(1),
    );
  });

  it("deletes an account and lowers the total", async () => {
    render(<AdminUsersView />);
    fireEvent.click(await screen.findByText("totp@ivra.example"));
    const drawer = await screen.findByRole("dialog", { name: "User detail" });
    fireEvent.click(await within(drawer).findByRole("button", { name: "Delete account" }));
    fireEvent.click(
      within(await screen.findByRole("alertdialog", { name: "Permanently delete this account?" })).getByRole("button", { name: "Confirm" }),
    );
    await waitFor(() => expect(screen.queryByText("totp@ivra.example")).toBeNull());
    expect(badge()).toBe("3");
    expect(toastStore.getState().toasts.at(-1)!.message).toBe("Account deleted");
  });
});

describe("audit log", () => {
  it("loads at once on every filter change with the limit, and shows labels", async () => {
    render(<AuditLogView />);
    await screen.findByText("Audit Log");
    await waitFor(() => expect(screen.queryByText("Loading audit log...")).toBeNull());
    makerService().clearRequests();
    fireEvent.change(screen.getByPlaceholderText("Filter by action"), { target: { value: "a" } });
    fireEvent.change(screen.getByPlaceholderText("Filter by action"), { target: { value: "ad" } });
    fireEvent.change(screen.getByLabelText("Filter by target"), { target: { value: "user" } });
    await waitFor(() =>
      expect(
        makerService()
          .requests("/api/v1/admin/audit-logs")
          .map((r) => r.path),
      ).toEqual([
        "/api/v1/admin/audit-logs?action=a&limit=500",
        "/api/v1/admin/audit-logs?action=ad&limit=500",
        "/api/v1/admin/audit-logs?action=ad&targetType=user&limit=500",
      ]),
    );
  });

  it("shows labels in Chinese for zh", async () => {
    const { token } = makerService().session("staff@ivra.example");
    await fetch(`${makerService().origin}/api/v1/admin/users/usr-user`, {
      method: "PATCH",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ disabled: true }),
    });
    setLang("zh");
    render(<AuditLogView />);
    const cell = await screen.findByText("管理员更新用户");
    expect(cell).toHaveAttribute("title", "admin.user.patch");
  });
});
