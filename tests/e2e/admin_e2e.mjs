// Whole-program cases of the administration console: the program of a test
// build against the maker's-service stand-in on the build's local port, under
// WebKit's WebDriver, inside private_root.sh. Screenshots of each screen go
// to tests/e2e/artifacts/.
// Usage: node admin_e2e.mjs CASE   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN)
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS,
  check,
  clickButton,
  clickElement,
  findElement,
  localServiceOrigin,
  programUnderTest,
  requirePrivateRoot,
  runCase,
  saveScreenshot,
  signInWithServiceSession,
  sleep,
  startProgram,
  startServiceOn,
  stopProgram,
  tempDir,
  typeText,
  waitFor,
  WEB_ELEMENT,
  withServiceAndProgram,
} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = ARTIFACTS;
programUnderTest(); // ends the run before any stand-in starts when IVRA_PROGRAM is missing
const { origin } = localServiceOrigin();
const NOTION_PAGE = "https://www.notion.so/Grading-night-exteriors-0123456789abcdef0123456789abcdef";
const COVER = join(here, "../../web/public/hub-samples/cinema-blue-ski.jpg");

const text = (session) => session.execute("return document.body ? document.body.innerText : '';");

// Waits until the page shows every text, then saves its picture.
async function screen(session, name, texts) {
  try {
    await waitFor(`${name}: ${texts.join(", ")}`, async () => {
      // Some labels are set in capitals by the style sheet; innerText follows it.
      const shown = (await text(session)).toLowerCase();
      return texts.every((t) => shown.includes(t.toLowerCase()));
    });
  } catch (error) {
    const shown = (await session.execute("const d = [...document.querySelectorAll('[role=dialog]')].pop(); return (d || document.body).innerText;")).replace(/\s+/g, " ").slice(0, 1500);
    throw new Error(`${error.message}; the page reads: ${shown}`);
  }
  // The Chinese faces load on first use; wait for them before the picture.
  await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.all(["400", "600"].map((w) => document.fonts.load(w + " 16px JiangChengYuanTi", "内容")))
       .then(() => setTimeout(() => done(true), 300), () => done(false));`,
  );
  const bad = await session.execute(
    "return !!document.querySelector('.admin-state-error, .ivra-surface-error, .surface-crash-panel') || document.body.innerText.includes('No data in this range yet.');",
  );
  check(!bad, `${name} shows an error or an empty state`);
  await saveScreenshot(session, join(artifacts, `admin-${name}.png`));
}

const FIELD = `const [label] = arguments;
  const field = [...document.querySelectorAll('label.admin-field')].find((l) => l.querySelector('span')?.textContent === label);
  return field ? field.querySelector('input, textarea, select') : null;`;

async function typeIntoField(session, label, value) {
  const id = await findElement(session, `the field "${label}"`, FIELD, [label]);
  await session.execute("arguments[0].scrollIntoView({ block: 'center' }); arguments[0].focus();", [{ [WEB_ELEMENT]: id }]);
  await typeText(session, id, value);
}

// Sets a slider as a user would: a pointer press at the spot of the value.
async function pressSlider(session, label, fraction) {
  const id = await findElement(session, `the slider ${label}`, "return [...document.querySelectorAll('.admin-slider input')].find((i) => i.getAttribute('aria-label') === arguments[0]) || null;", [label]);
  const width = await session.execute("arguments[0].scrollIntoView({ block: 'center' }); return arguments[0].getBoundingClientRect().width;", [{ [WEB_ELEMENT]: id }]);
  const x = Math.round(width * (fraction - 0.5));
  await session.req("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: { [WEB_ELEMENT]: id }, x, y: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ],
  });
  await session.req("DELETE", "/actions");
}

async function staffToken() {
  const made = await fetch(`${origin}/__control/sessions`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ target: "staff@ivra.example" }),
  });
  return (await made.json()).token;
}

async function serviceEntry(slug) {
  const token = await staffToken();
  const answer = await fetch(`${origin}/api/v1/admin/content-entries`, { headers: { Authorization: `Bearer ${token}` } });
  return (await answer.json()).items.find((e) => e.slug === slug) ?? null;
}

async function openConsole(session) {
  const main = await session.handle();
  const opened = await session.bridge("window.__ivraTest.openAdminConsolePopout().then((w) => w.label)");
  check(opened.ok, `the console opened: ${JSON.stringify(opened)}`);
  const popout = await waitFor("the console's window", async () => (await session.handles()).find((h) => h !== main));
  await session.switchTo(popout);
  await session.waitForBridge();
  // Until it is shown the window paints nothing new: clicks miss and pictures go stale.
  await waitFor("the console shown", async () => (await session.bridge("window.__IVRA__.call('window:is-visible')")).value === true);
  return { main, popout };
}

// Answers the save dialog by typing the whole target path into its name field.
async function answerSaveDialog(env, path, settled) {
  const dialog = await waitFor("the save dialog", () => {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Save$"], { env }).toString().trim().split("\n")[0];
    } catch {
      return null;
    }
  });
  await sleep(500);
  let done = false;
  settled.then(() => (done = true));
  for (let attempt = 0; attempt < 4 && !done; attempt++) {
    execFileSync("xdotool", ["windowactivate", "--sync", dialog], { env });
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+a"], { env });
    execFileSync("xdotool", ["type", "--delay", "20", path], { env });
    execFileSync("xdotool", ["key", "--clearmodifiers", "Return"], { env });
    await Promise.race([settled, sleep(3000)]);
  }
}

// Clicks the section's button in the console's sidebar.
const section = (session, name) => clickButton(session, name, ".admin-sidebar");

async function chooseFile(session, what, selector, path) {
  const id = await findElement(session, what, `return document.querySelector(${JSON.stringify(selector)});`);
  await session.req("POST", `/element/${id}/value`, { text: path });
}

async function typeInPanel(session, placeholder, value) {
  const id = await findElement(session, `the field "${placeholder}"`, `return document.querySelector('[placeholder="' + arguments[0] + '"]');`, [placeholder]);
  await session.execute("arguments[0].scrollIntoView({ block: 'center' }); arguments[0].focus();", [{ [WEB_ELEMENT]: id }]);
  await typeText(session, id, value);
}

// The characters of a part of the page that are drawn as the missing-glyph
// box: each is drawn on a canvas in its element's own font and compared with
// a code point that no font has, which is drawn as that box.
const BOXED = `
  const root = document.querySelector(arguments[0]);
  if (!root) return null;
  const canvas = document.createElement('canvas');
  canvas.width = 48;
  canvas.height = 48;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (ch, font) => {
    g.clearRect(0, 0, 48, 48);
    g.font = font;
    g.textBaseline = 'top';
    g.fillText(ch, 4, 4);
    return g.getImageData(0, 0, 48, 48).data.join(',');
  };
  const missing = new Map();
  const seen = new Set();
  const boxed = new Set();
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!element || element.getClientRects().length === 0) continue;
    const style = getComputedStyle(element);
    const font = style.fontWeight + ' 32px ' + style.fontFamily;
    for (const ch of node.textContent) {
      if (ch.codePointAt(0) < 0x2e80 || ch.trim() === '' || seen.has(font + ch)) continue;
      seen.add(font + ch);
      if (!missing.has(font)) missing.set(font, draw('\u{10FFFD}', font));
      if (draw(ch, font) === missing.get(font)) boxed.add(ch);
    }
  }
  return [...boxed];`;

// A fontconfig set-up with none of the system's fonts but DejaVu: no CJK
// face and no emoji face to fall back on.
function fontsMissing() {
  const dir = tempDir("ivra-fonts-missing-");
  const file = join(dir, "fonts.conf");
  writeFileSync(
    file,
    `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>${dir}/cache</cachedir></fontconfig>`,
  );
  return { FONTCONFIG_FILE: file };
}

const cases = {
  // The main window's first screen, the console's first paint and the
  // manager's sidebar, with their Chinese texts and emoji, draw every
  // character in both languages, though each screen loads only the faces it
  // draws: compared against a run whose system lacks the fallback fonts,
  // where the same screens show boxes.
  every_glyph_drawn: async () => {
    // A file in Resolve's LUT folder (the private root's own), so that the
    // manager lists something.
    requirePrivateRoot();
    mkdirSync("/opt/resolve/LUT/Film", { recursive: true });
    writeFileSync("/opt/resolve/LUT/Film/Warm Look.cube", "LUT_3D_SIZE 2\n");
    const service = await startServiceOn(localServiceOrigin().port);
    try {
      const found = {};
      // The first screen of a page just shown: the page waits for the faces
      // that screen draws before it shows it.
      const shownFirst = (session, selector) =>
        waitFor(`the first screen of ${selector} shown`, () =>
          session.execute(
            "const r = document.getElementById('root'); const s = document.querySelector(arguments[0]); return !!r && !!s && s.textContent.trim() !== '' && getComputedStyle(r).visibility === 'visible' && getComputedStyle(s).visibility === 'visible';",
            [selector],
          ),
        );
      // The language is kept in the page's storage, shared by its windows;
      // each page reads it as it loads.
      const reloadIn = async (session, lang) => {
        await session.execute("localStorage.setItem('ivra_lang', arguments[0]); location.reload(); return true;", [lang]);
        await sleep(300);
        await session.waitForBridge();
      };
      for (const [variant, env, langs] of [
        ["fonts-missing", fontsMissing(), ["en"]],
        ["fonts-present", {}, ["en", "zh"]],
      ]) {
        const run = await startProgram(programUnderTest(), { env });
        try {
          const { session } = run;
          await signInWithServiceSession(session, origin, "staff@ivra.example");
          let windows = null;
          for (const lang of langs) {
            const name = `${variant}-${lang}`;
            if (windows) {
              await reloadIn(session, lang);
              await session.switchTo(windows.popout);
              await reloadIn(session, lang);
              await session.switchTo(windows.main);
            }
            await shownFirst(session, "[data-surface=hub]");
            const hubBoxes = await session.execute(BOXED, ["[data-surface=hub]"]);
            await saveScreenshot(session, join(artifacts, `glyphs-hub-${name}.png`));
            windows ??= await openConsole(session);
            await session.switchTo(windows.popout);
            await screen(session, "the console's first screen", ["内容", "新建内容"]);
            const consoleBoxes = await session.execute(BOXED, ["body"]);
            await saveScreenshot(session, join(artifacts, `glyphs-console-${name}.png`));
            await session.switchTo(windows.main);
            await waitFor("the manager's sidebar with its tip", () =>
              session.execute(
                `document.querySelector('[data-tab=installed]')?.click();
                 const s = document.querySelector('[data-surface=installed] .manager-sidebar');
                 return !!s && !s.closest('[hidden]') && getComputedStyle(s).visibility === 'visible' && /[\u4e00-\u9fff]/.test(s.textContent);`,
              ),
            );
            const sidebarBoxes = await session.execute(BOXED, ["[data-surface=installed] .manager-sidebar"]);
            await saveScreenshot(session, join(artifacts, `glyphs-manager-${name}.png`));
            found[name] = { hub: hubBoxes, console: consoleBoxes, sidebar: sidebarBoxes };
          }
        } finally {
          await stopProgram(run);
        }
      }
      const missing = found["fonts-missing-en"];
      check(missing.console.length + missing.sidebar.length > 0, `without the fallback fonts some characters are boxes: ${JSON.stringify(missing)}`);
      for (const name of ["fonts-present-en", "fonts-present-zh"]) {
        check(Object.values(found[name]).every((boxes) => boxes.length === 0), `every character drawn (${name}): ${JSON.stringify(found[name])}`);
      }
    } finally {
      service.kill("SIGTERM");
    }
  },

  admin_console_content: withServiceAndProgram(async ({ session, env, home }) => {
    await signInWithServiceSession(session, origin, "staff@ivra.example");
    const { main } = await openConsole(session);

    await screen(session, "content", ["Content", "Overview", "内容", "新建内容", "A cleaner way to build your Resolve toolkit"]);

    // A new post from the fixture Notion page.
    await clickButton(session, "新建内容");
    await waitFor("the editor", () => session.execute("return !!document.querySelector('[role=dialog][aria-label=\"Content editor\"]');"));
    await typeIntoField(session, "大标题", "Night exteriors");
    await typeIntoField(session, "Notion 页面 URL", NOTION_PAGE);
    await screen(session, "editor", ["内容编辑", "Night exteriors", "转换完成：6 块", "Start from a neutral balance."]);

    // The fetched body taken over as local blocks, in the two rich-text panes.
    await session.execute("const b = [...document.querySelectorAll('.admin-notion-actions button')].find((x) => x.textContent === '解析到本地'); b.scrollIntoView({ block: 'center' }); return true;");
    await clickButton(session, "解析到本地", ".admin-notion-actions");
    await waitFor("the note panes", () => session.execute("return document.querySelectorAll('.admin-note-pane .tiptap').length === 2;"));
    await session.execute("document.querySelector('.admin-note-columns-editor').scrollIntoView({ block: 'start' }); return true;");
    await screen(session, "note-editor", ["中文正文", "6 块", "英文正文", "无正文（英文用户读中文）", "Keep the blacks clean"]);

    // A cover, uploaded through the picture chooser, then framed.
    copyFileSync(COVER, join(home, "cover.jpg"));
    await session.execute("[...document.querySelectorAll('[role=tab]')].find((b) => b.textContent === '图片封面').click(); return true;");
    const chooser = await findElement(session, "the cover chooser", "return document.querySelector('input[type=file][aria-label=\"上传封面\"]');");
    await session.req("POST", `/element/${chooser}/value`, { text: join(home, "cover.jpg") });
    await waitFor("the cover on the service", () => text(session).then((t) => t.includes("封面已上传到服务器")));
    await clickButton(session, "裁切");
    await waitFor("the crop dialog", () => session.execute("return !!document.querySelector('[aria-label=\"Crop cover image\"]');"));
    await pressSlider(session, "Focal X", 0.3);
    await waitFor("the focal point moved", () => session.execute("return /Focal X (2[5-9]|3[0-5])%/.test(document.querySelector('[aria-label=\"Crop cover image\"]').innerText);"));
    const focal = Number(/Focal X (\d+)%/.exec(await session.execute("return document.querySelector('[aria-label=\"Crop cover image\"]').innerText;"))[1]);
    await screen(session, "crop", ["Save focal point and crop metadata", `Focal X ${focal}%`, "Save crop"]);
    await clickButton(session, "Save crop");
    await waitFor("the crop dialog closed", () => session.execute("return !document.querySelector('[aria-label=\"Crop cover image\"]');"));

    // The crop dialog may still be leaving; press again until the panel opens.
    await waitFor("the preview panel", async () => {
      if (await session.execute("return !!document.querySelector('.admin-preview');")) return true;
      if (await session.execute("return !document.querySelector('[aria-label=\"Crop cover image\"]');")) await clickButton(session, "浮窗预览");
      await sleep(500);
      return session.execute("return !!document.querySelector('.admin-preview');");
    });
    await screen(session, "preview", ["浮窗预览", "个位置 / 可拖拽、可缩放", "Night exteriors"]);
    await session.execute("document.querySelector('[aria-label=\"关闭浮窗预览\"]').click(); return true;");

    await clickButton(session, "发布");
    await waitFor("the publish toast", () => text(session).then((t) => t.includes("已发布到服务器")));
    const entry = await serviceEntry("night-exteriors");
    check(entry && entry.isPublished === true, `the service's entry: ${JSON.stringify(entry)}`);
    check(JSON.parse(entry.crop).x === focal, `the crop sent: ${entry.crop} (chosen ${focal})`);
    check(/\/api\/v1\/uploads\/images\/[a-f0-9]+\.jpg$/.test(entry.thumbnailUrl), `the cover sent: ${entry.thumbnailUrl}`);
    check(Array.isArray(entry.blocks) && entry.blocks.length === 6, `the body sent: ${JSON.stringify(entry.blocks)}`);

    // The main window's hub follows the change.
    const popout = await session.handle();
    await session.switchTo(main);
    await waitFor("the story on the main window's hub", () =>
      session.execute("return !!document.querySelector('[data-story-id=\"night-exteriors\"]');"),
    );
    await session.switchTo(popout);
    await session.execute("document.querySelector('[aria-label=\"关闭内容编辑器\"]').click(); return true;");
    await waitFor("the editor closed", () => session.execute("return !document.querySelector('[aria-label=\"Content editor\"]');"));

    await clickButton(session, "Overview", ".admin-sidebar");
    await screen(session, "overview", ["Real numbers", "Total Users", "New users & downloads", "Top Plugins", "Content Performance"]);
    await clickButton(session, "Funnel", ".admin-sidebar");
    await screen(session, "funnel", ["Activation Funnel", "Installed devices", "7-day retention", "Registered"]);
    await clickButton(session, "Settings", ".admin-sidebar");
    await screen(session, "settings", ["Notion API Key", "当前状态", "已配置"]);
    await clickButton(session, "Funnel", ".admin-sidebar");
    await waitFor("the funnel again", () => text(session).then((t) => t.includes("Activation Funnel") && t.includes("Export CSV")));

    // The funnel's CSV through the real save dialog into the home folder.
    const date = new Date().toISOString().slice(0, 10);
    const target = join(home, `ivra-funnel-${date}.csv`);
    const clicked = clickButton(session, "Export CSV");
    await clicked;
    const exported = waitFor("the export toast", () => text(session).then((t) => t.includes("Funnel exported")));
    await answerSaveDialog(env, target, exported);
    await exported;
    check(existsSync(target), `the CSV at ${target}`);
    const csv = readFileSync(target, "utf8");
    check(csv.startsWith('"range","step","count","retained7","retained30","rate7","rate30"\n"30d","registered",'), `the CSV: ${csv}`);
    check(!csv.endsWith("\n"), "the CSV ends without a line feed");
  }),

  admin_console_publishing: withServiceAndProgram(async ({ session, home }) => {
    const { buildZip } = await import("../../stand-ins/maker-service/index.mjs");
    const { writeFileSync } = await import("node:fs");
    await signInWithServiceSession(session, origin, "staff@ivra.example");
    const { main } = await openConsole(session);
    await section(session, "Plugins");
    await screen(session, "plugins", ["Plugins", "New Plugin", "Film Emulation", "Teal Orange LUT"]);

    await clickButton(session, "New Plugin");
    await waitFor("the plug-in editor", () => session.execute("return !!document.querySelector('[aria-label=\"Plugin editor\"]');"));
    await typeInPanel(session, "Plugin name", "Night Grade Kit");
    await typeInPanel(session, "plugin-slug", "night-grade-kit");
    await typeInPanel(session, "Short plugin summary shown on cards", "Night exteriors in one node.");
    await clickButton(session, "Create Plugin");
    await waitFor("the created add-on", () => text(session).then((t) => t.includes('Plugin "Night Grade Kit" created.')));

    // The package and the Chinese DCTL file.
    const zip = join(home, "night-grade-kit.zip");
    writeFileSync(zip, buildZip([{ name: "CN/NightGrade.dctl", data: Buffer.from("// night grade\n") }]));
    await chooseFile(session, "the package chooser", "input[aria-label='Package file']", zip);
    await clickButton(session, "Upload Package");
    await waitFor("the package uploaded", () => text(session).then((t) => /night-grade-kit\.zip · \d+ bytes · SHA-256 [0-9a-f]{12}…/.test(t)));
    await session.execute("const s = document.querySelector('select[aria-label=\"+ Add language\"]'); Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'CN'); s.dispatchEvent(new Event('change', { bubbles: true })); return true;");
    await waitFor("the Chinese card", () => session.execute("return !!document.querySelector('[data-language=CN]');"));
    const dctle = join(home, "NightGrade.dctle");
    writeFileSync(dctle, "// night grade, Chinese\n");
    await chooseFile(session, "the CN DCTL chooser", "input[aria-label='CN DCTL']", dctle);
    await clickButton(session, "Confirm", "[data-slot=CN-dctle]");
    await waitFor("the DCTL file uploaded", () => text(session).then((t) => t.includes("Uploaded — users can update now") && t.includes("DCTL v1.0.0 ✓")));

    // A paragraph with a bold word.
    await clickButton(session, "Paragraph", ".admin-blocks-add");
    const editor = await findElement(session, "the paragraph editor", "return document.querySelector('.admin-mini-editor .tiptap');");
    await session.execute("arguments[0].scrollIntoView({ block: 'center' }); arguments[0].focus();", [{ [WEB_ELEMENT]: editor }]);
    await session.req("POST", `/element/${editor}/value`, { text: "Keep the street lights " });
    await session.execute("document.querySelector('.admin-mini-editor [aria-label=Bold]').click(); return true;");
    await session.req("POST", `/element/${editor}/value`, { text: "warm" });
    await waitFor("the bold word", () => session.execute("return !!document.querySelector('.admin-mini-editor .tiptap strong');"));
    await session.execute("const box = document.querySelector('.admin-editor-foot input[type=checkbox]'); box.click(); return box.checked;");
    await screen(session, "plugin-editor", ["Edit — Night Grade Kit", "UNIVERSAL", "简体中文", "Paragraph", "Current: Published — visible in Market"]);
    await clickButton(session, "Save changes");
    await waitFor("the saved add-on", () => text(session).then((t) => t.includes('Plugin "Night Grade Kit" updated.')));

    // The main window's market, refreshed, lists it; its detail shows the paragraph.
    await session.switchTo(main);
    await session.execute("document.querySelector('[data-tab=market]').click(); return true;");
    const refresh = await findElement(session, "the refresh button", "return document.querySelector('.shell-surface[data-surface=market] [aria-label=\"Refresh catalog\"]');");
    await clickElement(session, refresh);
    await waitFor("the new card", () => session.execute("return !!document.querySelector('.market-card[data-plugin-id=\"night-grade-kit\"]');"));
    const before = await session.handles();
    await clickButton(session, "View", '.market-card[data-plugin-id="night-grade-kit"]');
    const detail = await waitFor("the detail window", async () => (await session.handles()).find((h) => !before.includes(h)));
    await session.switchTo(detail);
    await session.waitForBridge();
    await waitFor("the detail's paragraph", () =>
      session.execute("const b = [...document.querySelectorAll('strong')].find((s) => s.textContent === 'warm'); return !!b && document.body.innerText.includes('Keep the street lights warm');"));
    await saveScreenshot(session, join(artifacts, "admin-published-detail.png"));
  }),

  admin_console_users_audit: withServiceAndProgram(async ({ session, env, home }) => {
    await signInWithServiceSession(session, origin, "staff@ivra.example");
    await openConsole(session);
    await section(session, "Users");
    await screen(session, "users", ["Users", "Export CSV", "staff@ivra.example", "Admin"]);
    await typeInPanel(session, "Search by email / phone / name...", "user@");
    await waitFor("only user@", () => session.execute("return [...document.querySelectorAll('.admin-table tbody tr')].map((r) => r.querySelector('.admin-row-title').textContent).join() === 'user@ivra.example';"));
    await clickButton(session, "View", ".admin-table");
    await clickButton(session, "Disable account", ".admin-drawer");
    await clickButton(session, "Confirm", "[role=alertdialog]");
    await waitFor("the account disabled", () => session.execute("return !!document.querySelector('.admin-drawer') && [...document.querySelectorAll('.admin-drawer button')].some((b) => b.textContent === 'Enable account');"));
    await screen(session, "user-drawer", ["User detail", "Account", "Timeline", "Enable account"]);
    const refused = await fetch(`${origin}/api/v1/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ identifier: "user@ivra.example", password: "User-pass-1" }),
    });
    const body = await refused.json();
    check(refused.status === 403 && body.error?.code === "ACCOUNT_DISABLED", `sign-in of the disabled account: ${refused.status} ${JSON.stringify(body)}`);
    await session.execute("document.querySelector('[aria-label=\"Close user detail\"]').click(); return true;");

    await section(session, "Audit Log");
    await typeInPanel(session, "Filter by action", "admin.user.patch");
    await waitFor("the patch entry under its label", () =>
      session.execute("return [...document.querySelectorAll('.admin-table td')].some((c) => c.textContent === 'User updated by admin' && c.title === 'admin.user.patch');"),
    );
    await screen(session, "audit", ["Audit Log", "Who did what, when", "User updated by admin", "staff@ivra.example"]);

    const date = new Date().toISOString().slice(0, 10);
    const target = join(home, `ivra-audit-log-${date}.csv`);
    await clickButton(session, "Export CSV");
    const exported = waitFor("the export toast", () => text(session).then((t) => t.includes("Audit log exported")));
    await answerSaveDialog(env, target, exported);
    await exported;
    const csv = readFileSync(target, "utf8");
    check(csv.startsWith('"time","actor","action","targetType","targetId","ip","before","after"\n'), `the CSV: ${csv}`);
    check(csv.includes('"admin.user.patch","user"'), `the CSV holds the raw action: ${csv}`);
  }),

  admin_console_refuses_user: withServiceAndProgram(async ({ session }) => {
    await signInWithServiceSession(session, origin, "user@ivra.example");
    await openConsole(session);
    await waitFor("the refusal", () => text(session).then((t) => t.includes("Admin access required.")));
    const sidebar = await session.execute("return !!document.querySelector('.admin-sidebar');");
    check(!sidebar, "no sidebar for a plain user");
    await saveScreenshot(session, join(artifacts, "admin-refused.png"));
  }),
};

await runCase(cases);
