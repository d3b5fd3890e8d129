// Whole-program account cases: the real page in the real engine, against the
// maker's-service stand-in on the port this test build was made for, with
// the account item in a private Secret Service. Screenshots of the forms and
// the account page go to tests/e2e/artifacts/.
// Usage: node account_e2e.mjs CASE   (IVRA_PROGRAM names the program)
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS,
  check,
  clickButton,
  clickElement,
  findElement,
  programUnderTest,
  runCase,
  saveScreenshot,
  serviceControl,
  signInWithServiceSession,
  sleep,
  startProgram,
  startServiceOn,
  stopProgram,
  tempDir,
  typeText,
  waitFor,
  waitForShell,
} from "./harness.mjs";

const program = programUnderTest();

const artifacts = ARTIFACTS;
// The test build's service origin (CMakePresets.json).
const SERVICE_PORT = Number(process.env.IVRA_MAKER_SERVICE_PORT ?? 18791);
const SERVICE = `http://127.0.0.1:${SERVICE_PORT}`;

// ---- the service stand-in ----

let service = null;

async function startService() {
  service = await startServiceOn(SERVICE_PORT);
}

async function stopService() {
  if (!service) return;
  const child = service;
  service = null;
  const ended = new Promise((resolve) => child.on("exit", resolve));
  child.kill("SIGTERM");
  await ended;
}

const control = (method, path, body) => serviceControl(SERVICE, method, path, body);

const latestCode = async (target, purpose) => {
  const codes = await control("GET", `codes?target=${encodeURIComponent(target)}&purpose=${purpose}`);
  return codes.items[0]?.code ?? null;
};

// ---- the program ----

async function start(home) {
  const run = await startProgram(program, { home });
  await waitForShell(run.session);
  return run;
}

async function stop(run) {
  await sleep(500);
  await stopProgram(run);
  await sleep(500);
}

const element = findElement;
const click = clickElement;

const FIELD_BY_LABEL = `const [text] = arguments;
  const label = [...document.querySelectorAll('.auth-dialog label.auth-label')].find((l) => l.textContent === text);
  return label ? document.getElementById(label.htmlFor) : null;`;

const FIELD_HAS_FOCUS = `const [text] = arguments;
  const label = [...document.querySelectorAll('.auth-dialog label.auth-label')].find((l) => l.textContent === text);
  return !!label && document.activeElement === document.getElementById(label.htmlFor);`;

async function typeInto(session, label, text) {
  const id = await element(session, `the field "${label}"`, FIELD_BY_LABEL, [label]);
  // The dialog moves the focus in on its first frame; keys sent before that
  // would follow the focus to another field. The field is clicked into, as a
  // user does, and typed into once it holds the focus (a press on a button
  // that then turns disabled leaves the focus nowhere in the dialog).
  await click(session, id);
  await waitFor(`the focus in the field "${label}"`, () =>
    session.execute(FIELD_HAS_FOCUS, [label]),
  );
  await typeText(session, id, text);
}

async function dialogTitle(session) {
  return session.execute("const h = document.querySelector('.auth-dialog .auth-title'); return h ? h.textContent : null;");
}

async function waitForDialog(session, title) {
  await waitFor(`the dialog "${title}"`, async () => (await dialogTitle(session)) === title);
}

async function dialogMessage(session) {
  return session.execute("const m = document.querySelector('.auth-dialog .auth-message'); return m ? m.textContent : null;");
}

// The account button's first line: the user's name, or "Sign In".
async function accountButtonText(session) {
  return session.execute("const b = document.querySelector('.shell-account-main'); return b ? b.textContent : null;");
}

async function waitSignedIn(session, name) {
  await waitFor(`signed in as ${name}`, async () => {
    if (((await accountButtonText(session)) ?? "").includes(name)) return true;
    throw new Error(`the account button reads ${JSON.stringify(await accountButtonText(session))}, the dialog says ${JSON.stringify(await dialogMessage(session))}`);
  });
}

async function waitSignedOut(session) {
  await waitFor("signed out", async () => ((await accountButtonText(session)) ?? "").includes("Click to sign in"));
}

// The next start with that home is signed out; then everything stops.
async function restartsSignedOut(home) {
  const run = await start(home);
  await sleep(1500);
  await waitSignedOut(run.session);
  await stop(run);
  await stopService();
}

async function openSignIn(session) {
  await click(session, await element(session, "the sign-in button", "return document.querySelector('.shell-account-main');"));
  await waitForDialog(session, "Sign In");
}

async function signIn(session, identifier, password) {
  await openSignIn(session);
  await typeInto(session, "Email or Phone", identifier);
  await typeInto(session, "Password", password);
  await clickButton(session, "Sign In", ".auth-form");
}

async function openAccountPage(session) {
  await click(session, await element(session, "the account menu", "return document.querySelector('.shell-account-main');"));
  await click(session, await element(session, "the account row", "return document.querySelector('[data-row=account]');"));
  await waitFor("the account page", () => session.execute("return !!document.querySelector('[role=dialog][aria-label=Account]');"));
}

// Saves the web view's picture, checked to show more than a flat fill.
const shot = ({ session }, name) => saveScreenshot(session, join(artifacts, `account-${name}.png`), 17);

async function keychainItem(session) {
  const answer = await session.bridge("window.__IVRA__.invoke('load_auth_token', {})");
  check(answer.ok, `load_auth_token: ${JSON.stringify(answer)}`);
  return answer.value;
}

const cases = {
  // Twenty switches of account in a row, each a session saved where the page
  // keeps it and a reload that starts from it: the program stays up and ends
  // signed in as the last account.
  async switching_accounts_twenty_times() {
    const home = tempDir("ivra-account-home-");
    await startService();
    const run = await start(home);
    await waitSignedOut(run.session);
    const accounts = ["user@ivra.example", "staff@ivra.example"];
    for (let i = 0; i < 20; i++) await signInWithServiceSession(run.session, SERVICE, accounts[i % 2]);
    check((await keychainItem(run.session))?.cachedUser?.email === accounts[1], "the last account is the stored one");
    await waitFor("the boot overlay to finish", () => run.session.execute("return !document.querySelector('.ivra-boot-overlay');"));
    await shot(run, "after-twenty-switches");
    await stop(run);
    await stopService();
  },

  // Sign in through the dialog; the session survives a restart and runs on
  // the cached user while the service is down.
  async session_survives_restart() {
    const home = tempDir("ivra-account-home-");
    await startService();
    let run = await start(home);
    await waitSignedOut(run.session);
    await openSignIn(run.session);
    await shot(run, "form-login");
    await typeInto(run.session, "Email or Phone", "user@ivra.example");
    await typeInto(run.session, "Password", "User-pass-1");
    await clickButton(run.session, "Sign In", ".auth-form");
    await waitSignedIn(run.session, "Plain User");
    const item = await keychainItem(run.session);
    check(item && typeof item.token === "string" && item.cachedUser?.email === "user@ivra.example", "the Keychain item");
    check(
      (await run.session.execute("return JSON.stringify(localStorage).includes(arguments[0]);", [item.token])) === false,
      "the token is not in local storage",
    );
    await stop(run);

    run = await start(home);
    await waitSignedIn(run.session, "Plain User");
    await stop(run);

    await stopService();
    run = await start(home);
    await waitSignedIn(run.session, "Plain User");
    check((await keychainItem(run.session))?.token === item.token, "the stored session is kept while offline");
    await stop(run);
  },

  // One sign-out removes the stored session: the next start is signed out.
  async sign_out_then_restart() {
    const home = tempDir("ivra-account-home-");
    await startService();
    const run = await start(home);
    await signIn(run.session, "user@ivra.example", "User-pass-1");
    await waitSignedIn(run.session, "Plain User");
    await click(run.session, await element(run.session, "the account menu", "return document.querySelector('.shell-account-main');"));
    await click(run.session, await element(run.session, "the sign-out row", "return document.querySelector('[data-row=sign-out]');"));
    await waitSignedOut(run.session);
    check((await keychainItem(run.session)) === null, "sign-out removes the Keychain item");
    // The other forms a signed-out user reaches.
    await openSignIn(run.session);
    await clickButton(run.session, "Create one");
    await waitForDialog(run.session, "Create Account");
    await shot(run, "form-register");
    await clickButton(run.session, "Sign in", ".auth-footer");
    await clickButton(run.session, "Forgot password?");
    await waitForDialog(run.session, "Reset Password");
    await shot(run, "form-forgot");
    await stop(run);
    await restartsSignedOut(home);
  },

  // A stored session of a disabled account is refused at start: the dialog
  // opens with the account-disabled text and the item is gone.
  async disabled_account() {
    const home = tempDir("ivra-account-home-");
    await startService();
    let run = await start(home);
    const { token } = await control("POST", "sessions", { target: "disabled@ivra.example", expiresInSeconds: 3600 });
    const saved = await run.session.bridge(
      `window.__IVRA__.invoke('save_auth_token', { token: { token: ${JSON.stringify(token)}, expiresAt: Date.now() + 3600000, cachedUser: { id: 'x', displayName: 'Disabled' } } })`,
    );
    check(saved.ok, `saved: ${JSON.stringify(saved)}`);
    await stop(run);
    run = await start(home);
    await waitForDialog(run.session, "Sign In");
    await waitFor("the account-disabled text", async () => (await dialogMessage(run.session)) === "This account has been disabled.");
    await shot(run, "disabled");
    check((await keychainItem(run.session)) === null, "the refused session is removed");
    // Signing in as that account shows the service's own refusal.
    await typeInto(run.session, "Email or Phone", "disabled@ivra.example");
    await typeInto(run.session, "Password", "Disabled-pass-1");
    await clickButton(run.session, "Sign In", ".auth-form");
    await waitFor("the refusal", async () => ((await dialogMessage(run.session)) ?? "").startsWith("This account has been disabled"));
    await waitSignedOut(run.session);
    await stop(run);
    await stopService();
  },

  // An authenticator set up from the account page to its backup codes, used
  // for a password change and switched off with a backup code.
  async authenticator_setup() {
    const home = tempDir("ivra-account-home-");
    await startService();
    const run = await start(home);
    const { session } = run;
    await signIn(session, "user@ivra.example", "User-pass-1");
    await waitSignedIn(session, "Plain User");

    await openAccountPage(session);
    await shot(run, "page-level-zero");
    await clickButton(session, "Add Phone (China)");
    await waitForDialog(session, "Add Phone");
    await shot(run, "form-bind");
    await click(session, await element(session, "the close button", "return document.querySelector('[aria-label=\"Close auth modal\"]');"));
    await waitFor("the dialog closed", async () => (await dialogTitle(session)) === null);

    await clickButton(session, "Set up Authenticator");
    await waitForDialog(session, "Set Up Authenticator");
    await clickButton(session, "Send Code", ".auth-dialog");
    const code = await waitFor("the set-up code", async () => {
      const sent = await latestCode("user@ivra.example", "totp_bind");
      if (sent) return sent;
      throw new Error(`no code yet; the dialog says ${JSON.stringify(await dialogMessage(session))}`);
    });
    await typeInto(session, "Verification Code", code);
    await shot(run, "form-totp-1");
    await clickButton(session, "Continue", ".auth-form");
    await waitForDialog(session, "Scan with your authenticator app, then enter the 6-digit code.");
    const { secret, code: appCode } = await control("GET", "totp?target=user%40ivra.example");
    check(
      (await session.execute("return document.querySelector('.auth-secret').textContent;")) === secret,
      "the manual key is the set-up secret",
    );
    await shot(run, "form-totp-2");
    await typeInto(session, "6-digit code", appCode);
    await clickButton(session, "Enable Authenticator", ".auth-form");
    await waitForDialog(session, "Save these one-time codes — you'll need them if you lose your phone.");
    const codes = await session.execute("return [...document.querySelectorAll('.auth-backup-codes li')].map((li) => li.textContent);");
    check(codes.length === 8 && codes.every((c) => /^[0-9A-F]{10}$/.test(c)), `backup codes: ${JSON.stringify(codes)}`);
    await shot(run, "form-totp-3");
    await clickButton(session, "Done", ".auth-form");
    await waitFor("the dialog closed", async () => (await dialogTitle(session)) === null);
    await waitFor("the authenticator shown as enabled", () =>
      session.execute("return document.body.textContent.includes('Disable Authenticator');"),
    );
    await shot(run, "page-authenticator");

    // A user with an authenticator changes the password with its code.
    await clickButton(session, "Change Password", ".account-panel");
    await waitForDialog(session, "Change Password");
    await shot(run, "form-change-password");
    await click(session, await element(session, "the close button", "return document.querySelector('[aria-label=\"Close auth modal\"]');"));

    // Switching it off with a backup code typed in lower case.
    await clickButton(session, "Disable Authenticator");
    const input = await element(session, "the switch-off field", "return document.querySelector('.account-inline-form input');");
    // The field shows backup codes in upper case.
    await typeText(session, input, codes[0].toLowerCase(), codes[0].toUpperCase());
    await clickButton(session, "Disable", ".account-inline-form");
    await waitFor("the authenticator switched off", () =>
      session.execute("return document.body.textContent.includes('Set up Authenticator');"),
    );
    await stop(run);
    await stopService();
  },

  // The forms of an account with a phone and an e-mail, and its account page.
  async staff_forms() {
    const home = tempDir("ivra-account-home-");
    await startService();
    const run = await start(home);
    const { session } = run;
    await signIn(session, "staff@ivra.example", "Staff-pass-1");
    await waitSignedIn(session, "IVRA Staff");
    await openAccountPage(session);
    await shot(run, "page-phone");
    for (const [button, title, name] of [
      ["Change Password", "Change Password", "form-change-password-phone"],
      ["Change Email", "Change Email", "form-change-email"],
      ["Change Phone number", "Change Phone", "form-change-phone"],
    ]) {
      await clickButton(session, button, ".account-panel");
      await waitForDialog(session, title);
      await shot(run, name);
      await click(session, await element(session, "the close button", "return document.querySelector('[aria-label=\"Close auth modal\"]');"));
      await waitFor("the dialog closed", async () => (await dialogTitle(session)) === null);
    }
    await stop(run);
    await stopService();
  },
  // A desktop without a keyring: sign-in works for this run, the notice says
  // in plain words that it cannot be remembered (no platform text), and the
  // next start is signed out.
  async no_keyring_signs_in_for_this_run() {
    const home = tempDir("ivra-account-home-");
    await startService();
    const run = await start(home);
    await signIn(run.session, "user@ivra.example", "User-pass-1");
    await waitSignedIn(run.session, "Plain User");
    const notice = await waitFor("the notice", () =>
      run.session.execute(
        "const t = document.querySelector('.toast-item.toast-warning'); return t ? [t.querySelector('.toast-title')?.textContent, t.querySelector('.toast-message')?.textContent] : null;",
      ),
    );
    check(notice[0] === "Sign-in not remembered", `the notice's title: ${JSON.stringify(notice)}`);
    check(/no keyring/.test(notice[1]) && !/freedesktop|Keychain|D-Bus|path/i.test(notice[1]), `the notice in plain words: ${JSON.stringify(notice)}`);
    const everything = await run.session.execute("return document.body.textContent;");
    check(!/freedesktop|Object does not exist/.test(everything), "no platform text on the page");
    check(!(await run.session.execute("return !!document.querySelector('.auth-dialog');")), "the dialog closed");
    await shot(run, "no-keyring-notice");
    await stop(run);
    await restartsSignedOut(home);
  },
};

await runCase(cases);
// A case that failed half-way leaves the stand-in running.
if (service) service.kill("SIGKILL");
