// Shared by the page's browser tests: skyvane-testhost with a fresh Documents folder, Debian's
// chromium through playwright-core, and a page that records its requests, policy violations and
// script errors. Run under a *.test.sh that keeps HOME, XDG_* and TMPDIR in a temporary folder.
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { spawnTesthost } from "./testhost.mjs";

export const source = process.env.SKYVANE_SOURCE_DIR;
export const screenshots = process.env.SKYVANE_SCREENSHOT_DIR ?? join(tmpdir(), "skyvane-screenshots");
mkdirSync(screenshots, { recursive: true });

const hosts = [];
let browser;

// Starts a test host; resolves with {proc, port, token, documents, base}.
export async function startHost(...options) {
  const documents = mkdtempSync(join(tmpdir(), "skyvane-docs-"));
  const host = { ...(await spawnTesthost(["--documents", documents, ...options])), documents };
  hosts.push(host);
  return host;
}

export async function launchBrowser() {
  browser ??= await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  return browser;
}

// Opens the product's page in a context of its own. Options: viewport, colorScheme, locale,
// timezoneId, hook (see hookBridge), init (a script run before the page's own, as a function or
// text), clock (true: the page runs on Playwright's fake clock, paused until the test runs it).
export async function openPage(host, options = {}) {
  const b = await launchBrowser();
  const context = await b.newContext({
    viewport: options.viewport ?? { width: 1280, height: 860 },
    colorScheme: options.colorScheme ?? "light",
    locale: options.locale ?? "en-US",
    timezoneId: options.timezoneId ?? "UTC",
  });
  const page = await context.newPage();
  const seen = { requests: [], errors: [], console: [] };
  page.on("request", (r) => seen.requests.push(r.url()));
  page.on("pageerror", (e) => seen.errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") seen.console.push(m.text()); });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__violations.push({ directive: e.effectiveDirective || e.violatedDirective, uri: e.blockedURI });
    });
  });
  if (options.hook) await page.addInitScript(hookBridge);
  if (options.clock) {
    // The page's clock stands still from the start; the test moves it. The clock runs from its
    // install until it is paused, and a busy machine may take seconds between the two: it is
    // paused a minute on, which it cannot have passed yet (no page is loaded, so nothing runs).
    await page.clock.install({ time: new Date("2026-05-01T12:00:00Z") });
    await page.clock.pauseAt(new Date("2026-05-01T12:01:00Z"));
  }
  if (options.init) await page.addInitScript(options.init);
  await page.goto(`${host.base}/index.html?token=${host.token}`);
  return { page, context, seen };
}

// Wraps the bridge as it is defined: window.__fake(command, args) may answer a call (a value, or a
// promise; undefined passes the call on to the back end), window.__calls records every call with
// the page's clock, and window.__emit(name, payload) delivers an event as the back end would.
// window.__held holds back the answers of the commands named in it (see holdAnswers).
function hookBridge() {
  const define = Object.defineProperty;
  const handlers = {};
  window.__calls = [];
  window.__fake = () => undefined;
  window.__emit = (name, payload) => { for (const h of handlers[name] || []) h({ event: name, payload }); };
  window.__held = {};
  Object.defineProperty = function (target, key, descriptor) {
    if (target === window && key === "skyvane" && descriptor && descriptor.value) {
      const real = descriptor.value;
      const invoke = (command, args) => {
        window.__calls.push({ command, args, t: Date.now() });
        const answer = window.__fake(command, args);
        const reply = answer === undefined ? real.invoke(command, args) : Promise.resolve(answer);
        const held = window.__held[command];
        if (!held) return reply;
        // A refusal held back is handled by the page once it is let go, not left unhandled now.
        reply.catch(() => {});
        // The back end answers at once; the page sees the answer when the test lets it go.
        return new Promise((resolve) => held.push({ args, go: () => resolve(reply) }));
      };
      const listen = (name, handler) => {
        (handlers[name] ||= []).push(handler);
        return real.listen(name, handler);
      };
      descriptor = { ...descriptor, value: Object.freeze({ invoke, listen }) };
      Object.defineProperty = define;
    }
    return define(target, key, descriptor);
  };
}

// From now on the answers to `command` wait until the test lets them go (letGo).
export async function holdAnswers(page, command) {
  await page.evaluate((c) => { window.__held[c] ??= []; }, command);
}

// Lets held answers to `command` reach the page, oldest first: all of them, or the first `count`;
// `stop` also ends the holding. Resolves with the arguments of the calls let go.
export async function letGo(page, command, { count = Infinity, stop = false } = {}) {
  return page.evaluate(([c, n, end]) => {
    const held = window.__held[c] || [];
    const going = held.splice(0, n === null ? held.length : n);
    if (end) delete window.__held[c];
    for (const h of going) h.go();
    return going.map((h) => h.args);
  }, [command, Number.isFinite(count) ? count : null, stop]);
}

// How many answers to `command` are held back now.
export async function heldAnswers(page, command) {
  return page.evaluate((c) => (window.__held[c] || []).length, command);
}

// The page's state as a plain copy (a Map becomes a list of entries); with `pick`, the value that
// pick(S) gives. Specs look at S only through here and untilState, never write it.
export async function pageState(page, pick = (S) => S) {
  return page.evaluate(`JSON.parse(JSON.stringify((${pick})(S), (k, v) => (v instanceof Map ? [...v] : v)) ?? "null")`);
}

// Resolves once test(S, arg) holds in the page.
export async function untilState(page, test, arg = null, timeout = 30000) {
  // A function, not a text: the page's policy refuses to evaluate texts as script.
  await page.waitForFunction(new Function("arg", `return (${test})(S, arg);`), arg, { timeout });
}

// Resolves once init has got past the first port listing (the Board view's port list is filled,
// or the help text is in place when the views are not there).
export async function pageReady(page) {
  await page.waitForFunction(() => document.getElementById("help-body")?.children.length > 0, null, { timeout: 20000 });
}

export async function shutdown() {
  await browser?.close();
  browser = undefined;
  for (const h of hosts.splice(0)) {
    h.proc.removeAllListeners("exit");
    h.proc.kill();
    rmSync(h.documents, { recursive: true, force: true });
  }
}

// The simulated board fits its ARM jumper from 20 s to 75 s of every 90 after it was first
// connected (at connectedAt or a little before), and refuses to download or erase meanwhile.
// Waits until the jumper is out with at least `spare` ms before it is fitted again.
export async function untilJumperOut(page, connectedAt, spare = 8000) {
  for (;;) {
    const phase = (Date.now() - connectedAt) % 90000;
    const clear = phase < 20000 - spare || phase >= 77000;
    if (clear && (await page.textContent("#t-jumper")) === "Out") return;
    await page.waitForTimeout(250);
  }
}
