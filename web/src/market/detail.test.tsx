import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { createDefaultManifest, installStore, type InstallationRecord } from "../install";
import { installFakeShell } from "../platform/fake";
import { mapCatalogItem, type ContentBlock } from "./catalogModel";
import { catalogStore } from "./catalogStore";
import { DetailBlocks } from "./DetailBlocks";
import { PluginDetailPopout } from "./PluginDetailPopout";
import { PluginDetailView } from "./PluginDetailView";
import { platformWords } from "../lib/platformWords";

function installation(fields: Partial<InstallationRecord> & Pick<InstallationRecord, "pluginId" | "status">): InstallationRecord {
  return {
    pluginName: fields.pluginId,
    pluginType: "LUT",
    version: "1.0.0",
    hostApp: "davinci-resolve",
    installedAt: "2026-01-01T00:00:00.000Z",
    installRoot: "/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT",
    installFolder: "/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT",
    ivraManagedFolder: "/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT",
    installedFiles: [],
    installStrategy: "package",
    ...fields,
  } as InstallationRecord;
}

const block = (type: string, data: Record<string, unknown>): ContentBlock =>
  ({ id: `${type}-${Math.random()}`, type, data }) as ContentBlock;

describe("DetailBlocks", () => {
  it.each([
    ["an empty heading", block("heading", { text: { CN: "中", EN: "" } }), "EN", ".market-detail-section", true],
    ["a blank heading", block("heading", { text: "" }), "EN", ".market-detail-section", false],
    ["a paragraph empty after cleaning", block("paragraph", { html: "<script>x()</script>" }), "EN", ".market-detail-paragraph", false],
    ["a paragraph", block("paragraph", { html: { EN: "<p>Three curves</p>" } }), "EN", ".market-detail-paragraph", true],
    ["a script address as a picture", block("image", { url: "javascript:alert(1)" }), "EN", ".market-detail-image", false],
    ["an https image", block("image", { url: "https://example.com/a.jpg" }), "EN", ".market-detail-image", true],
    ["a comparison without pictures", block("comparison", { beforeUrl: "", afterUrl: "", mode: "slider" }), "EN", ".market-compare", false],
    ["an http video", block("video", { embedUrl: "http://player.bilibili.com/player.html?bvid=x" }), "EN", "iframe", false],
    ["an https player video", block("video", { embedUrl: "https://player.bilibili.com/player.html?bvid=x" }), "EN", "iframe", true],
    ["a video on another host", block("video", { embedUrl: "https://evil.example/embed" }), "EN", "iframe", false],
    ["an faq of blanks", block("faq", { items: [{ q: " ", a: "" }] }), "EN", ".market-faq", false],
  ])("%s is shown: %s", (_name, given, code, selector, shown) => {
    const { container } = render(<DetailBlocks blocks={[given]} code={code} />);
    expect(container.querySelector(selector) !== null).toBe(shown);
  });

  it("keeps the paragraph's text but not its script", () => {
    const { container } = render(
      <DetailBlocks blocks={[block("paragraph", { html: '<p onclick="x()">Hi<img src=x onerror="y()"></p>' })]} code="EN" />,
    );
    expect(container.innerHTML).not.toMatch(/onclick|onerror/);
    expect(container.textContent).toBe("Hi");
  });

  it("splits the slider comparison at 56% and opens one FAQ answer at a time", () => {
    const { container } = render(
      <DetailBlocks
        code="EN"
        blocks={[
          block("comparison", { beforeUrl: "https://e.com/a.jpg", afterUrl: "", mode: "slider" }),
          block("faq", {
            items: [
              { q: "One?", a: "First" },
              { q: "", a: "Second" },
            ],
          }),
        ]}
      />,
    );
    expect(container.querySelector<HTMLElement>(".market-compare")!.style.getPropertyValue("--m10-split")).toBe("56%");
    expect(screen.getByText("Before / After")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "One?" }));
    fireEvent.click(screen.getByRole("button", { name: "—" }));
    expect(screen.queryByText("First")).toBeNull();
    expect(screen.getByText("Second")).toBeInTheDocument();
  });
});

describe("PluginDetailView", () => {
  beforeEach(() => {
    catalogStore.setState({ plugins: [], catalogSource: "api", catalogError: null });
    installStore.setState({ manifest: createDefaultManifest(), catalogInstallStatus: {} });
  });

  it("asks before a large download with the size, and cancels through the engine", async () => {
    const item = mapCatalogItem({ slug: "big", name: "Big", description: "" });
    catalogStore.setState({ plugins: [item] });
    const cancel = vi.fn();
    installStore.setState({
      cancelLargeDownload: cancel,
      catalogInstallStatus: { big: { phase: "confirm-large-download", sizeBytes: 3 * 1024 ** 3 } },
    } as never);
    render(<PluginDetailView plugin={item} onClose={() => {}} />);
    expect(screen.getByText("This package is about 3.0 GB. Downloading it uses bandwidth — continue?")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(cancel).toHaveBeenCalledWith("big");
  });

  it("offers Remove and Installed for an installed add-on and confirms the removal", async () => {
    const item = mapCatalogItem({ slug: "lut", name: "Look", description: "", type: "LUT" });
    catalogStore.setState({ plugins: [item] });
    const uninstall = vi.fn(async () => {});
    installStore.setState({
      manifest: {
        ...createDefaultManifest(),
        installations: [installation({ pluginId: "lut", status: "installed", version: item.latestVersion })],
      },
      uninstallPlugin: uninstall,
    } as never);
    render(<PluginDetailView plugin={item} onClose={() => {}} />);
    expect(screen.getByText("Installed")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(screen.getByText(platformWords.en.removeFromThisComputer)).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Remove" }).at(-1)!));
    expect(uninstall).toHaveBeenCalledWith("lut");
  });
});

describe("PluginDetailPopout", () => {
  beforeEach(() => {
    catalogStore.setState({ plugins: [], catalogSource: "loading", catalogError: null });
    installStore.setState({ manifest: createDefaultManifest() });
  });

  it("fetches a missing item, then follows the open event to another add-on", async () => {
    const shell = installFakeShell("ivra-popout-plugin-detail");
    render(<PluginDetailPopout pluginId="teal-orange" />);
    expect(screen.getByText("Loading plugin…")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole("dialog")).toHaveAttribute("aria-label", expect.stringMatching(/plugin detail$/)));
    act(() => shell.deliver("plugin-detail:open", { pluginId: "lens-blur" }));
    await waitFor(() => expect(document.querySelector("[data-plugin-id]")).toHaveAttribute("data-plugin-id", "lens-blur"));
  });

  it("shows not found with Retry for an unknown id", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<PluginDetailPopout pluginId="no-such-plugin" onClose={() => {}} />);
    expect(await screen.findByText("Plugin not found in catalog — check your connection and retry.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Retry" })).toBeInTheDocument();
  });
});
