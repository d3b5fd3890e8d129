// The settings road walked as one signed-in colourist's session, through the
// UI only (clicks, typing, keys): Settings from the account menu, the LUT
// install root moved to a folder of the user's and a LUT installed into it
// from its market card, the interface switched to Chinese and back across
// the main window's screens, and a diagnostic report prepared in Support.
// The language is checked against the page's own string tables: on each
// screen, every table text shown in English gives way to its Chinese form,
// and no English text of the tables stays visible unless the tables give it
// the same in both languages. Screenshots go to tests/e2e/artifacts/.
// Usage: node product_settings_e2e.mjs CASE
//   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN, IVRA_FUSCRIPT)
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { WEB_ELEMENT, check, clickButton, clickElement, findElement, resolveFolders, runCase, typeText, waitFor } from "./harness.mjs";
import {
  filesUnder,
  fixtures,
  installFromCard,
  openTab,
  screenshot,
  sha256,
  signInThroughDialog,
  surface,
  waitForTexts,
  withProgram,
} from "./product_walk.mjs";

const webSource = join(dirname(fileURLToPath(import.meta.url)), "../../web/src");

// ---- the string tables ----

// The areas whose tables the main window registers. The ZENTO+ tab keeps a
// language of its own and is not among them.
const TABLE_AREAS = ["lib", "account", "hub", "install", "market", "admin", "manager", "settings"];

// The Linux build's words for the desktop's facilities, which entries take
// from lib/platformWords.ts (`platformWords.en.name`, or inside a template).
function readPlatformWords() {
  const source = readFileSync(join(webSource, "lib", "platformWords.ts"), "utf8");
  const words = {};
  for (const lang of ["en", "zh"]) {
    const block = source.match(new RegExp(`^const linux${lang === "en" ? "En" : "Zh"}: PlatformWordSet = \\{\\n([\\s\\S]*?)^\\};`, "m"));
    check(block, `the Linux ${lang} words in lib/platformWords.ts`);
    words[lang] = Object.fromEntries([...block[1].matchAll(/^\s*(\w+):\s*("(?:[^"\\]|\\.)*")/gm)].map(([, key, quoted]) => [key, JSON.parse(quoted)]));
  }
  return words;
}

// Each area's pair of tables read from its strings.ts: blocks
// `export const <name>En = { "key": "text", ... }` and `<name>Zh`.
function readStringTables() {
  const words = readPlatformWords();
  const word = (lang, name) => {
    check(typeof words[lang][name] === "string", `the Linux word ${lang}.${name}`);
    return words[lang][name];
  };
  const pairs = [];
  for (const area of TABLE_AREAS) {
    const source = readFileSync(join(webSource, area, "strings.ts"), "utf8");
    const blocks = {};
    for (const [, name, lang, body] of source.matchAll(/^export const (\w+?)(En|Zh)\b[^=]*=\s*\{\n([\s\S]*?)^\}/gm)) {
      const entries = {};
      // A Chinese entry may name the English one it shares ("hubEn[key]").
      for (const [, key, quoted, shared, wordLang, wordName, template] of body.matchAll(
        /^\s*"([^"]+)":\s*(?:("(?:[^"\\]|\\.)*")|\w+En\["([^"]+)"\]|platformWords\.(en|zh)\.(\w+)|`((?:[^`\\]|\\.)*)`)/gm,
      )) {
        if (quoted !== undefined) entries[key] = JSON.parse(quoted);
        else if (wordName !== undefined) entries[key] = word(wordLang, wordName);
        else if (template !== undefined) entries[key] = template.replace(/\$\{platformWords\.(en|zh)\.(\w+)\}/g, (_, l, n) => word(l, n));
        else entries[key] = { shared };
      }
      const declared = body.match(/^\s*"[^"]+":/gm)?.length ?? 0;
      check(Object.keys(entries).length === declared && declared > 0, `every entry of ${name}${lang} in ${area}/strings.ts was read`);
      (blocks[name] ??= {})[lang] = entries;
    }
    const names = Object.keys(blocks);
    check(names.length === 1 && blocks[names[0]].En && blocks[names[0]].Zh, `${area}/strings.ts holds one pair of tables: ${names}`);
    const { En: en, Zh: zh } = blocks[names[0]];
    for (const [key, value] of Object.entries(zh)) if (typeof value === "object") zh[key] = en[value.shared];
    check(JSON.stringify(Object.keys(en).sort()) === JSON.stringify(Object.keys(zh).sort()), `the ${area} tables hold the same keys`);
    pairs.push({ en, zh });
  }
  return pairs;
}

// Texts of the tables as they are matched against the page: `same` holds the
// English texts that some key gives the same in Chinese (they may stay);
// `changing` maps each other English text to its Chinese forms. A text with
// "{placeholders}" is matched as a pattern when it has enough text of its
// own to be told apart.
function languageTexts(pairs) {
  const same = new Set();
  const forms = new Map();
  for (const { en, zh } of pairs) {
    for (const [key, english] of Object.entries(en)) {
      if (zh[key] === english) same.add(english);
      else forms.set(english, new Set([...(forms.get(english) ?? []), zh[key]]));
    }
  }
  const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const pattern = (text) => {
    const own = text.replace(/\{\w+\}/g, "").trim();
    return own.length >= 4 ? new RegExp(`^${text.split(/\{\w+\}/).map(escape).join(".+")}$`) : null;
  };
  const changing = [...forms].filter(([english]) => !same.has(english)).map(([english, chinese]) => ({
    english,
    chinese: [...chinese],
    matchEnglish: english.includes("{") ? pattern(english) : null,
    matchChinese: [...chinese].map((text) => (text.includes("{") ? pattern(text) : null)),
  }));
  return { same, changing };
}

const TABLES = languageTexts(readStringTables());

// The texts a user sees in the parts of the main window that the selectors
// name: every rendered text node and every visible field's placeholder, each
// trimmed. Toasts are left out, since a toast keeps the language it was
// shown in until it goes, and so are the stories' kickers, which the stories
// translate with their own words (a "Guide" story is a 教程 one).
const VISIBLE_TEXTS = `
  const roots = [...document.querySelectorAll(arguments[0])];
  const seen = new Set();
  const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden"
    && !element.closest(".toast-item, .ivra-boot-overlay, [class*=-kicker]");
  for (const root of roots) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.data.trim();
      if (text && node.parentElement && shown(node.parentElement)) seen.add(text);
    }
    for (const field of root.querySelectorAll("input[placeholder], textarea[placeholder]")) {
      if (field.placeholder.trim() && shown(field)) seen.add(field.placeholder.trim());
    }
  }
  return [...seen];`;

const matches = (text, literal, pattern) => text === literal || (pattern !== null && pattern.test(text));

// The changing table texts the screen shows now: {english: [...], chinese:
// [...]}, each entry the English text of a table entry.
async function tableTextsShown(session, screen) {
  const texts = await session.execute(VISIBLE_TEXTS, [screen.parts]);
  const english = [];
  const chinese = [];
  for (const entry of TABLES.changing) {
    if (texts.some((text) => matches(text, entry.english, entry.matchEnglish))) english.push(entry.english);
    if (texts.some((text) => entry.chinese.some((form, i) => matches(text, form, entry.matchChinese[i])))) chinese.push(entry.english);
  }
  return { english, chinese };
}

// Waits until the screen shows, of the changing table texts, exactly the
// language asked for: for "zh", no English one at all and the Chinese form
// of each English one the screen showed before; for "en", every English one
// it showed before and no Chinese one.
async function waitForLanguage(session, screen, lang, before) {
  let last = null;
  try {
    await waitFor(`the ${screen.name} in ${lang}`, async () => {
      last = await tableTextsShown(session, screen);
      const [kept, other] = lang === "zh" ? [last.chinese, last.english] : [last.english, last.chinese];
      return other.length === 0 && before.every((english) => kept.includes(english));
    });
  } catch (error) {
    throw new Error(`${error.message}\n  English table texts shown: ${JSON.stringify(last?.english)}\n  Chinese table texts shown (by English): ${JSON.stringify(last?.chinese)}\n  expected (by English): ${JSON.stringify(before)}`);
  }
  return last;
}

// ---- the main window's screens ----

const TOAST_TEXTS = "return Array.from(document.querySelectorAll('.toast-item'), (t) => t.textContent);";
const waitForToast = (session, text) =>
  waitFor(`the toast "${text}"`, async () => (await session.execute(TOAST_TEXTS)).some((t) => t.includes(text)));

const SETTINGS = ".ivra-overlay-panel.settings-view";
const SUPPORT = ".ivra-overlay-panel.support-view";
const MENU = ".shell-account-menu[role=menu]";

// The chevron inside the account button opens and closes the menu.
const clickChevron = async (session) =>
  clickElement(session, await findElement(session, "the account menu's chevron", "return document.querySelector('.shell-account-chevron');"));

async function openFromAccountMenu(session, row) {
  await clickChevron(session);
  await clickElement(session, await findElement(session, `the ${row} row`, `return document.querySelector('${MENU} [role=menuitem][data-row="${row}"]');`));
}

async function closeOverlay(session, panel) {
  await clickElement(session, await findElement(session, "the overlay's close button", `return document.querySelector('${panel} .ivra-overlay-panel-head button');`));
  await waitFor("the overlay to close", () => session.execute(`return !document.querySelector('${panel}');`));
}

const present = (session, selector) => session.execute(`return !!document.querySelector(arguments[0]);`, [selector]);

// Each screen: how the user reaches it from the main window with nothing
// open, the element that is its own content, the parts of the window whose
// texts are its own, and how it is put away.
const SCREENS = [
  {
    name: "account-menu",
    open: clickChevron,
    content: `${MENU} [data-row=sign-out]`,
    parts: ".shell-topbar",
    close: async (session) => {
      await clickChevron(session);
      await waitFor("the menu to close", async () => !(await present(session, MENU)));
    },
  },
  { name: "hub", open: (session) => openTab(session, "hub"), content: `${surface("hub")} .hub-latest-grid [data-story-id]`, parts: surface("hub") },
  { name: "market", open: (session) => openTab(session, "market"), content: `${surface("market")} .market-toolbar`, parts: surface("market") },
  {
    name: "manager",
    // The sidebar's ivraworks Series lists what the application installed.
    open: async (session) => {
      await openTab(session, "installed");
      await clickElement(session, await findElement(session, "ivraworks Series", `return document.querySelector('${surface("installed")} .manager-sidebar [data-node-id=ivra]');`));
    },
    content: `${surface("installed")} .manager-content [data-plugin-id="teal-orange"]`,
    parts: surface("installed"),
  },
  { name: "settings", open: (session) => openFromAccountMenu(session, "settings"), content: `${SETTINGS} [data-root=lut]`, parts: SETTINGS, close: (s) => closeOverlay(s, SETTINGS) },
  { name: "support", open: (session) => openFromAccountMenu(session, "support"), content: `${SUPPORT} .settings-support-id`, parts: SUPPORT, close: (s) => closeOverlay(s, SUPPORT) },
];

const screenNamed = (name) => SCREENS.find((screen) => screen.name === name);
// The screens with Settings first, where the language is chosen.
const settingsFirst = (screens) => [screenNamed("settings"), ...screens.filter((screen) => screen.name !== "settings")];

async function showScreen(session, screen) {
  await screen.open(session);
  await waitFor(`the ${screen.name}'s own content`, () => present(session, screen.content));
}

// Chooses a language in the open Settings and waits for its toast and for
// the choice to reach the manifest.
async function chooseLanguage(session, manifestPath, lang) {
  const [button, toast] = lang === "zh" ? ["中文", "语言已切换为中文"] : ["EN", "Language set to English"];
  await clickButton(session, button, `${SETTINGS} .settings-segmented`);
  await waitForToast(session, toast);
  await waitFor(`the language ${lang} in the manifest`, () => JSON.parse(readFileSync(manifestPath, "utf8")).settings?.language === lang);
  const active = await session.execute(`return document.querySelector('${SETTINGS} .settings-segment.is-active')?.textContent;`);
  check(active === button, `the language button marked active: ${active}`);
}

const TAB_LABELS = ["Hub", "Market", "Manager", "ZENTO+"];
const tabLabels = (session) => session.execute("return Array.from(document.querySelectorAll('[data-tab]'), (b) => b.textContent.trim());");

const cases = {
  // One signed-in session: the LUT root moved and a LUT installed there,
  // every screen in English, in Chinese and in English again, and Support's
  // report, copied to the clipboard, describing this machine as it now is.
  roots_language_and_report: () =>
    withProgram({ service: true }, async ({ session, home }) => {
      const manifestPath = join(home, ".local/share/com.ivra.plugin-manager/IVRA Manager/manifest.json");
      await signInThroughDialog(session, "user@ivra.example", "User-pass-1");
      await waitFor("signed in", async () => present(session, `${MENU}, .shell-account-main[aria-haspopup=menu]`));

      // Settings, from the account menu: the LUT root moved to a folder of
      // the user's, typed into its field and saved with Enter.
      await openFromAccountMenu(session, "settings");
      const lutRow = `${SETTINGS} [data-root=lut]`;
      await waitFor("the settings' own content", async () => {
        const text = await session.execute(`return document.querySelector('${SETTINGS}')?.innerText ?? '';`);
        return ["App Preferences", "Updates", "DaVinci & Plugin Paths", "LUT Install Root (Resolve LUT folder)"].every((t) => text.includes(t));
      });
      const lutBefore = await session.execute(`return document.querySelector('${lutRow} .settings-root-path')?.textContent ?? null;`);
      check(lutBefore === resolveFolders(home).lut, `the LUT root starts at Resolve's LUT folder: ${lutBefore}`);
      await screenshot(session, "settings");

      const grading = join(home, "Grading");
      mkdirSync(grading);
      await clickElement(session, await findElement(session, "the LUT row's Edit button", `return document.querySelector('${lutRow} .settings-root-button');`));
      const field = await findElement(session, "the LUT path field", `return document.querySelector('${lutRow} input.settings-root-input');`);
      check(await session.execute("return document.activeElement === arguments[0];", [{ [WEB_ELEMENT]: field }]), "the path field has the focus");
      // Backspaces empty the field as a user does, then the new path and Enter.
      await typeText(session, field, "\uE003".repeat(lutBefore.length), "");
      await typeText(session, field, grading);
      await screenshot(session, "settings-editing-lut-root");
      await session.req("POST", `/element/${field}/value`, { text: "\uE007" });
      await waitForToast(session, "LUT path updated");
      await waitFor("the new root in the manifest", () =>
        JSON.parse(readFileSync(manifestPath, "utf8")).hostApps.davinciResolve.installRoots.lut.path === grading);
      // A root that does not end in a LUT folder gets one beneath it.
      const target = join(grading, "LUT");
      const shown = await session.execute(`return [document.querySelector('${lutRow} .settings-root-path')?.textContent, document.querySelector('${lutRow} .settings-root-target')?.textContent];`);
      check(JSON.stringify(shown) === JSON.stringify([grading, `→ ${target}/`]), `the LUT row shows the new root and its folder: ${JSON.stringify(shown)}`);
      await screenshot(session, "settings-lut-root-saved");
      await closeOverlay(session, SETTINGS);

      // The LUT installed from its card lands in the new root, not in
      // Resolve's LUT folder.
      await openTab(session, "market");
      await waitForTexts(session, "market", ["Teal Orange LUT"]);
      await installFromCard(session, "teal-orange");
      const installFolder = join(target, "ivraworks_Teal Orange LUT");
      const cube = join(installFolder, "TealOrange.cube");
      await waitFor("the LUT in the new root", () => existsSync(cube));
      check(sha256(cube) === sha256(join(fixtures, "packages/teal-orange/TealOrange.cube")), "the installed LUT is byte-equal to the package's");
      check(JSON.stringify(filesUnder(grading)) === JSON.stringify([cube, join(installFolder, "ivra-installation.json")].sort()),
        `the files under the new root: ${JSON.stringify(filesUnder(grading))}`);
      check(filesUnder(resolveFolders(home).lut).length === 0, `nothing in Resolve's LUT folder: ${JSON.stringify(filesUnder(resolveFolders(home).lut))}`);
      const record = JSON.parse(readFileSync(manifestPath, "utf8")).installations.find((r) => r.pluginId === "teal-orange");
      check(record?.status === "installed" && record.installFolder === installFolder, `the manifest's record: ${JSON.stringify(record)}`);
      await screenshot(session, "market-lut-in-new-root");

      // Every screen in English: what each shows of the changing table texts.
      const english = {};
      for (const screen of SCREENS) {
        await showScreen(session, screen);
        english[screen.name] = (await waitForLanguage(session, screen, "en", [])).english;
        check(english[screen.name].length > 0, `the ${screen.name} shows texts of the tables`);
        await screenshot(session, screen.name);
        await screen.close?.(session);
      }
      for (const [name, texts] of [
        ["account-menu", ["Account", "Settings", "Help · diagnostics", "Buy me a coffee", "Sign Out"]],
        ["hub", ["Archive"]],
        ["manager", ["Installed"]],
        ["settings", ["App Preferences", "Check for Updates", "DaVinci & Plugin Paths", "Edit"]],
        ["support", ["Quick Help", "Support ID", "Diagnostics", "Prepare Report", "Configured", "Synced"]],
      ]) {
        const missing = texts.filter((text) => !english[name].includes(text));
        check(missing.length === 0, `the ${name} shows ${JSON.stringify(missing)}: ${JSON.stringify(english[name])}`);
      }

      // Chinese, chosen in Settings: the open overlay changes at once, then
      // every other screen.
      await showScreen(session, screenNamed("settings"));
      await chooseLanguage(session, manifestPath, "zh");
      for (const screen of settingsFirst(SCREENS)) {
        if (screen.name !== "settings") await showScreen(session, screen);
        await waitForLanguage(session, screen, "zh", english[screen.name]);
        const tabs = await tabLabels(session);
        check(JSON.stringify(tabs) === JSON.stringify(TAB_LABELS) && TAB_LABELS.every((label) => TABLES.same.has(label)),
          `the tab labels stay ${JSON.stringify(TAB_LABELS)} on the ${screen.name}: ${JSON.stringify(tabs)}`);
        await screenshot(session, `${screen.name}-zh`);
        await screen.close?.(session);
      }

      // English again, chosen in the Chinese Settings: every screen shows
      // what it showed before.
      // Support comes last, for its report.
      await showScreen(session, screenNamed("settings"));
      await chooseLanguage(session, manifestPath, "en");
      for (const screen of settingsFirst(SCREENS.filter((s) => s.name !== "support"))) {
        if (screen.name !== "settings") await showScreen(session, screen);
        await waitForLanguage(session, screen, "en", english[screen.name]);
        await screen.close?.(session);
      }

      // Support: the ID and the report describe this machine. The product
      // copies the report to the clipboard; it is read back from there.
      await showScreen(session, screenNamed("support"));
      await waitForLanguage(session, screenNamed("support"), "en", english.support);
      const manifest = JSON.parse(readFileSync(manifestPath, "utf8"));
      const hex = (n) => n.toString(16).toUpperCase();
      const supportId = `IVRA-${hex(manifest.installations.length)}-${hex((manifest.activity ?? []).length)}-LOCAL`;
      const shownId = await session.execute(`return document.querySelector('${SUPPORT} .settings-support-id').textContent;`);
      check(shownId === supportId, `the support ID ${shownId} is ${supportId}`);
      await screenshot(session, "support-en");
      await clickButton(session, "Prepare Report", SUPPORT);
      await waitForToast(session, "Diagnostic report copied to clipboard");
      const copied = await session.executeAsync(
        `const done = arguments[0];
         navigator.clipboard.readText().then((text) => done({ text }), (error) => done({ error: String(error) }));`,
      );
      check(typeof copied.text === "string", `the clipboard could be read: ${JSON.stringify(copied)}`);
      // Line by line; the time it was made is any ISO time.
      const lines = copied.text.split("\n");
      const roots = manifest.hostApps.davinciResolve.installRoots;
      check(roots.lut.path === grading, `the LUT root in the manifest: ${roots.lut.path}`);
      const GENERATED = /^Generated: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/;
      const expected = [
        "=== IVRA Manager Diagnostic Report ===",
        GENERATED,
        `Support ID: ${supportId}`,
        "",
        "--- Install Manifest ---",
        `Installations: ${manifest.installations.length}`,
        `Activities: ${(manifest.activity ?? []).length}`,
        "Language: en",
        "",
        "--- Installed Plugins ---",
        `  - ${record.pluginName} v${record.version} (${record.pluginType}) @ ${installFolder}`,
        "",
        "--- Install Roots ---",
        ...Object.entries(roots).map(([kind, root]) => `  ${kind.toUpperCase()}: ${root.path ?? "Not configured"}`),
        "",
        "=== End Report ===",
      ];
      const differing = expected.findIndex((line, i) => (line instanceof RegExp ? !line.test(lines[i] ?? "") : line !== lines[i]));
      check(differing < 0 && lines.length === expected.length,
        `the report, line ${differing + 1} of ${lines.length}, is as expected (${String(expected[differing])}):\n${copied.text}`);
    }),
};

await runCase(cases);
