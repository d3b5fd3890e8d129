// Why an install from a card failed, as the colourist reads it, and how far a
// download is: the real install road, with the in-memory back-end behind the
// shell and the maker's-service stand-in sending the package.

import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";

import { authStore } from "../account";
import { installStore, type InstalledItemsManifest } from "../install";
import { DATA_DIR, RESOLVE, TestBackend } from "../install/testBackend";
import { fillPlaceholder, setLang, t, toastStore } from "../lib";
import { registerAuthCallbacks } from "../lib/apiClient";
import { installFakeShell } from "../platform/fake";
import { makerService } from "../test/service";
import { type CatalogItem, mapCatalogItem } from "./catalogModel";
import { PluginCard } from "./PluginCard";
import { marketEn, marketZh } from "./strings";

type Lang = "en" | "zh";

const LUT = `${RESOLVE}/LUT`;
const initialInstall = installStore.getState();

let backend: TestBackend;
let teal: CatalogItem;
let packagePath: string;

const stored = () => JSON.parse(backend.text(`${DATA_DIR}/manifest.json`)!) as InstalledItemsManifest;
// How long the shell waits for more of a body before it calls the download
// stalled; shortened for the cases that stall one.
let stallWindowMs: number | null = null;
const setStallMs = (ms: number) => {
  stallWindowMs = ms;
};

beforeEach(async () => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  backend = new TestBackend();
  stallWindowMs = null;
  const shell = installFakeShell();
  backend.attach({
    ...shell,
    answer: (name, handler) =>
      shell.answer(
        name,
        name === "download:package" ? (args) => handler(stallWindowMs === null ? args : { ...args, stallMs: stallWindowMs }) : handler,
      ),
  });
  const session = makerService().session("user@ivra.example");
  registerAuthCallbacks(
    () => session.token,
    () => {},
  );
  authStore.setState({ user: { id: session.userId, displayName: "User" } as never, token: session.token });
  const answer = (await (await fetch(`${makerService().origin}/api/v1/plugins`)).json()) as { items: Record<string, unknown>[] };
  teal = mapCatalogItem(answer.items.find((wire) => wire.slug === "teal-orange")!);
  packagePath = `/api/v1/packages/${encodeURIComponent(teal.latestPackageId!)}/download`;
  installStore.setState(initialInstall, true);
  await installStore.getState().loadManifest();
});

afterEach(() => {
  setLang("en");
  vi.restoreAllMocks();
});

// Each cause as the stand-in or the back-end brings it about.
const CAUSES: Record<string, { cause: () => void; sentence: Record<Lang, unknown> }> = {
  "no package published": {
    // The catalogue still lists the package, but the service no longer serves it.
    cause: () => makerService().addFault({ path: packagePath, times: 0, status: 404, code: "NOT_FOUND", message: "Package not found" }),
    sentence: { en: marketEn["market.failureNoPackage"], zh: marketZh["market.failureNoPackage"] },
  },
  "a stalled download": {
    cause: () => {
      setStallMs(300);
      makerService().addFault({ path: packagePath, method: "GET", stall: 64 });
    },
    sentence: { en: marketEn["market.failureStalled"], zh: marketZh["market.failureStalled"] },
  },
  "a checksum mismatch": {
    cause: () =>
      makerService().addFault({ path: packagePath, method: "GET", body: "not the published package", contentType: "application/zip" }),
    sentence: { en: marketEn["market.failureChecksum"], zh: marketZh["market.failureChecksum"] },
  },
  "a full disk": {
    cause: () => {
      backend.writeFailure = { message: "Failed to write download: No space left on device (os error 28)", kind: "no-space" };
    },
    sentence: { en: marketEn["market.failureDiskFull"], zh: marketZh["market.failureDiskFull"] },
  },
  "a read-only root": {
    cause: () => backend.readOnly.add(LUT),
    sentence: {
      en: expect.stringContaining(`IVRA Manager cannot write to ${LUT}, so nothing can be installed there.`),
      zh: expect.stringContaining(`IVRA Manager 无法写入 ${LUT}，因此无法安装到这里。`),
    },
  },
};

describe("an install from a card that fails", () => {
  it.each(Object.keys(CAUSES).flatMap((name) => (["en", "zh"] as const).map((lang) => [name, lang] as const)))(
    "names %s in its toast (%s)",
    async (name, lang) => {
      setLang(lang);
      CAUSES[name]!.cause();
      render(<PluginCard mode="market" plugin={teal} />);
      // The card and its toasts name the add-on as the interface's language shows it.
      const card = screen.getByRole("article");
      const shown = card.getAttribute("aria-label")!;
      await act(async () => fireEvent.click(within(card).getByRole("button", { name: t("detail.install") })));
      await waitFor(() => expect(toastStore.getState().toasts.map((toast) => toast.type)).toEqual(["error"]));
      expect(toastStore.getState().toasts[0]).toMatchObject({
        title: fillPlaceholder(t("detail.installFailed"), "name", shown),
        message: CAUSES[name]!.sentence[lang],
      });
      expect(installStore.getState().catalogInstallStatus[teal.id]?.phase).toBe("failed");
      expect(stored().installations.find((record) => record.pluginId === teal.id)).toBeUndefined();
      expect(backend.children(`${LUT}`).filter((child) => child.includes("ivraworks_"))).toEqual([]);
    },
  );
});

// The card's button while the install runs, as often as the store changes.
function watchButton(card: HTMLElement): string[] {
  const seen: string[] = [];
  const unsubscribe = installStore.subscribe(() => {
    queueMicrotask(() => {
      const label = card.querySelector(".ivra-button-primary")?.textContent ?? "";
      if (seen.at(-1) !== label) seen.push(label);
    });
  });
  onTestFinished(unsubscribe);
  return seen;
}

const percents = (labels: string[]) =>
  labels
    .map((label) => /^Downloading\s*(\d+)%$/.exec(label.trim())?.[1])
    .filter((n): n is string => n !== undefined)
    .map(Number);

describe("a download's progress on the card", () => {
  it("rises while a slow download comes in, and the install completes", async () => {
    makerService().addFault({ path: packagePath, method: "GET", throttle: { parts: 5, intervalMs: 60 } });
    render(<PluginCard mode="market" plugin={teal} />);
    const card = screen.getByRole("article", { name: teal.name });
    const seen = watchButton(card);
    await act(async () => fireEvent.click(within(card).getByRole("button", { name: "Install" })));
    await waitFor(() => expect(installStore.getState().catalogInstallStatus[teal.id]?.phase).toBe("installed"), { timeout: 5000 });
    const shares = percents(seen);
    const between = shares.filter((n) => n > 0 && n < 100);
    expect(between.length).toBeGreaterThanOrEqual(2);
    expect(shares).toEqual([...shares].sort((a, b) => a - b));
    expect(toastStore.getState().toasts[0]).toMatchObject({ type: "success" });
  });

  it("stops at the share that came in when the download stalls, and ends with the stall's sentence", async () => {
    setStallMs(300);
    makerService().addFault({ path: packagePath, method: "GET", stall: 64 });
    render(<PluginCard mode="market" plugin={teal} />);
    const card = screen.getByRole("article", { name: teal.name });
    const seen = watchButton(card);
    await act(async () => fireEvent.click(within(card).getByRole("button", { name: "Install" })));
    await waitFor(() => expect(toastStore.getState().toasts.map((toast) => toast.type)).toEqual(["error"]));
    const expected = Math.round((64 / (await packageSize())) * 100);
    expect(percents(seen)).toContain(expected);
    expect(toastStore.getState().toasts[0]!.message).toBe(marketEn["market.failureStalled"]);
    expect(within(card).getByRole("button", { name: "Install" })).toBeEnabled();
  });
});

async function packageSize(): Promise<number> {
  return makerService()
    .files()
    .packages.find((pkg) => pkg.id === teal.latestPackageId)!.sizeBytes;
}
