// The product walked end to end as a colourist walks it, through the UI only
// (clicks and typing): the first run without the maker's service, signing
// in, browsing the market and keeping favourites and tags, signing out of
// every window at once, and what a restart keeps. Each screen's screenshot
// is taken once its own content is found. Screenshots go to
// tests/e2e/artifacts/.
// Usage: node product_e2e.mjs CASE
//   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN name the program and the
//   stand-in's origin; IVRA_FUSCRIPT the simulated Resolve)
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { check, clickButton, clickElement, findElement, resolveFolders, runCase, typeText, waitFor } from "./harness.mjs";
import {
  cardButtons,
  cardIds,
  chooseType,
  filesUnder,
  fixtures,
  installFromCard,
  openTab,
  screenshot,
  sha256,
  signInThroughDialog,
  surface,
  surfaceText,
  waitForTexts,
  withProgram,
} from "./product_walk.mjs";

const PLAIN_USER = ["user@ivra.example", "User-pass-1"];

const accountText = async (session) =>
  (await session.execute("return document.querySelector('.shell-account-main')?.textContent ?? '';")) ?? "";
const waitSignedIn = (session, name) =>
  waitFor(`signed in as ${name}`, async () => (await accountText(session)).includes(name));
const waitSignedOut = (session) =>
  waitFor("the account button signed out", async () => (await accountText(session)).includes("Click to sign in"));

const managerCard = (id) => `${surface("installed")} .market-card[data-plugin-id="${id}"]`;
const managerCardIds = (session) =>
  session.execute(`return Array.from(document.querySelectorAll(arguments[0]), (c) => c.dataset.pluginId).sort();`, [
    `${surface("installed")} .market-card[data-plugin-id]`,
  ]);

// What a manager card shows of the user's marks: its star, its tag chips
// and whether a chosen tag highlights it. Null while the card is not shown.
const cardMarks = (session, id) =>
  session.execute(
    `const card = document.querySelector(arguments[0]);
     if (!card) return null;
     return {
       favourite: card.querySelector('.market-card-star')?.getAttribute('aria-pressed') === 'true',
       tags: [...card.querySelectorAll('.m10-tag-chip')].map((chip) => chip.textContent),
       highlighted: !!card.querySelector('.m10-card-tag-highlighted'),
     };`,
    [managerCard(id)],
  );

const partOf = (session, what, scope, selector) =>
  findElement(session, what, "const s = document.querySelector(arguments[0]); return s ? s.querySelector(arguments[1]) : null;", [scope, selector]);

// One of the manager sidebar's pinned entries ("ivra", "favorites"), chosen.
async function openManagerEntry(session, entry) {
  await openTab(session, "installed");
  const selector = `${surface("installed")} .manager-pinned[data-node-id="${entry}"]`;
  await clickElement(session, await findElement(session, `the sidebar entry ${entry}`, "return document.querySelector(arguments[0]);", [selector]));
  await waitFor(`the entry ${entry} chosen`, () => session.execute("return !!document.querySelector(arguments[0] + '.is-selected');", [selector]));
}

// An installed add-on made a favourite by its star and given a new tag
// through its card's tag picker, on the manager's card of the add-on.
async function favouriteAndTag(session, id, tag) {
  await openManagerEntry(session, "ivra");
  await clickElement(session, await partOf(session, `the star of ${id}`, managerCard(id), ".market-card-star"));
  await waitFor(`${id} a favourite`, async () => (await cardMarks(session, id))?.favourite === true);
  await clickElement(session, await partOf(session, `the add-tag button of ${id}`, managerCard(id), ".market-tag-add"));
  await clickButton(session, "New tag", ".market-tag-menu");
  const field = await findElement(session, "the tag name field", "return document.querySelector('.market-tag-menu input[placeholder=\"Tag name...\"]');");
  await typeText(session, field, tag);
  await clickButton(session, "Add", ".market-tag-menu");
  await waitFor("the tag menu to close", () => session.execute("return !document.querySelector('.market-tag-menu');"));
  await waitFor(`${id} tagged ${tag}`, async () => JSON.stringify((await cardMarks(session, id))?.tags) === JSON.stringify([tag]));
}

// The sidebar's favourites entry lists exactly the given add-ons.
async function favouritesList(session, ids) {
  await openManagerEntry(session, "favorites");
  await waitFor(`the favourites ${JSON.stringify(ids)}`, async () => JSON.stringify(await managerCardIds(session)) === JSON.stringify(ids));
  const count = await session.execute(
    "return document.querySelector(arguments[0])?.textContent ?? null;",
    [`${surface("installed")} .manager-pinned[data-node-id="favorites"] .manager-count`],
  );
  check(count === String(ids.length), `the favourites entry counts ${count}`);
}

// ZENTO+: Resolve with one clip of two nodes under the playhead. The groups
// are kept in the tab's preset file, saved by the tab as they change.
const CLIP_SCENE = {
  project: {
    timeline: {
      graph: [{ label: "Timeline LUT", enabled: true }],
      tracks: [[{ name: "A001", graph: [{ label: "Grain", enabled: true }, { label: "Glow", enabled: true }] }]],
      current: [1, 1],
    },
  },
};
const presetFile = (home) => join(home, ".local/share/com.ivra.plugin-manager/ZENTO+/presets/Preset 01.json");

// The ZENTO+ groups as their cards show them: name and lit capsules.
const groupCards = (session) =>
  session.execute(
    `return [...document.querySelectorAll(arguments[0] + ' .node-card')].map((card) => ({
       name: card.querySelector('.node-card-name')?.textContent ?? '',
       lit: [...card.querySelectorAll('.node-capsule[aria-pressed="true"]')].map((b) => b.textContent),
     }));`,
    [surface("node")],
  );
const capsuleOf = (session, group, label) =>
  findElement(
    session,
    `the capsule ${label} of ${group}`,
    `const card = [...document.querySelectorAll(arguments[0] + ' .node-card')].find((c) => c.querySelector('.node-card-name')?.textContent === arguments[1]);
     return card ? [...card.querySelectorAll('.node-capsule')].find((b) => b.textContent === arguments[2]) || null : null;`,
    [surface("node"), group, label],
  );

// A new group made with the tab's add button, holding the clip's second node.
async function makeGroup(session, home) {
  await openTab(session, "node");
  await clickElement(session, await partOf(session, "the refresh button", surface("node"), ".node-refresh"));
  await capsuleOf(session, "Group 1", "Glow");
  await clickElement(session, await partOf(session, "the add-group button", surface("node"), ".node-add-group"));
  await clickElement(session, await capsuleOf(session, "Group 2", "Glow"));
  await waitFor("Glow lit on Group 2", async () =>
    JSON.stringify((await groupCards(session)).find((g) => g.name === "Group 2")?.lit) === '["Glow"]');
  await waitFor("the groups saved", () => {
    try {
      const saved = JSON.parse(readFileSync(presetFile(home), "utf8"));
      return saved.length === 2 && saved[1].name === "Group 2" && JSON.stringify(saved[1].sel) === '{"clip":[2]}';
    } catch {
      return false;
    }
  });
}

// The installed-items manifest's records; none before it is first written.
const manifestRecords = (home) => {
  const manifest = join(home, ".local/share/com.ivra.plugin-manager/IVRA Manager/manifest.json");
  return existsSync(manifest) ? JSON.parse(readFileSync(manifest, "utf8")).installations : [];
};

const cases = {
  // No maker's service (as on a machine offline): the hub's own stories, a
  // market that says it is offline, and ZENTO+ saying that Resolve's script
  // host is not installed (this machine has no Resolve). Nothing shows an
  // error page.
  offline_first_run: () =>
    withProgram({ service: false }, async ({ session }) => {
      await waitForTexts(session, "hub", ["A cleaner way to build your Resolve toolkit", "Archive"]);
      await screenshot(session, "offline-hub");

      await openTab(session, "market");
      await waitForTexts(session, "market", ["Offline", "cannot reach the add-on catalogue", "Reload catalog"]);
      check(!(await surfaceText(session, "market")).includes("Failed to load catalog"), "no error panel in the market");
      await screenshot(session, "offline-market");

      await openTab(session, "node");
      await waitForTexts(session, "node", ["ZENTO+", "Disconnected", "未找到 DaVinci Resolve 的脚本程序"]);
      await screenshot(session, "offline-zento");
    }),

  // Sign in through the dialog, browse the market, search by typing, filter
  // by type and open an add-on's detail window.
  sign_in_and_browse: () =>
    withProgram({ service: true }, async ({ session }) => {
      await signInThroughDialog(session, "user@ivra.example", "User-pass-1");
      await waitFor("signed in", async () =>
        !((await session.execute("return document.querySelector('.shell-account-main')?.textContent ?? '';")) ?? "").includes("Click to sign in"));

      await openTab(session, "market");
      await waitFor("the published add-ons", async () =>
        JSON.stringify(await cardIds(session)) === JSON.stringify(["film-emulation", "lens-blur", "portrait-powergrade", "teal-orange"]));
      await waitForTexts(session, "market", ["Film Emulation", "Teal Orange LUT"]);
      await screenshot(session, "market");

      const search = await findElement(session, "the search field", `return document.querySelector('${surface("market")} input[aria-label="Search plugins"]');`);
      await typeText(session, search, "teal");
      await waitFor("only the LUT found", async () => JSON.stringify(await cardIds(session)) === '["teal-orange"]');
      await screenshot(session, "market-search");
      // Backspaces, as a user empties the field.
      await typeText(session, search, "\uE003".repeat("teal".length), "");
      await waitFor("every card again", async () => (await cardIds(session)).length === 4);

      await chooseType(session, "DCTL");
      await waitFor("only the DCTL", async () => JSON.stringify(await cardIds(session)) === '["film-emulation"]');
      await screenshot(session, "market-dctl");

      // Installed, the add-on has its card in the manager, where the user
      // stars it and gives it a tag; the favourites entry then lists it and
      // a press on its chip highlights it.
      await installFromCard(session, "film-emulation");
      await favouriteAndTag(session, "film-emulation", "Night looks");
      const marked = await cardMarks(session, "film-emulation");
      check(marked.favourite && !marked.highlighted, `the card's marks: ${JSON.stringify(marked)}`);
      await screenshot(session, "manager-favourite-tag");
      await favouritesList(session, ["film-emulation"]);
      await clickElement(session, await partOf(session, "the tag chip", managerCard("film-emulation"), ".m10-tag-chip"));
      await waitFor("the chip to highlight its card", async () => (await cardMarks(session, "film-emulation"))?.highlighted === true);
      await screenshot(session, "manager-favourites");
      await openTab(session, "market");

      const main = await session.handle();
      await clickButton(session, "View", `${surface("market")} .market-card[data-plugin-id="film-emulation"]`);
      const popout = await waitFor("the detail window", async () => (await session.handles()).find((h) => h !== main));
      await session.switchTo(popout);
      await session.waitForBridge();
      await waitFor("the detail of Film Emulation", () =>
        session.execute("const h = document.querySelector('.market-detail-title'); return !!h && h.textContent === 'Film Emulation' && document.body.textContent.includes('Overview');"));
      await screenshot(session, "market-detail");
    }),

  // Signed in, with an add-on's detail window open: signing out through the
  // main window's account menu signs out both windows. The main window goes
  // back to the hub and offers to sign in; in the detail window Install asks
  // for a sign-in and installs nothing.
  sign_out_everywhere: () =>
    withProgram({ service: true }, async ({ session, home }) => {
      await signInThroughDialog(session, ...PLAIN_USER);
      await waitSignedIn(session, "Plain User");
      await openTab(session, "market");
      await waitForTexts(session, "market", ["Teal Orange LUT"]);
      const main = await session.handle();
      await clickButton(session, "View", `${surface("market")} .market-card[data-plugin-id="teal-orange"]`);
      const popout = await waitFor("the detail window", async () => (await session.handles()).find((h) => h !== main));
      await session.switchTo(popout);
      await session.waitForBridge();
      await waitFor("the detail of Teal Orange LUT", () =>
        session.execute("return document.querySelector('.market-detail-title')?.textContent === 'Teal Orange LUT';"));

      await session.switchTo(main);
      await clickElement(session, await findElement(session, "the account menu", "return document.querySelector('.shell-account-main');"));
      const signOut = await findElement(session, "the sign-out row", "return document.querySelector('.shell-account-menu [data-row=sign-out]');");
      await screenshot(session, "account-menu");
      await clickElement(session, signOut);
      await waitSignedOut(session);
      await waitForTexts(session, "hub", ["A cleaner way to build your Resolve toolkit", "Grading night exteriors"]);
      await screenshot(session, "signed-out-hub");

      await session.switchTo(popout);
      await clickButton(session, "Install", ".market-detail-actions");
      await waitFor("the sign-in dialog in the detail window", () =>
        session.execute("return document.querySelector('.auth-dialog .auth-title')?.textContent === 'Sign In';"));
      check(
        (await session.execute("return document.querySelector('.market-detail-title')?.textContent;")) === "Teal Orange LUT",
        "the detail stays under the dialog",
      );
      await screenshot(session, "signed-out-detail");
      check(!manifestRecords(home).some((r) => r.pluginId === "teal-orange"), "nothing is installed while signed out");
      await session.switchTo(main);
      await openTab(session, "market");
      check((await cardButtons(session, "teal-orange")).includes("Install"), "the market card still offers Install");
    }),

  // What a user set up is there again after the program restarts in the
  // same home: the session, an installed add-on with its star and tag, and
  // a ZENTO+ group with its node.
  restart_keeps_state: () =>
    withProgram({ service: true }, async ({ session, home, scene, restart }) => {
      writeFileSync(scene, JSON.stringify(CLIP_SCENE));
      await signInThroughDialog(session, ...PLAIN_USER);
      await waitSignedIn(session, "Plain User");
      await openTab(session, "market");
      await waitForTexts(session, "market", ["Teal Orange LUT"]);
      await installFromCard(session, "teal-orange");
      await favouriteAndTag(session, "teal-orange", "Warm skin");
      await makeGroup(session, home);
      await screenshot(session, "zento-new-group");

      const { session: again } = await restart();
      await waitSignedIn(again, "Plain User");
      await openTab(again, "market");
      await waitFor("Teal Orange LUT installed", async () => (await cardButtons(again, "teal-orange")).includes("Remove"));
      await screenshot(again, "restarted-market");

      await openManagerEntry(again, "ivra");
      await waitFor("the manager's card with its star and tag", async () => {
        const marks = await cardMarks(again, "teal-orange");
        return !!marks && marks.favourite && JSON.stringify(marks.tags) === '["Warm skin"]';
      });
      check(JSON.stringify(await managerCardIds(again)) === '["teal-orange"]', "the manager lists the installed add-on");
      await screenshot(again, "restarted-manager");
      await favouritesList(again, ["teal-orange"]);

      await openTab(again, "node");
      await waitFor("both groups with their nodes", async () =>
        JSON.stringify(await groupCards(again)) === JSON.stringify([{ name: "Group 1", lit: [] }, { name: "Group 2", lit: ["Glow"] }]));
      await screenshot(again, "restarted-zento");
    }),

  // A LUT, a DCTL with its language files and a PowerGrade installed from
  // their cards land in Resolve's folders byte for byte, with markers and
  // the manifest written, and the simulated Resolve is asked to rescan.
  install_three_kinds: () =>
    withProgram({ service: true }, async ({ session, home, scene }) => {
      await signInThroughDialog(session, "user@ivra.example", "User-pass-1");
      await openTab(session, "market");
      await waitForTexts(session, "market", ["Teal Orange LUT", "Film Emulation", "Portrait PowerGrade"]);
      for (const id of ["teal-orange", "film-emulation", "portrait-powergrade"]) await installFromCard(session, id);
      await screenshot(session, "market-installed");

      const { lut, dctl, powergrade } = resolveFolders(home);
      const teal = `${lut}/ivraworks_Teal Orange LUT`;
      const portrait = `${powergrade}/ivraworks_Portrait PowerGrade`;
      const expected = {
        [`${teal}/TealOrange.cube`]: "packages/teal-orange/TealOrange.cube",
        [`${dctl}/FilmEmulation_CN.dctle`]: "language-files/FilmEmulation_CN.dctle",
        [`${dctl}/FilmEmulation_EN.dctle`]: "language-files/FilmEmulation_EN.dctle",
        [`${powergrade}/FilmEmulation_CN.drx`]: "language-files/FilmEmulation_CN.drx",
        [`${powergrade}/FilmEmulation_EN.drx`]: "language-files/FilmEmulation_EN.drx",
        [`${portrait}/Portrait.drx`]: "packages/portrait-powergrade/EN/Portrait.drx",
      };
      const markers = [teal, dctl, portrait].map((folder) => `${folder}/ivra-installation.json`);
      const present = [...filesUnder(lut), ...filesUnder(powergrade)].sort();
      check(JSON.stringify(present) === JSON.stringify([...Object.keys(expected), ...markers].sort()),
        `the files in Resolve's folders: ${JSON.stringify(present)}`);
      for (const [target, source] of Object.entries(expected)) {
        check(sha256(target) === sha256(join(fixtures, source)), `${target} is byte-equal to the package's ${source}`);
      }
      for (const [marker, id] of [[markers[0], "teal-orange"], [markers[1], "film-emulation"], [markers[2], "portrait-powergrade"]]) {
        check(JSON.parse(readFileSync(marker, "utf8")).plugin_id === id, `the marker of ${id}`);
      }
      const manifest = JSON.parse(readFileSync(join(home, ".local/share/com.ivra.plugin-manager/IVRA Manager/manifest.json"), "utf8"));
      const installed = manifest.installations.filter((record) => record.status === "installed").map((record) => record.pluginId).sort();
      check(JSON.stringify(installed) === '["film-emulation","portrait-powergrade","teal-orange"]', `the manifest's installations: ${installed}`);
      await waitFor("the simulated Resolve asked to rescan its LUTs", () =>
        (JSON.parse(readFileSync(scene, "utf8")).calls ?? []).includes("RefreshLUTList"));
    }),

  // The hub: a story opens in the article window, and the archive lists the
  // stories in a window of its own.
  hub_article_and_archive: () =>
    withProgram({ service: true }, async ({ session }) => {
      const card = '.hub-latest-grid [data-story-id="grading-night-exteriors"] .hub-card-title';
      await waitForTexts(session, "hub", ["Grading night exteriors"]);
      await screenshot(session, "hub");
      const main = await session.handle();
      const title = await findElement(session, "the story's card", `const t = document.querySelector('${card}'); if (t) t.scrollIntoView({ block: 'center' }); return t;`);
      await clickElement(session, title);
      const article = await waitFor("the article window", async () => (await session.handles()).find((h) => h !== main));
      await session.switchTo(article);
      await session.waitForBridge();
      await waitFor("the article's title and body", () =>
        session.execute("const h = document.querySelector('.hub-article-title'); return !!h && h.textContent === 'Grading night exteriors' && !!document.querySelector('.hub-article-body h3');"));
      await screenshot(session, "article");

      await session.switchTo(main);
      await clickElement(session, await findElement(session, "the archive button", "return document.querySelector('.hub-hero-actions .ivra-button:not(.ivra-button-primary)');"));
      const archive = await waitFor("the archive window", async () => (await session.handles()).find((h) => h !== main && h !== article));
      await session.switchTo(archive);
      await session.waitForBridge();
      await waitFor("the archive's stories", () =>
        session.execute("return [...document.querySelectorAll('.hub-archive-row')].some((row) => row.textContent.includes('Grading night exteriors'));"));
      await screenshot(session, "archive");
    }),
};

await runCase(cases);
