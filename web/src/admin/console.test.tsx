import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";

import { authStore } from "../account";
import { registerAuthCallbacks, toastStore } from "../lib";
import { makerService } from "../test/service";
import { AdminConsole } from "./AdminConsole";
import { keyStatusLine } from "./AdminSettingsView";

// These views render whole forms; a loaded machine needs more than a second.
configure({ asyncUtilTimeout: 5000 });

function signedIn(email: string, isAdmin: boolean) {
  const { token, userId } = makerService().session(email);
  registerAuthCallbacks(
    () => token,
    () => {},
  );
  authStore.setState({ isBootstrapping: false, token, user: { id: userId, email, isAdmin } as never });
}

describe("console gate", () => {
  it("waits for the session, then refuses a user without staff rights", () => {
    authStore.setState({ isBootstrapping: true, user: null });
    const { rerender } = render(<AdminConsole />);
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    signedIn("user@ivra.example", false);
    rerender(<AdminConsole />);
    expect(screen.getByText("Admin access required.")).toBeInTheDocument();
    expect(screen.queryByRole("navigation")).toBeNull();
  });

  // The editor renders its whole form; a loaded machine needs time.
  it("a session restore while staff are signed in keeps the console and the open editor mounted", { timeout: 30000 }, async () => {
    signedIn("staff@ivra.example", true);
    render(<AdminConsole />);
    fireEvent.click(screen.getByRole("button", { name: /新建内容/ }));
    const editor = await screen.findByRole("dialog", { name: "Content editor" });
    act(() => authStore.setState({ isBootstrapping: true }));
    expect(screen.queryByText("Loading...")).toBeNull();
    act(() => authStore.setState({ isBootstrapping: false }));
    expect(screen.getByRole("dialog", { name: "Content editor" })).toBe(editor);
  });

  it("opens staff on Content and switches sections", async () => {
    signedIn("staff@ivra.example", true);
    render(<AdminConsole />);
    const nav = screen.getByRole("navigation", { name: "Admin sections" });
    expect(
      within(nav)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Overview", "Content", "Plugins", "Users", "Audit Log", "Funnel", "Settings"]);
    expect(within(nav).getByRole("button", { name: "Content" })).toHaveAttribute("aria-current", "page");
    expect(screen.getByRole("heading", { name: "内容" })).toBeInTheDocument();

    fireEvent.click(within(nav).getByRole("button", { name: "Overview" }));
    await screen.findByText("Total Users");
    expect(screen.getByText("New users & downloads")).toBeInTheDocument();

    fireEvent.click(within(nav).getByRole("button", { name: "Funnel" }));
    await screen.findByText("Installed devices");
    expect(screen.getByRole("button", { name: "Export CSV" })).toBeEnabled();
  });

  it("shows a refusal like any load failure", async () => {
    signedIn("staff@ivra.example", true);
    makerService().addFault({ path: "/api/v1/admin/overview", status: 403, code: "FORBIDDEN", message: "Staff only" });
    render(<AdminConsole />);
    fireEvent.click(screen.getByRole("button", { name: "Overview" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Staff only");
  });
});

describe("settings", () => {
  beforeEach(() => signedIn("staff@ivra.example", true));

  it("sends nothing for a blank key and shows only the mask after a save", async () => {
    render(<AdminConsole />);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await screen.findByText(/已配置（/);
    const field = screen.getByLabelText("新 key");
    expect(field).toHaveAttribute("type", "password");
    fireEvent.change(field, { target: { value: "   " } });
    makerService().clearRequests();
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(toastStore.getState().toasts.at(-1)!.message).toBe("先粘贴 Notion API key");
    expect(
      makerService()
        .requests("/api/v1/admin/settings")
        .filter((r) => r.method === "PUT"),
    ).toEqual([]);

    fireEvent.change(field, { target: { value: "ntn_abcdefghijklmnopqrstuvwxyz123" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(toastStore.getState().toasts.at(-1)!.message).toMatch(/^已保存（ntn_…z123）$/));
    await screen.findByText(/· 数据库/);
    expect(screen.getByLabelText("新 key")).toHaveValue("");
    expect(document.body.textContent).not.toContain("abcdefghijklmnopqrstuvwxyz");
  });

  it.each([
    [null, "未配置——从 Notion 后台复制 integration token 后保存"],
    [{ configured: false, masked: "", source: "env" }, "未配置——从 Notion 后台复制 integration token 后保存"],
    [{ configured: true, masked: "ntn_…0001", source: "env" }, "已配置（ntn_…0001 · 服务器环境变量）"],
    [{ configured: true, masked: "ntn_…0001", source: "db" }, "已配置（ntn_…0001 · 数据库）"],
  ])("status %j reads %j", (status, line) => {
    expect(keyStatusLine(status)).toBe(line);
  });
});
