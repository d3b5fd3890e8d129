// Whole-program walk of the floating layers by keyboard: the account menu,
// the market's option pickers, the manager's context menus and tag menu, the
// ZENTO+ preset menu and help sheet, each opened and closed with Escape, with the
// screenshots of the open option menus over the cards in both languages.
// Runs signed in against the maker's-service stand-in, with the script-host
// stand-in on PATH, inside private_root.sh. Screenshots go to
// tests/e2e/artifacts/.
// Usage: node layers_e2e.mjs CASE   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN, IVRA_FUSCRIPT)
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import {
  ARTIFACTS,
  check,
  clickElement,
  findElement,
  localServiceOrigin,
  programUnderTest,
  requirePrivateRoot,
  resolveFolders,
  runCase,
  saveScreenshot,
  signInWithServiceSession,
  startProgram,
  startServiceOn,
  stopProgram,
  tempDir,
  waitFor,
  waitForShell,
  waitForSurfaceShown,
} from "./harness.mjs";

const program = programUnderTest();
const fuscript = process.env.IVRA_FUSCRIPT;
if (!fuscript) {
  console.error("IVRA_FUSCRIPT must name the script-host stand-in");
  process.exit(2);
}
requirePrivateRoot();
const { origin, port } = localServiceOrigin();
const LUT_ROOT = resolveFolders("/").lut;

const screenshot = (session, name) =>
  saveScreenshot(session, join(ARTIFACTS, `${name}.png`));

// Keys pressed and released in order on whatever holds the focus.
const KEY = {
  Escape: "\uE00C",
  Tab: "\uE004",
  Shift: "\uE008",
  ArrowDown: "\uE015",
  Enter: "\uE007",
  F10: "\uE03A",
};
async function press(session, ...names) {
  const actions = [];
  for (const name of names) {
    const chord = name.split("+").map((part) => KEY[part]);
    for (const value of chord) actions.push({ type: "keyDown", value });
    for (const value of [...chord].reverse())
      actions.push({ type: "keyUp", value });
  }
  await session.req("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions }],
  });
  await session.req("DELETE", "/actions");
}

const present = (session, selector) =>
  session.execute("return !!document.querySelector(arguments[0]);", [selector]);
const focusInside = (session, selector) =>
  session.execute(
    "const layer = document.querySelector(arguments[0]); return !!layer && layer.contains(document.activeElement);",
    [selector],
  );
const focusedText = (session) =>
  session.execute(
    "return document.activeElement ? document.activeElement.textContent.trim() : null;",
  );

async function click(session, what, selector) {
  await clickElement(
    session,
    await findElement(
      session,
      what,
      "return document.querySelector(arguments[0]);",
      [selector],
    ),
  );
}

// Opens a layer by its control, sees the focus move into it, and closes it
// with Escape.
async function escapeCloses(session, what, layer) {
  await waitFor(`${what} with the focus inside`, () =>
    focusInside(session, layer),
  );
  await press(session, "Escape");
  await waitFor(
    `${what} closed by Escape`,
    async () => !(await present(session, layer)),
  );
}

async function openTab(session, tab, surface) {
  await click(session, `the ${tab} tab`, `[data-tab="${tab}"]`);
  await waitForSurfaceShown(session, surface);
}

// Resolve with one clip under the playhead, for the ZENTO+ tab.
function writeScene(home) {
  const scene = join(home, "resolve-scene.json");
  writeFileSync(
    scene,
    JSON.stringify({
      project: {
        timeline: {
          graph: [{ label: "Timeline LUT", enabled: true }],
          tracks: [
            [{ name: "A001", graph: [{ label: "Grain", enabled: true }] }],
          ],
          current: [1, 1],
        },
      },
    }),
  );
  return scene;
}

const MARKET = "[data-surface=market]";

// The cards' View button, in the language of the page.
const VIEW = { en: "View", zh: "查看" };

async function typeMenuOverCards(session, lang) {
  await openTab(session, "market", "market");
  await waitFor("the market's cards", () =>
    session.execute(
      `return document.querySelectorAll('${MARKET} .market-card').length >= 4;`,
    ),
  );
  await waitFor(`the cards in ${lang}`, () =>
    session.execute(
      `return [...document.querySelectorAll('${MARKET} .market-card button')].some((b) => b.textContent === arguments[0]);`,
      [VIEW[lang]],
    ),
  );
  await click(
    session,
    "the Type picker",
    `${MARKET} .market-toolbar .ivra-option-picker`,
  );
  await waitFor("the Type menu open", () =>
    present(session, ".ivra-option-menu"),
  );
  const fill = await session.execute(
    "const m = document.querySelector('.ivra-option-menu'); return getComputedStyle(m).backgroundColor;",
  );
  const flat = await session.execute(
    "return document.documentElement.classList.contains('ivra-flat-glass');",
  );
  console.log(`[layers] ${lang}: flat glass ${flat}, open menu fill ${fill}`);
  if (flat)
    check(
      fill === "rgb(10, 11, 14)",
      `the open menu is fully opaque without compositing: ${fill}`,
    );
  await screenshot(session, `layers-market-type-menu-${lang}`);
  await escapeCloses(session, "the Type menu", ".ivra-option-menu");
  check(
    await session.execute(
      "return document.activeElement && document.activeElement.matches('.ivra-option-picker');",
    ),
    "the focus back on the Type picker",
  );
  // A card's language picker, where a card offers two languages.
  const picker = `${MARKET} .market-card .market-card-actions .ivra-option-picker`;
  if (await present(session, picker)) {
    await click(session, "a card's language picker", picker);
    await waitFor("the language menu open", () =>
      present(session, ".ivra-option-menu"),
    );
    await screenshot(session, `layers-card-language-menu-${lang}`);
    await press(session, "Escape");
    await waitFor(
      "the language menu closed",
      async () => !(await present(session, ".ivra-option-menu")),
    );
  }
}

const cases = {
  every_layer_by_keyboard: async () => {
    const service = await startServiceOn(port);
    const home = tempDir("ivra-layers-home-", "/opt");
    mkdirSync(join(home, "tmp"), { recursive: true });
    mkdirSync(LUT_ROOT, { recursive: true });
    writeFileSync(join(LUT_ROOT, "Kodak 2383.cube"), "LUT_3D_SIZE 2\n");
    const env = {
      PATH: `${dirname(fuscript)}:${process.env.PATH}`,
      IVRA_FUSCRIPT_SCENE: writeScene(home),
    };
    const run = await startProgram(program, {
      home,
      env,
      logPath: join(home, "stderr.log"),
    });
    const { session } = run;
    try {
      await waitForShell(session);
      await session.execute(
        "localStorage.setItem('ivra_lang', 'en'); return true;",
      );
      await signInWithServiceSession(session, origin, "user@ivra.example");
      await waitFor("the boot overlay to finish", () =>
        session.execute(
          "return !document.querySelector('.ivra-boot-overlay');",
        ),
      );

      // The account menu.
      await click(session, "the account chevron", ".shell-account-chevron");
      await escapeCloses(session, "the account menu", ".shell-account-menu");
      check(
        await session.execute(
          "return document.activeElement?.matches('.shell-account-chevron');",
        ),
        "the focus back on the chevron",
      );

      await typeMenuOverCards(session, "en");

      // The manager: a folder's and a row's context menu by Shift+F10,
      // walked by the arrows.
      await openTab(session, "installed", "installed");
      await waitFor("the manager's sidebar", () =>
        present(session, ".manager-tree-header"),
      );
      await session.execute(
        "document.querySelector('.manager-tree-header').focus(); return true;",
      );
      await press(session, "Shift+F10");
      await waitFor("the folder's context menu", () =>
        present(session, ".ivra-context-menu"),
      );
      await waitFor("the focus on its first item", () =>
        focusInside(session, ".ivra-context-menu"),
      );
      const first = await focusedText(session);
      // Opened by the keyboard, its first item shows the ring before any arrow.
      check(
        await session.execute("return document.activeElement.hasAttribute('data-key-focus') && getComputedStyle(document.activeElement).outlineStyle !== 'none';"),
        "the ring on the first item of a menu the keyboard opened",
      );
      await screenshot(session, "layers-manager-context-menu-keyboard-en");
      await press(session, "ArrowDown");
      await waitFor(
        "the arrow to walk the menu",
        async () => (await focusedText(session)) !== first,
      );
      await screenshot(session, "layers-manager-context-menu-en");
      await press(session, "Escape");
      await waitFor(
        "the context menu closed",
        async () => !(await present(session, ".ivra-context-menu")),
      );
      await click(session, "the LUT folder", '[data-node-id="type:lut"]');
      if (await present(session, 'button[title="Switch to list view"]'))
        await click(
          session,
          "the list view",
          'button[title="Switch to list view"]',
        );
      await waitFor("a row of the manager's list", () =>
        present(session, ".manager-row"),
      );
      await session.execute(
        "document.querySelector('.manager-row').focus(); return true;",
      );
      await press(session, "Shift+F10");
      await waitFor("the row's context menu", () =>
        present(session, ".ivra-context-menu"),
      );
      await escapeCloses(
        session,
        "the row's context menu",
        ".ivra-context-menu",
      );
      // The row's tag menu gives way to the row's context menu opened from
      // the keyboard, which Escape then closes alone.
      // The row's tag menu from the keyboard: below its button, inside the
      // window, the focus and the ring on its first item.
      await session.execute(
        "document.querySelector('.manager-row .market-tag-add').focus(); return true;",
      );
      await press(session, "Enter");
      await waitFor("the row's tag menu", () =>
        present(session, ".market-tag-menu"),
      );
      await waitFor("the focus in the tag menu", () =>
        focusInside(session, ".market-tag-menu"),
      );
      const placed = await session.execute(`const m = document.querySelector('.market-tag-menu').getBoundingClientRect();
        const b = document.querySelector('.manager-row .market-tag-add').getBoundingClientRect();
        return { below: m.top >= b.bottom, inside: m.left >= 0 && m.right <= innerWidth && m.bottom <= innerHeight,
          ring: document.activeElement.hasAttribute('data-key-focus') };`);
      check(placed.below && placed.inside && placed.ring, `the tag menu below its button, inside the window, with the ring: ${JSON.stringify(placed)}`);
      await screenshot(session, "layers-manager-tag-menu-en");
      await session.execute(
        "document.querySelector('.manager-row').focus(); return true;",
      );
      await press(session, "Shift+F10");
      await waitFor("the row's context menu over the tag menu", () =>
        present(session, ".ivra-context-menu"),
      );
      await waitFor(
        "the tag menu closed by the context menu",
        async () => !(await present(session, ".market-tag-menu")),
      );
      await escapeCloses(
        session,
        "the row's context menu",
        ".ivra-context-menu",
      );

      // ZENTO+: the preset menu and the help sheet, whose Tab stays inside.
      await openTab(session, "node", "node");
      await click(session, "the preset box", ".node-preset-name");
      await waitFor("the preset menu", () =>
        present(session, ".node-preset-menu"),
      );
      await press(session, "Escape");
      await waitFor(
        "the preset menu closed by Escape",
        async () => !(await present(session, ".node-preset-menu")),
      );
      // The help sheet opened while the preset menu is open closes the menu.
      await click(session, "the preset box", ".node-preset-name");
      await waitFor("the preset menu open again", () =>
        present(session, ".node-preset-menu"),
      );
      await click(session, "the help button", ".node-help-button");
      await waitFor("the help sheet with the focus inside", () =>
        focusInside(session, ".node-help-sheet"),
      );
      check(
        !(await present(session, ".node-preset-menu")),
        "the preset menu closed when the help sheet opened",
      );
      for (let i = 0; i < 5; i++) {
        await press(session, "Tab");
        check(
          await focusInside(session, ".node-help-sheet"),
          `Tab ${i + 1} keeps the focus inside the help sheet`,
        );
      }
      await press(session, "Shift+Tab");
      check(
        await focusInside(session, ".node-help-sheet"),
        "Shift+Tab keeps the focus inside the help sheet",
      );
      await screenshot(session, "layers-help-sheet");
      await escapeCloses(session, "the help sheet", ".node-help-sheet");
      check(
        !(await present(session, ".node-preset-menu")),
        "no preset menu left behind the help sheet",
      );

      // The same menus over the cards in Chinese.
      await session.execute(
        "localStorage.setItem('ivra_lang', 'zh'); location.reload(); return true;",
      );
      await session.waitForBridge();
      await waitFor("the boot overlay to finish", () =>
        session.execute(
          "return !document.querySelector('.ivra-boot-overlay');",
        ),
      );
      await typeMenuOverCards(session, "zh");
    } finally {
      await stopProgram(run);
      service.kill("SIGTERM");
    }
  },
};

await runCase(cases);
