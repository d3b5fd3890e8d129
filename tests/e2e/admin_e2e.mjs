// Whole-program cases of the administration console: the program of a test
// build against the maker's-service stand-in on the build's local port, under
// WebKit's WebDriver, inside private_root.sh. Screenshots of each screen go
// to tests/e2e/artifacts/.
// Usage: node admin_e2e.mjs CASE   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN)
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  WEB_ELEMENT,
  check,
  clickButton,
  findElement,
  localServiceOrigin,
  runCase,
  saveScreenshot,
  signInWithServiceSession,
  sleep,
  startProgram,
  startServiceOn,
  stopProgram,
  typeText,
  waitFor,
} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = join(here, "artifacts");
const program = process.env.IVRA_PROGRAM;
if (!program) {
  console.error("IVRA_PROGRAM must name the program under test");
  process.exit(2);
}
const { origin, port } = localServiceOrigin();
const NOTION_PAGE = "https://www.notion.so/Grading-night-exteriors-0123456789abcdef0123456789abcdef";
const COVER = join(here, "../../web/public/hub-samples/cinema-blue-ski.jpg");

function withProgram(body) {
  return async () => {
    const service = await startServiceOn(port);
    try {
      const run = await startProgram(program);
      try {
        await body(run);
      } finally {
        await stopProgram(run);
      }
    } finally {
      service.kill("SIGTERM");
    }
  };
}

const text = (session) => session.execute("return document.body ? document.body.innerText : '';");

// Waits until the page shows every text, then saves its picture.
async function screen(session, name, texts) {
  await waitFor(`${name}: ${texts.join(", ")}`, async () => {
    const shown = await text(session);
    return texts.every((t) => shown.includes(t));
  });
  const bad = await session.execute(
    "return !!document.querySelector('.admin-state-error, .ivra-surface-error, .m10-crash-panel') || document.body.innerText.includes('No data in this range yet.');",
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

async function setRange(session, label, value) {
  const done = await session.execute(
    `const [label, value] = arguments;
     const input = [...document.querySelectorAll('.admin-slider input')].find((i) => i.getAttribute('aria-label') === label);
     if (!input) return false;
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [label, String(value)],
  );
  check(done, `the slider ${label}`);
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

const cases = {
  admin_console_content: withProgram(async ({ session, env, home }) => {
    await signInWithServiceSession(session, origin, "staff@ivra.example");
    const { main } = await openConsole(session);

    await screen(session, "content", ["Content", "Overview", "内容", "新建内容", "A cleaner way to build your Resolve toolkit"]);

    // A new post from the fixture Notion page.
    await clickButton(session, "新建内容");
    await waitFor("the editor", () => session.execute("return !!document.querySelector('[role=dialog][aria-label=\"Content editor\"]');"));
    await typeIntoField(session, "大标题", "Night exteriors");
    await typeIntoField(session, "Notion 页面 URL", NOTION_PAGE);
    await screen(session, "editor", ["内容编辑", "Night exteriors", "转换完成：6 块", "Start from a neutral balance."]);

    // A cover, uploaded through the picture chooser, then framed.
    copyFileSync(COVER, join(home, "cover.jpg"));
    await session.execute("[...document.querySelectorAll('[role=tab]')].find((b) => b.textContent === '图片封面').click(); return true;");
    const chooser = await findElement(session, "the cover chooser", "return document.querySelector('input[type=file][aria-label=\"上传封面\"]');");
    await session.req("POST", `/element/${chooser}/value`, { text: join(home, "cover.jpg") });
    await waitFor("the cover on the service", () => text(session).then((t) => t.includes("封面已上传到服务器")));
    await clickButton(session, "裁切");
    await waitFor("the crop dialog", () => session.execute("return !!document.querySelector('[aria-label=\"Crop cover image\"]');"));
    await setRange(session, "Focal", 30);
    await screen(session, "crop", ["Crop window", "Focal X 30%", "Save crop"]);
    await clickButton(session, "Save crop");
    await waitFor("the crop dialog closed", () => session.execute("return !document.querySelector('[aria-label=\"Crop cover image\"]');"));

    await clickButton(session, "浮窗预览");
    await screen(session, "preview", ["浮窗预览", "个位置 / 可拖拽、可缩放", "Night exteriors"]);
    await session.execute("document.querySelector('[aria-label=\"关闭浮窗预览\"]').click(); return true;");

    await clickButton(session, "发布");
    await waitFor("the publish toast", () => text(session).then((t) => t.includes("已发布到服务器")), 30000);
    const entry = await serviceEntry("night-exteriors");
    check(entry && entry.isPublished === true, `the service's entry: ${JSON.stringify(entry)}`);
    check(JSON.parse(entry.crop).x === 30, `the crop sent: ${entry.crop}`);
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
    await waitFor("the funnel again", () => text(session).then((t) => t.includes("Installed devices")));

    // The funnel's CSV through the real save dialog into the home folder.
    const date = new Date().toISOString().slice(0, 10);
    const target = join(home, `ivra-funnel-${date}.csv`);
    const clicked = clickButton(session, "Export CSV");
    await clicked;
    const exported = waitFor("the export toast", () => text(session).then((t) => t.includes("Funnel exported")), 60000);
    await answerSaveDialog(env, target, exported);
    await exported;
    check(existsSync(target), `the CSV at ${target}`);
    const csv = readFileSync(target, "utf8");
    check(csv.startsWith('"range","step","count","retained7","retained30","rate7","rate30"\n"30d","registered",'), `the CSV: ${csv}`);
    check(!csv.endsWith("\n"), "the CSV ends without a line feed");
  }),

  admin_console_refuses_user: withProgram(async ({ session }) => {
    await signInWithServiceSession(session, origin, "user@ivra.example");
    await openConsole(session);
    await waitFor("the refusal", () => text(session).then((t) => t.includes("Admin access required.")));
    const sidebar = await session.execute("return !!document.querySelector('.admin-sidebar');");
    check(!sidebar, "no sidebar for a plain user");
    await saveScreenshot(session, join(artifacts, "admin-refused.png"));
  }),
};

await runCase(cases);
