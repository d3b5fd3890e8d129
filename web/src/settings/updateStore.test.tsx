import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetDesktopModeForTesting, toastStore } from "../lib";
import { UPDATE_PROGRESS_EVENT, setShellBridgeForTesting } from "../platform";
import { installFakeShell, type FakeShell } from "../platform/fake";
import { UpdateDialog } from "./UpdateDialog";
import {
  CHECK_SPACING_MS,
  checkForUpdate,
  getAppVersion,
  installUpdate,
  progressReporter,
  resetAppVersionForTesting,
  resetUpdatesForTesting,
  updateStore,
} from "./updateStore";

const offer = (version: string, notes: string | null = null) => ({ version, currentVersion: "0.2.8", notes, pubDate: null });

// A check the test ends when it likes.
function heldCheck(shell: FakeShell) {
  let release: (value: unknown) => void = () => {};
  shell.answer("updater:check", () => new Promise((resolve) => (release = resolve)));
  return (value: unknown) => release(value);
}

const feedRequests = (shell: FakeShell) => shell.calls.filter((c) => c.name === "updater:check").length;
const toasts = () => toastStore.getState().toasts.map((t) => [t.type, t.message]);

function desktop(): FakeShell {
  const shell = installFakeShell();
  resetDesktopModeForTesting();
  return shell;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2026-03-01T10:00:00Z"));
  resetUpdatesForTesting();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setShellBridgeForTesting(undefined);
  resetDesktopModeForTesting();
});

describe("checkForUpdate", () => {
  it("gives the feed's newer version with its notes, null when it has none", async () => {
    const shell = desktop();
    shell.answer("updater:check", () => offer("0.2.9", "Faster scans"));
    await expect(checkForUpdate(true)).resolves.toEqual({ status: "available", update: { version: "0.2.9", notes: "Faster scans" } });
    shell.answer("updater:check", () => offer("0.2.9"));
    await expect(checkForUpdate(true)).resolves.toEqual({ status: "available", update: { version: "0.2.9", notes: null } });
    shell.answer("updater:check", () => null);
    await expect(checkForUpdate(true)).resolves.toEqual({ status: "up-to-date" });
  });

  it.each([
    [
      "an error with a message",
      () => {
        throw new Error("could not download https://u/latest.json: timeout");
      },
      "Update check failed: could not download https://u/latest.json: timeout",
    ],
    [
      "an error without a message",
      () => {
        throw new Error("");
      },
      "Update check failed: no response from update server",
    ],
    ["a rejection that is not an error", () => Promise.reject({ code: 7 }), "Update check failed: no response from update server"],
  ])("reports %s as its reason", async (_name, answer, reason) => {
    desktop().answer("updater:check", answer);
    await expect(checkForUpdate(true)).resolves.toEqual({ status: "error", reason, kind: "internal" });
  });

  it("refuses outside the desktop application without asking anyone", async () => {
    resetDesktopModeForTesting();
    await expect(checkForUpdate(true)).resolves.toEqual({
      status: "error",
      reason: "Update check failed: not running in the desktop app",
      kind: "not-desktop",
    });
  });

  // After one check ended, a second one at `later` ms: forced or not.
  it.each([
    ["unforced, within 10 minutes", false, CHECK_SPACING_MS - 1, "up-to-date", 1],
    ["unforced, past 10 minutes", false, CHECK_SPACING_MS, "available", 2],
    ["forced, within 10 minutes", true, 1000, "available", 2],
    ["forced, past 10 minutes", true, CHECK_SPACING_MS * 2, "available", 2],
  ])("a second check %s", async (_name, force, later, status, requests) => {
    const shell = desktop();
    shell.answer("updater:check", () => offer("0.2.9"));
    await checkForUpdate(true);
    vi.setSystemTime(Date.now() + later);
    expect((await checkForUpdate(force)).status).toBe(status);
    expect(feedRequests(shell)).toBe(requests);
  });

  it("spaces the checks from the end of the last one, whatever its outcome", async () => {
    const shell = desktop();
    let fail: (error: Error) => void = () => {};
    shell.answer("updater:check", () => new Promise((_resolve, reject) => (fail = reject)));
    const started = Date.now();
    const first = checkForUpdate(true);
    // The check takes five minutes to fail.
    vi.setSystemTime(started + CHECK_SPACING_MS / 2);
    fail(new Error("offline"));
    await first;
    shell.answer("updater:check", () => offer("0.2.9"));
    // Past the spacing from the start, within it from the end.
    vi.setSystemTime(started + CHECK_SPACING_MS + 1000);
    expect(await checkForUpdate(false)).toEqual({ status: "up-to-date" });
    expect(feedRequests(shell)).toBe(1);
  });

  it.each([false, true])("a check (forced: %s) made while another runs joins it", async (force) => {
    const shell = desktop();
    const release = heldCheck(shell);
    const first = checkForUpdate(false);
    const second = checkForUpdate(force);
    release(offer("0.3.0"));
    const expected = { status: "available", update: { version: "0.3.0", notes: null } };
    await expect(first).resolves.toEqual(expected);
    await expect(second).resolves.toEqual(expected);
    expect(feedRequests(shell)).toBe(1);
  });
});

describe("progressReporter", () => {
  const run = (events: unknown[]) => {
    const seen: number[] = [];
    const report = progressReporter((p) => seen.push(p));
    for (const event of events) report(event as never);
    return seen;
  };
  it.each([
    [
      "halves and the end",
      [
        { event: "Started", data: { contentLength: 200 } },
        { event: "Progress", data: { chunkLength: 100 } },
        { event: "Progress", data: { chunkLength: 100 } },
        { event: "Finished" },
      ],
      [50, 100],
    ],
    [
      "rounded to whole percents",
      [
        { event: "Started", data: { contentLength: 3 } },
        { event: "Progress", data: { chunkLength: 1 } },
      ],
      [33],
    ],
    [
      "no length: nothing until the end",
      [
        { event: "Started", data: { contentLength: 0 } },
        { event: "Progress", data: { chunkLength: 10 } },
      ],
      [],
    ],
    [
      "a length that is not a number",
      [
        { event: "Started", data: { contentLength: "big" } },
        { event: "Progress", data: { chunkLength: 10 } },
      ],
      [],
    ],
    ["a Started without data", [{ event: "Started" }, { event: "Progress", data: { chunkLength: 10 } }], []],
    [
      "more than the total stays at 100",
      [
        { event: "Started", data: { contentLength: 10 } },
        { event: "Progress", data: { chunkLength: 25 } },
      ],
      [100],
    ],
    [
      "a chunk that is not a number is ignored",
      [
        { event: "Started", data: { contentLength: 10 } },
        { event: "Progress", data: { chunkLength: "5" } },
        { event: "Progress", data: { chunkLength: 5 } },
      ],
      [50],
    ],
  ])("%s", (_name, events, expected) => {
    expect(run(events)).toEqual(expected);
  });
});

// A desktop whose updater offers `version` and whose install sends the events.
function installingDesktop(version: string, events: unknown[], install: () => unknown = () => null) {
  const shell = desktop();
  shell.answer("updater:check", () => offer(version));
  shell.answer("updater:download-and-install", () => {
    for (const event of events) shell.deliver(UPDATE_PROGRESS_EVENT, event);
    return install();
  });
  shell.answer("process:restart", () => null);
  return shell;
}

describe("installUpdate", () => {
  it("installs the accepted version with progress, then relaunches", async () => {
    const shell = installingDesktop("1.2.0", [
      { event: "Started", data: { contentLength: 4 } },
      { event: "Progress", data: { chunkLength: 1 } },
      { event: "Progress", data: { chunkLength: 3 } },
      { event: "Finished" },
    ]);
    const seen: number[] = [];
    await expect(installUpdate("1.2.0", (p) => seen.push(p))).resolves.toEqual({ status: "success" });
    expect(seen).toEqual([25, 100]);
    expect(shell.calls.map((c) => c.name)).toEqual(["updater:check", "updater:download-and-install", "process:restart"]);
    expect(shell.calls.find((c) => c.name === "updater:download-and-install")!.args).toEqual({ version: "1.2.0" });
  });

  it.each([
    ["the feed now offers another version", "1.2.1"],
    ["the feed offers nothing", null],
  ])("refuses when %s", async (_name, offered) => {
    const shell = desktop();
    shell.answer("updater:check", () => (offered ? offer(offered) : null));
    await expect(installUpdate("1.2.0", () => {})).resolves.toEqual({
      status: "error",
      reason: "Update no longer available",
      kind: "not-found",
    });
    expect(shell.calls.map((c) => c.name)).toEqual(["updater:check"]);
  });

  it.each([
    [
      "an error names its kind",
      () => {
        throw new TypeError("bad signature");
      },
      "bad signature [TypeError]",
    ],
    [
      "the shell's refusal",
      () => {
        throw new Error("The update's signature is not valid: the signature does not verify");
      },
      "The update's signature is not valid: the signature does not verify [Error]",
    ],
    ["a value that is not an error", () => Promise.reject("disk full"), "disk full"],
  ])("a failed install: %s, and no relaunch", async (_name, install, reason) => {
    const shell = installingDesktop("1.2.0", [{ event: "Started", data: { contentLength: 4 } }], install);
    await expect(installUpdate("1.2.0", () => {})).resolves.toEqual({ status: "error", reason, kind: "internal" });
    expect(shell.calls.some((c) => c.name === "process:restart")).toBe(false);
  });

  it("refuses outside the desktop application", async () => {
    resetDesktopModeForTesting();
    const result = await installUpdate("1.2.0", () => {});
    expect(result.status).toBe("error");
  });
});

describe("updateStore", () => {
  const dialog = () => updateStore.getState().dialog;

  it("runs one unforced check per window; forced ones always run", async () => {
    const shell = desktop();
    shell.answer("updater:check", () => null);
    await updateStore.getState().checkNow();
    await updateStore.getState().checkNow();
    expect(feedRequests(shell)).toBe(1);
    await updateStore.getState().checkNow(true);
    await updateStore.getState().checkNow(true);
    expect(feedRequests(shell)).toBe(3);
    expect(updateStore.getState().autoChecked).toBe(true);
  });

  it("shows checking while it runs, then the offer", async () => {
    const release = heldCheck(desktop());
    const running = updateStore.getState().checkNow();
    expect(dialog()).toEqual({ phase: "checking" });
    release(offer("0.2.9", "Notes"));
    await running;
    expect(dialog()).toEqual({ phase: "prompt", version: "0.2.9", notes: "Notes" });
    expect(toasts()).toEqual([]);
  });

  it.each([
    ["up to date, forced", () => null, true, [["info", "You're up to date"]], false],
    ["up to date, automatic", () => null, false, [], false],
    [
      "failed, forced",
      () => {
        throw new Error("offline");
      },
      true,
      [["error", "The update check did not finish. The log names the reason."]],
      true,
    ],
    [
      "failed, automatic",
      () => {
        throw new Error("offline");
      },
      false,
      [],
      true,
    ],
  ])("%s: back to idle with its toast", async (_name, answer, force, expected, failed) => {
    desktop().answer("updater:check", answer);
    await updateStore.getState().checkNow(force);
    expect(dialog()).toEqual({ phase: "idle" });
    expect(toasts()).toEqual(expected);
    expect(updateStore.getState().lastCheckFailed).toBe(failed);
  });

  it("a check that answers after a failed one clears the failure", async () => {
    const shell = desktop();
    shell.answer("updater:check", () => {
      throw new Error("offline");
    });
    await updateStore.getState().checkNow(true);
    shell.answer("updater:check", () => null);
    await updateStore.getState().checkNow(true);
    expect(updateStore.getState().lastCheckFailed).toBe(false);
  });

  it("a manual check during the automatic one shows that check's offer, from one feed request", async () => {
    const shell = desktop();
    const release = heldCheck(shell);
    const automatic = updateStore.getState().checkNow();
    const manual = updateStore.getState().checkNow(true);
    release(null);
    await Promise.all([automatic, manual]);
    expect(toasts()).toEqual([["info", "You're up to date"]]);
    expect(feedRequests(shell)).toBe(1);
  });

  it("installs only from the prompt, with progress (each percent once), and shows a failure", async () => {
    const shell = installingDesktop(
      "0.2.9",
      [
        { event: "Started", data: { contentLength: 10 } },
        { event: "Progress", data: { chunkLength: 4 } },
        { event: "Progress", data: { chunkLength: 0 } },
      ],
      () => {
        throw new Error("the signature does not verify");
      },
    );
    await updateStore.getState().install();
    expect(shell.calls).toEqual([]);

    await updateStore.getState().checkNow(true);
    const percents: unknown[] = [];
    const stop = updateStore.subscribe((s) => percents.push(s.dialog.percent));
    await updateStore.getState().install();
    stop();
    expect(percents).toEqual([0, 40, undefined]);
    expect(dialog()).toEqual({ phase: "error", reason: "the signature does not verify [Error]" });
    updateStore.getState().dismiss();
    expect(dialog()).toEqual({ phase: "idle" });
  });

  it("a download put away goes on quietly, and its error brings the dialog back", async () => {
    const shell = desktop();
    shell.answer("updater:check", () => offer("0.2.9"));
    let fail: (error: Error) => void = () => {};
    shell.answer("updater:download-and-install", () => {
      shell.deliver(UPDATE_PROGRESS_EVENT, { event: "Started", data: { contentLength: 10 } });
      return new Promise((_resolve, reject) => (fail = reject));
    });
    await updateStore.getState().checkNow(true);
    const installing = updateStore.getState().install();
    await vi.waitFor(() => expect(shell.calls.some((c) => c.name === "updater:download-and-install")).toBe(true));
    updateStore.getState().dismiss();
    shell.deliver(UPDATE_PROGRESS_EVENT, { event: "Progress", data: { chunkLength: 5 } });
    expect(dialog()).toEqual({ phase: "idle" });
    fail(new Error("connection reset"));
    await installing;
    expect(dialog()).toEqual({ phase: "error", reason: "connection reset [Error]" });
  });
});

describe("UpdateDialog", () => {
  const show = (state: object) => act(() => updateStore.setState({ dialog: state as never }));

  it.each([
    ["prompt", { phase: "prompt", version: "0.2.9", notes: "<b>Faster</b>" }, "Update available"],
    ["downloading", { phase: "downloading", percent: 42 }, "Downloading update"],
    ["error", { phase: "error", reason: "bad [Error]" }, "Update failed"],
  ])("Escape dismisses the %s dialog", (_name, state, title) => {
    render(<UpdateDialog />);
    show(state);
    expect(screen.getByRole("dialog", { name: title })).toBeInTheDocument();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(updateStore.getState().dialog).toEqual({ phase: "idle" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the offer with its notes as plain text", () => {
    render(<UpdateDialog />);
    show({ phase: "prompt", version: "0.2.9", notes: "<img src=x onerror=alert(1)>Faster" });
    expect(screen.getByText("ivraworks v0.2.9 is ready to install.")).toBeInTheDocument();
    expect(screen.getByText("<img src=x onerror=alert(1)>Faster")).toBeInTheDocument();
    expect(document.querySelector("img")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(updateStore.getState().dialog.phase).toBe("idle");
  });

  it("shows the percent and the reason", () => {
    render(<UpdateDialog />);
    show({ phase: "downloading", percent: 42 });
    expect(screen.getByText("42% — the app will restart automatically.")).toBeInTheDocument();
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "42");
    show({ phase: "error", reason: "The update's signature is not valid [Error]" });
    expect(screen.getByText("The update's signature is not valid [Error]")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(updateStore.getState().dialog.phase).toBe("idle");
  });

  it("is not there while idle or checking", () => {
    render(<UpdateDialog />);
    show({ phase: "checking" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("getAppVersion", () => {
  it.each([
    ["a plain browser", null, "dev"],
    ["the shell's answer", () => "0.2.8", "0.2.8"],
    [
      "a failed answer",
      () => {
        throw new Error("app:version not allowed");
      },
      "unknown",
    ],
    ["an empty answer", () => "", "unknown"],
  ])("gives %s as %s", async (_name, answer, expected) => {
    resetAppVersionForTesting();
    if (answer) installFakeShell().answer("app:version", answer);
    resetDesktopModeForTesting();
    await expect(getAppVersion()).resolves.toBe(expected);
  });
});
