// What the view tests share: test hosts on loopback, Chromium, and a watcher inside the page that
// sees every command the page sends and every answer it gets (and can hold answers back).
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const testhost = process.env.SKYVANE_TESTHOST;
const hosts = [];
let browser;

// Starts skyvane-testhost with its own Documents folder and a stand-in for xdg-open that notes
// each folder it is asked to show in `opened.txt`.
// `options` is a list, or a function of the host's own temporary folder that gives one.
export async function startHost({ options = [], documents } = {}) {
  const work = mkdtempSync(join(tmpdir(), "skyvane-views-"));
  if (typeof options === "function") options = options(work);
  documents ??= join(work, "Documents");
  mkdirSync(documents, { recursive: true });
  const bin = join(work, "bin");
  mkdirSync(bin);
  const opened = join(work, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  const proc = spawn(testhost, ["--documents", documents, ...options], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}` },
  });
  return new Promise((resolve, reject) => {
    let text = "";
    proc.on("exit", (code) => reject(new Error(`skyvane-testhost ended with ${code}`)));
    proc.stdout.on("data", (chunk) => {
      text += chunk;
      if (!text.includes("ready\n")) return;
      const port = Number(/^port (\d+)$/m.exec(text)[1]);
      const token = /^token ([0-9a-f]+)$/m.exec(text)[1];
      const base = `http://127.0.0.1:${port}`;
      const host = {
        proc, work, documents, opened, port, token, base,
        url: `${base}/index.html?token=${token}`,
        post: (path) => fetch(`${base}${path}`, { method: "POST", headers: { "X-Skyvane-Token": token } }),
      };
      hosts.push(host);
      resolve(host);
    });
  });
}

export async function launch() {
  browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), "skyvane-chromium-")), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    locale: "en-US",
    timezoneId: "UTC",
    viewport: { width: 1280, height: 860 },
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  return browser;
}

export async function shutdown() {
  await browser?.close();
  for (const h of hosts) {
    h.proc.removeAllListeners("exit");
    h.proc.kill();
    rmSync(h.work, { recursive: true, force: true });
  }
}

// Runs in the page before its own scripts: wraps the transport of the test host's bridge (fetch
// for calls, the event stream for answers) to count calls, and to hold answers when asked.
function watcher() {
  const commandOf = new Map();
  const heldIds = new Set();
  const holdNext = new Map();
  const stash = [];
  const calls = [];
  let liveInFlight = 0;
  let maxLive = 0;
  let source = null;
  const realFetch = window.fetch;
  window.fetch = function (url, init) {
    if (typeof url === "string" && url.startsWith("/.skyvane/invoke")) {
      const m = JSON.parse(init.body);
      commandOf.set(m.id, m.cmd);
      calls.push({ cmd: m.cmd, args: m.args });
      if ((holdNext.get(m.cmd) || 0) > 0) {
        holdNext.set(m.cmd, holdNext.get(m.cmd) - 1);
        heldIds.add(m.id);
      }
      if (m.cmd === "live") maxLive = Math.max(maxLive, ++liveInFlight);
    }
    return realFetch.apply(this, arguments);
  };
  const RealEventSource = window.EventSource;
  window.EventSource = function (url, options) {
    source = new RealEventSource(url, options);
    source.addEventListener("answer", (event) => {
      if (event.released) return;
      const m = JSON.parse(event.data);
      if (heldIds.has(m.id)) {
        heldIds.delete(m.id);
        event.stopImmediatePropagation();
        stash.push({ cmd: commandOf.get(m.id), data: event.data });
        return;
      }
      if (commandOf.get(m.id) === "live") liveInFlight -= 1;
    });
    return source;
  };
  const texts = {};
  window.__watch = {
    calls,
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
    maxLive: () => maxLive,
    holdNext: (cmd) => holdNext.set(cmd, (holdNext.get(cmd) || 0) + 1),
    held: (cmd) => stash.filter((s) => s.cmd === cmd).length,
    release: (cmd) => {
      for (let i = 0; i < stash.length;) {
        if (stash[i].cmd !== cmd) { i += 1; continue; }
        const event = new MessageEvent("answer", { data: stash[i].data });
        event.released = true;
        stash.splice(i, 1);
        source.dispatchEvent(event);
      }
    },
    // Notes every text an element shows from now on.
    record: (id) => {
      const node = document.getElementById(id);
      const seen = (texts[id] = [node.textContent]);
      new MutationObserver(() => {
        if (seen[seen.length - 1] !== node.textContent) seen.push(node.textContent);
      }).observe(node, { childList: true, characterData: true, subtree: true });
    },
    texts: (id) => texts[id] || [],
  };
}

export async function openPage(host) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(watcher);
  await page.goto(host.url);
  await page.waitForFunction(() => document.getElementById("port").options.length > 0, null, { timeout: 20000 });
  return { page, errors };
}

export const text = (page, selector) => page.textContent(selector);

export async function waitText(page, selector, expected, timeout = 20000) {
  await page.waitForFunction(([s, e]) => {
    const node = document.querySelector(s);
    if (!node) return false;
    return e instanceof RegExp ? e.test(node.textContent) : node.textContent === e;
  }, [selector, expected], { timeout });
}

export async function connectSim(page) {
  await page.selectOption("#port", "sim");
  await page.click("#btn-connect");
  await page.waitForFunction(() => S.connected !== null && document.getElementById("t-state").textContent !== "",
    null, { timeout: 20000 });
}
