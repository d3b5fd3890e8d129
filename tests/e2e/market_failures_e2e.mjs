// Whole-program tests of what a market card tells the colourist while an
// install runs and when it fails: a slow download's rising share, a stalled
// download, a package that does not match its digest and an install root the
// program cannot write to. The program of a test build against the
// maker's-service stand-in on the build's local port, under WebKit's
// WebDriver, signed in as the stand-in's plain user. Runs inside
// private_root.sh, so Resolve's folders under "/opt/resolve" are the run's
// own. Screenshots go to tests/e2e/artifacts/.
// Usage: node market_failures_e2e.mjs CASE   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN)
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";

import {
  ARTIFACTS,
  check,
  clickButton,
  clickElement,
  findElement,
  localServiceOrigin,
  programUnderTest,
  requirePrivateRoot,
  resolveFolders,
  runCase,
  saveScreenshot,
  serviceControl,
  signInWithServiceSession,
  startProgram,
  startServiceOn,
  stopProgram,
  tempDir,
  waitFor,
  waitForShell,
} from "./harness.mjs";

const program = programUnderTest();
requirePrivateRoot();
const { origin, port } = localServiceOrigin();

const LUT_ROOT = resolveFolders("/").lut;
const MARKET = ".shell-surface[data-surface=market]";
const TEAL = `${MARKET} .market-card[data-plugin-id="teal-orange"]`;

const control = (method, path, body) => serviceControl(origin, method, path, body);
const screenshot = (session, name) => saveScreenshot(session, join(ARTIFACTS, `${name}.png`));

// The sentences the colourist reads, as the page's string tables give them.
const STALLED = "The download stopped receiving data. Check your connection and try again.";
const CHECKSUM_START = "The downloaded package does not match";

const cubesInLutRoot = () =>
  existsSync(LUT_ROOT)
    ? readdirSync(LUT_ROOT, { recursive: true }).filter((path) => String(path).endsWith("TealOrange.cube") && !String(path).startsWith("."))
    : [];

// The teal card's install or remove button (after View), as it reads now ("(disabled) " when it is).
const tealButton = (session) =>
  session.execute(
    `const b = [...document.querySelectorAll('${TEAL} .market-card-actions button')].at(-1);
     return b ? (b.disabled ? '(disabled) ' : '') + b.textContent.trim() : null;`,
  );

// The one error toast's title and message, once there is one.
const errorToast = (session) =>
  session.execute(
    "const t = document.querySelector('.toast-item.toast-error'); return t ? [t.querySelector('.toast-title')?.textContent ?? '', t.querySelector('.toast-message')?.textContent ?? ''] : null;",
  );

async function packagePath() {
  const catalogue = await (await fetch(`${origin}/api/v1/plugins`)).json();
  const id = catalogue.items.find((item) => item.slug === "teal-orange").latestPackageId;
  return `/api/v1/packages/${encodeURIComponent(id)}/download`;
}

async function openMarket(session) {
  await waitFor("the boot overlay to finish", () => session.execute("return !document.querySelector('.ivra-boot-overlay');"));
  await clickElement(session, await findElement(session, "the market tab", "return document.querySelector('[data-tab=market]');"));
  await waitFor("the teal card to offer an install", async () => /^(Install|安装)$/.test((await tealButton(session)) ?? ""));
}

// The stand-in, a display, a home of its own and the program signed in on
// the market tab.
function withProgram(body) {
  return async () => {
    const service = await startServiceOn(port);
    const home = tempDir("ivra-e2e-home-", "/opt");
    const run = await startProgram(program, { home });
    const { session } = run;
    try {
      await waitForShell(session);
      await signInWithServiceSession(session, origin, "user@ivra.example");
      await openMarket(session);
      await body({ session });
    } finally {
      await stopProgram(run);
      service.kill("SIGTERM");
    }
  };
}

const cases = {
  // A package sent slowly: the card's button shows the share so far, and the
  // share only rises until the install ends.
  download_progress_on_the_card: withProgram(async ({ session }) => {
    await control("POST", "faults", { path: await packagePath(), method: "GET", throttle: { parts: 10, intervalMs: 1500 } });
    await clickButton(session, "Install", TEAL);
    const shares = [];
    // The toast's words while the card counts: they follow its phase and share.
    const toastSaid = [];
    let shot = false;
    await waitFor("the install to end", async () => {
      const label = (await tealButton(session)) ?? "";
      const share = /^\(disabled\) Downloading\s*(\d+)%$/.exec(label)?.[1];
      if (share !== undefined && Number(share) !== shares.at(-1)) shares.push(Number(share));
      const said = await session.execute("const t = document.querySelector('.toast-item'); return t ? t.textContent : null;");
      if (said && said !== toastSaid.at(-1)) toastSaid.push(said);
      if (!shot && share !== undefined && Number(share) >= 30 && Number(share) <= 70) {
        shot = true;
        await screenshot(session, "market-download-progress");
      }
      return label === "Remove";
    });
    check(shot, `a screenshot mid-download (shares seen: ${JSON.stringify(shares)})`);
    check(
      toastSaid.some((said) => /Downloading Teal Orange LUT… \d+%/.test(said)),
      `the toast counts the download with the card: ${JSON.stringify(toastSaid)}`,
    );
    const between = shares.filter((n) => n > 0 && n < 100);
    check(between.length >= 3, `the share rose step by step: ${JSON.stringify(shares)}`);
    check(JSON.stringify(shares) === JSON.stringify([...shares].sort((a, b) => a - b)), `the share never fell: ${JSON.stringify(shares)}`);
    check(cubesInLutRoot().length === 1, "the LUT in Resolve's LUT folder");
  }),

  // A download that stops receiving data ends, after the shell's stall
  // window, with the sentence that says so; the card offers Install again.
  stalled_download_says_why: withProgram(async ({ session }) => {
    await control("POST", "faults", { path: await packagePath(), method: "GET", stall: 64 });
    await clickButton(session, "Install", TEAL);
    await waitFor("the card to show the download", async () => /^\(disabled\) Downloading/.test((await tealButton(session)) ?? ""));
    const [title, message] = await waitFor("the error toast", () => errorToast(session));
    check(title === "Failed to install Teal Orange LUT", `the toast names the add-on: ${title}`);
    check(message === STALLED, `the toast says the download stalled: ${message}`);
    await screenshot(session, "market-download-stalled");
    await waitFor("the card to offer Install again", async () => (await tealButton(session)) === "Install");
    check(cubesInLutRoot().length === 0, "nothing installed");
  }),

  // A package that does not match its digest, in English; then, in Chinese,
  // a LUT root on a read-only mount: each toast says why, and nothing lands.
  checksum_and_read_only_root: withProgram(async ({ session }) => {
    await control("POST", "faults", { path: await packagePath(), method: "GET", body: "not the published package", contentType: "application/zip" });
    await clickButton(session, "Install", TEAL);
    const [title, message] = await waitFor("the checksum toast", () => errorToast(session));
    check(title === "Failed to install Teal Orange LUT", `the toast names the add-on: ${title}`);
    check(message.startsWith(CHECKSUM_START), `the toast says the package did not match: ${message}`);
    await screenshot(session, "market-checksum-mismatch");
    check(cubesInLutRoot().length === 0, "nothing installed after the mismatch");

    execFileSync("mount", ["--bind", LUT_ROOT, LUT_ROOT]);
    execFileSync("mount", ["-o", "remount,bind,ro", LUT_ROOT]);
    await session.execute("localStorage.setItem('ivra_lang', 'zh'); location.reload(); return true;");
    await waitForShell(session);
    await session.waitForBridge();
    await openMarket(session);
    await clickButton(session, "安装", TEAL);
    const [zhTitle, zhMessage] = await waitFor("the read-only toast", () => errorToast(session));
    check(zhTitle.includes("安装失败"), `the toast names the failure in Chinese: ${zhTitle}`);
    check(zhMessage.startsWith(`IVRA Manager 无法写入 ${LUT_ROOT}，`), `the toast names the folder it cannot write: ${zhMessage}`);
    await screenshot(session, "market-read-only-root-zh");
    check(cubesInLutRoot().length === 0, "nothing installed into the read-only root");
  }),
};

await runCase(cases);
