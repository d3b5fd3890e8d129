import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { registerAuthCallbacks } from "../../lib";
import { makerService } from "../../test/service";
import { AdminPluginEditor } from "./AdminPluginEditor";
import { AdminPluginsView, filterPlugins } from "./AdminPluginsView";
import { adminPluginsStore } from "./adminPluginsStore";
import { AddLanguageControl, LanguageFileSlot } from "./LanguageFiles";
import { addTag, afterUpload, currentRecord, customCode, readAdminPlugin, type LanguageFileRecord } from "./pluginModel";

// These views render whole forms; a loaded machine needs more than a second.
configure({ asyncUtilTimeout: 5000 });

beforeEach(() => {
  const { token } = makerService().session("staff@ivra.example");
  registerAuthCallbacks(
    () => token,
    () => {},
  );
  adminPluginsStore.setState({ plugins: [], loading: false, error: null, open: false, editingPluginId: null });
});

const file = (patch: Partial<LanguageFileRecord>): LanguageFileRecord => ({
  id: "f",
  language: "CN",
  fileType: "dctle",
  fileName: "a.dctle",
  version: "1.0.0",
  createdAt: "2026-01-01T00:00:00.000Z",
  ...patch,
});

describe("store", () => {
  it.each([["an API error", { status: 500, code: "BOOM", message: "down" }, "Failed to load admin plugins"]])(
    "a failed load with %s reads the fixed text",
    async (_name, fault, text) => {
      makerService().addFault({ path: "/api/v1/admin/plugins", ...fault });
      await adminPluginsStore.getState().loadPlugins();
      expect(adminPluginsStore.getState()).toMatchObject({ error: text, loading: false });
    },
  );

  it("a refused create keeps the service's message", async () => {
    await expect(
      adminPluginsStore
        .getState()
        .createPlugin({ ...readAdminPlugin({ slug: "film-emulation", name: "Dup" }), slug: "film-emulation" } as never),
    ).rejects.toMatchObject({ status: 409 });
    expect(adminPluginsStore.getState().error).toBe("A plugin with this slug exists");
  });
});

describe("field rules", () => {
  it("filters by name, slug and type", () => {
    const plugins = [
      readAdminPlugin({ id: "1", name: "Film Emulation", slug: "film-emulation", type: "DCTL" }),
      readAdminPlugin({ id: "2", name: "Teal", slug: "teal-orange", type: "LUT" }),
    ];
    expect(filterPlugins(plugins, "lut").map((p) => p.id)).toEqual(["2"]);
    expect(filterPlugins(plugins, "  ").map((p) => p.id)).toEqual(["1", "2"]);
    expect(filterPlugins(plugins, "m e").map((p) => p.id)).toEqual(["1"]);
  });

  it.each([
    [["color"], "Color", ["color", "Color"]],
    [["color"], " color ", ["color"]],
    [[], "  ", []],
  ])("adding to %j the tag %j gives %j", (tags, text, result) => {
    expect(addTag(tags, text)).toEqual(result);
  });

  it.each([
    ["jp-1", "JP1"],
    ["de", "DE"],
    ["abcde", "ABCD"],
    ["中文", ""],
  ])("custom code %j becomes %j", (typed, code) => {
    expect(customCode(typed)).toBe(code);
  });

  it("picks the latest current record and drops retired or replaced ones", () => {
    const now = new Date("2026-06-01T00:00:00Z");
    const records = [
      file({ id: "a", createdAt: "2026-01-01" }),
      file({ id: "b", createdAt: "2026-03-01" }),
      file({ id: "c", createdAt: "2026-05-01", effectiveFrom: "2026-07-01T00:00:00Z" }),
    ];
    expect(currentRecord(records, now)!.id).toBe("b");
    const added = file({ id: "d", createdAt: "2026-06-01" });
    expect(afterUpload(records, added, ["b"], true).map((r) => r.id)).toEqual(["a", "c", "d"]);
    expect(afterUpload(records, added, [], true).map((r) => r.id)).toEqual(["d"]);
    expect(afterUpload(records, added, [], false).map((r) => r.id)).toEqual(["a", "b", "c", "d"]);
  });
});

// The whole panel renders a few times over; a loaded machine needs longer.
describe("panel", { timeout: 30000 }, () => {
  it("creates an add-on and then edits it with the saved values", async () => {
    render(
      <>
        <AdminPluginsView />
        <AdminPluginEditor />
      </>,
    );
    await screen.findByText("Film Emulation");
    fireEvent.click(screen.getByRole("button", { name: /New Plugin/ }));
    const panel = await screen.findByRole("dialog", { name: "Plugin editor" });
    expect(within(panel).getByRole("checkbox", { name: "Published" })).toBeDisabled();
    expect(within(panel).getByRole("button", { name: "Create Plugin" })).toBeDisabled();
    fireEvent.click(within(panel).getByRole("tab", { name: "English" }));
    fireEvent.change(within(panel).getByPlaceholderText("Plugin name"), { target: { value: "Night Kit" } });
    fireEvent.change(within(panel).getByPlaceholderText("plugin-slug"), { target: { value: "night-kit" } });
    fireEvent.change(within(panel).getByPlaceholderText("+ Add tag"), { target: { value: "night" } });
    fireEvent.click(within(panel).getByRole("button", { name: "Add" }));
    makerService().clearRequests();
    fireEvent.click(within(panel).getByRole("button", { name: "Create Plugin" }));
    await within(panel).findByText('Plugin "Night Kit" created.');
    const [create] = makerService()
      .requests("/api/v1/admin/plugins")
      .filter((r) => r.method === "POST");
    expect(JSON.parse(create!.body)).toMatchObject({
      name: "Night Kit",
      slug: "night-kit",
      nameLoc: { EN: "Night Kit" },
      tags: ["night"],
      isPublished: false,
    });
    expect(within(panel).getByText("Edit — Night Kit")).toBeInTheDocument();
    expect(within(panel).getByPlaceholderText("plugin-slug")).toBeDisabled();
    expect(within(panel).getByPlaceholderText("Plugin name")).toHaveValue("Night Kit");
    expect(within(panel).getByText("night")).toBeInTheDocument();
    fireEvent.click(within(panel).getByRole("tab", { name: "中文" }));
    expect(within(panel).getByPlaceholderText("Plugin name")).toHaveValue("Night Kit");
    expect(within(panel).getByText("UNIVERSAL")).toBeInTheDocument();
  });

  it.each([
    { record: { version: "1.4.0", latestVersion: "2.0.0" }, shown: "1.4.0" },
    { record: { latestVersion: "2.0.0" }, shown: "2.0.0" },
    { record: { version: "" }, shown: "—" },
  ])("the Version column of $record shows $shown", ({ record, shown }) => {
    adminPluginsStore.setState({ plugins: [readAdminPlugin({ id: "1", name: "Film Emulation", slug: "film-emulation", ...record })] });
    render(<AdminPluginsView />);
    const row = screen.getByText("Film Emulation").closest("tr")!;
    expect(within(row).getAllByRole("cell")[2]).toHaveTextContent(shown);
  });

  it("keeps the panel open on Escape, in a field too, with what was typed", async () => {
    render(<AdminPluginEditor />);
    act(() => adminPluginsStore.getState().openPanel());
    const panel = screen.getByRole("dialog", { name: "Plugin editor" });
    const name = within(panel).getByPlaceholderText("Plugin name");
    fireEvent.change(name, { target: { value: "Night Kit" } });
    fireEvent.keyDown(name, { key: "Escape" });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.getByRole("dialog", { name: "Plugin editor" })).toBeInTheDocument();
    expect(within(panel).getByPlaceholderText("Plugin name")).toHaveValue("Night Kit");
    fireEvent.click(within(panel).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog", { name: "Plugin editor" })).toBeNull();
  });

  it("keeps text typed before the list's reload arrives", async () => {
    await adminPluginsStore.getState().loadPlugins();
    const before = adminPluginsStore.getState().plugins;
    render(<AdminPluginEditor />);
    act(() => adminPluginsStore.getState().openPanel("plg-film-emulation"));
    const panel = screen.getByRole("dialog", { name: "Plugin editor" });
    fireEvent.change(within(panel).getByPlaceholderText("Plugin name"), { target: { value: "Typed early" } });
    await waitFor(() => expect(adminPluginsStore.getState()).toMatchObject({ loading: false }));
    expect(adminPluginsStore.getState().plugins).not.toBe(before);
    expect(within(panel).getByPlaceholderText("Plugin name")).toHaveValue("Typed early");
  });

  it("names the systems of the universal package as this build's platform has them", async () => {
    const { PackageUploadCard } = await import("./AdminPluginEditor");
    const { BUILD_PLATFORM } = await import("../../lib");
    render(<PackageUploadCard pluginId="plg-teal-orange" version="1.0.0" />);
    const systems = BUILD_PLATFORM === "linux" ? "Mac, Windows and Linux" : "Mac + Windows";
    expect(screen.getByText(`${systems} · ZIP flat package`)).toBeInTheDocument();
  });

  it("refuses a package upload without a version before sending anything", async () => {
    const { PackageUploadCard } = await import("./AdminPluginEditor");
    render(<PackageUploadCard pluginId="plg-teal-orange" version="  " />);
    makerService().clearRequests();
    fireEvent.change(screen.getByLabelText("Package file"), { target: { files: [new File(["x"], "p.zip")] } });
    fireEvent.click(screen.getByRole("button", { name: "Upload Package" }));
    expect(await screen.findByText("Plugin version is required before package upload.")).toBeInTheDocument();
    expect(makerService().requests("/api/v1/admin")).toEqual([]);
  });

  it("sends nothing when a deactivation is cancelled, and deactivates when confirmed", async () => {
    const records = [file({ id: "lf-film-cn-dctle", fileName: "film.dctle" })];
    const onDeactivated = vi.fn();
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    render(
      <LanguageFileSlot
        language="CN"
        fileType="dctle"
        label="DCTL"
        extension=".dctle"
        records={records}
        pluginId="plg-film-emulation"
        version=""
        onUploaded={() => {}}
        onDeactivated={onDeactivated}
      />,
    );
    makerService().clearRequests();
    fireEvent.click(screen.getByRole("button", { name: "Deactivate (record kept)" }));
    expect(confirm).toHaveBeenCalledWith("Deactivate film.dctle? It will no longer be downloadable. (Record is kept, not deleted)");
    expect(makerService().requests("/api/v1/admin")).toEqual([]);
    confirm.mockReturnValue(true);
    fireEvent.click(screen.getByRole("button", { name: "Deactivate (record kept)" }));
    await waitFor(() => expect(onDeactivated).toHaveBeenCalledWith("lf-film-cn-dctle"));
    expect(screen.getByText("Deactivated film.dctle")).toBeInTheDocument();
    confirm.mockRestore();
  });

  it("stamps a first upload with 1.0.0 while the version is blank", () => {
    render(
      <LanguageFileSlot
        language="EN"
        fileType="drx"
        label="DRX"
        extension=".drx"
        records={[]}
        pluginId="p"
        version=" "
        onUploaded={() => {}}
        onDeactivated={() => {}}
      />,
    );
    expect(screen.getByText("First upload — available immediately · stamped v1.0.0")).toBeInTheDocument();
    expect(screen.getByText("not uploaded")).toBeInTheDocument();
  });

  it("adds languages from the picker and as custom codes", () => {
    const onAdd = vi.fn();
    render(<AddLanguageControl declared={["CN"]} onAdd={onAdd} />);
    const option = screen.getByRole("option", { name: "简体中文 (added)" }) as HTMLOptionElement;
    expect(option.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("+ Add language"), { target: { value: "ZHT" } });
    const field = screen.getByPlaceholderText("Custom code (JP, DE…)");
    fireEvent.change(field, { target: { value: "jp-1" } });
    expect(field).toHaveValue("JP1");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onAdd.mock.calls).toEqual([["ZHT"], ["JP1"]]);
    expect(field).toHaveValue("");
  });
});
