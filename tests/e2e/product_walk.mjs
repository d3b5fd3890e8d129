// What the product walks share: the program started with the maker's-service
// stand-in and a simulated Resolve, and the steps a colourist takes through
// the UI (clicks and typing) that several roads begin with. Screenshots go
// to tests/e2e/artifacts/ as product-<name>.png.
import { createHash } from "node:crypto";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS,
  clickButton,
  clickElement,
  findElement,
  homeBesideResolve,
  localServiceOrigin,
  requirePrivateRoot,
  saveScreenshot,
  startProgram,
  startServiceOn,
  stopProgram,
  typeText,
  waitFor,
  waitForShell,
} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const fixtures = join(here, "../../stand-ins/maker-service/fixtures");
export const program = process.env.IVRA_PROGRAM;
const fuscript = process.env.IVRA_FUSCRIPT;
if (!program) {
  console.error("IVRA_PROGRAM must name the program under test");
  process.exit(2);
}
requirePrivateRoot();
export const { port } = localServiceOrigin();

export const screenshot = (session, name) => saveScreenshot(session, join(ARTIFACTS, `product-${name}.png`));
export const surface = (tab) => `.shell-surface[data-surface=${tab}]`;

// The visible text of a tab's surface.
export const surfaceText = (session, tab) =>
  session.execute(`const s = document.querySelector(arguments[0]); return s && !s.hidden ? s.innerText : "";`, [surface(tab)]);

export async function openTab(session, tab) {
  await clickElement(session, await findElement(session, `the ${tab} tab`, `return document.querySelector('[data-tab=${tab}]');`));
  await waitFor(`the ${tab} surface`, () => session.execute(`return !document.querySelector(arguments[0]).hidden;`, [surface(tab)]));
}

// Waits until every one of the texts is shown on the tab's surface.
export async function waitForTexts(session, tab, texts) {
  await waitFor(`${JSON.stringify(texts)} on the ${tab} tab`, async () => {
    const text = await surfaceText(session, tab);
    return texts.every((wanted) => text.includes(wanted));
  });
}

// The program, with the maker's-service stand-in and a simulated Resolve
// with a project open (the script-host stand-in on PATH) when asked for, its
// environment extended by `env`. The body gets the run and `restart()`,
// which ends the program and starts it again in the same home (the
// stand-ins go on), answering the new run.
export async function withProgram({ service, resolve = service, env: extra = {} }, body) {
  const child = service ? await startServiceOn(port) : null;
  const home = homeBesideResolve("ivra-product-home-");
  const scene = join(home, "resolve-scene.json");
  writeFileSync(scene, JSON.stringify({ project: {} }));
  const env = { ...(resolve && fuscript ? { PATH: `${dirname(fuscript)}:${process.env.PATH}`, IVRA_FUSCRIPT_SCENE: scene } : {}), ...extra };
  const start = async () => {
    const started = await startProgram(program, { home, env });
    await waitForShell(started.session);
    return started;
  };
  let run = null;
  try {
    run = { scene, ...(await start()) };
    const restart = async () => {
      const ending = run;
      run = null;
      await stopProgram(ending);
      run = { scene, ...(await start()) };
      return { ...run, restart };
    };
    await body({ ...run, restart });
  } finally {
    if (run) await stopProgram(run);
    child?.kill("SIGTERM");
  }
}

// The sign-in dialog, filled in by typing.
const FIELD_BY_LABEL = `const [text] = arguments;
  const label = [...document.querySelectorAll('.auth-dialog label.auth-label')].find((l) => l.textContent === text);
  return label ? document.getElementById(label.htmlFor) : null;`;

export async function signInThroughDialog(session, identifier, password) {
  await clickElement(session, await findElement(session, "the sign-in button", "return document.querySelector('.shell-account-main');"));
  await waitFor("the sign-in dialog", () =>
    session.execute("const h = document.querySelector('.auth-dialog .auth-title'); return !!h && h.textContent === 'Sign In';"),
  );
  await waitFor("the focus inside the dialog", () =>
    session.execute("const d = document.querySelector('.auth-dialog'); return !!d && d.contains(document.activeElement);"),
  );
  await screenshot(session, "sign-in-dialog");
  for (const [label, text] of [["Email or Phone", identifier], ["Password", password]]) {
    await typeText(session, await findElement(session, `the field "${label}"`, FIELD_BY_LABEL, [label]), text);
  }
  await clickButton(session, "Sign In", ".auth-form");
  await waitFor("the dialog to close", () => session.execute("return !document.querySelector('.auth-dialog');"));
}

export const MARKET_CARDS = `${surface("market")} .market-card[data-plugin-id]`;
export const cardIds = (session) =>
  session.execute(`return Array.from(document.querySelectorAll(arguments[0]), (c) => c.dataset.pluginId).sort();`, [MARKET_CARDS]);

export async function chooseType(session, option) {
  await clickElement(session, await findElement(session, "the Type picker", `return document.querySelector('${surface("market")} .market-toolbar [aria-label="Type"]');`));
  await clickElement(
    session,
    await findElement(
      session,
      `the option ${option}`,
      "return [...document.querySelectorAll('.ivra-option-menu [role=menuitemradio]')].find((b) => b.textContent === arguments[0]) || null;",
      [option],
    ),
  );
  await waitFor("the option menu to close", () => session.execute("return !document.querySelector('.ivra-option-menu');"));
}

// The texts of a market card's action buttons.
export const cardButtons = (session, id) =>
  session.execute(
    `return Array.from(document.querySelectorAll(arguments[0] + ' .market-card-actions button'), (b) => b.textContent.trim());`,
    [`${surface("market")} .market-card[data-plugin-id="${id}"]`],
  );

// Installs through the card's Install button: it shows that the install
// runs, then offers Remove, and a new success toast says it was installed.
export async function installFromCard(session, id) {
  // Each toast is noted as it comes, so a short one is not missed on a slow machine.
  await session.execute(
    `window.__cardToasts = [];
     window.__cardToastWatch?.disconnect();
     window.__cardToastWatch = new MutationObserver(() => {
       for (const t of document.querySelectorAll('.toast-item')) {
         const seen = t.dataset.toastId + ' ' + t.className + ' ' + t.textContent;
         if (!window.__cardToasts.includes(seen)) window.__cardToasts.push(seen);
       }
     });
     window.__cardToastWatch.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
     return true;`,
  );
  await clickButton(session, "Install", `${surface("market")} .market-card[data-plugin-id="${id}"]`);
  await waitFor(`${id} to show it installs or has installed`, async () => {
    const buttons = await cardButtons(session, id);
    return buttons.includes("Installing...") || buttons.includes("Remove");
  });
  await waitFor(`${id} installed`, async () => (await cardButtons(session, id)).includes("Remove"));
  await waitFor(`the toast that ${id} was installed`, async () =>
    (await session.execute("return window.__cardToasts;")).some((t) => /toast-success.*(installed successfully|安装成功)/.test(t)));
  await session.execute("window.__cardToastWatch.disconnect(); return true;");
}

export const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
export function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name))
    .sort();
}
