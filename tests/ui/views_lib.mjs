// What the view tests share: test hosts on loopback, Chromium, and a watcher inside the page that
// sees every command the page sends and every answer it gets (and can hold answers back).
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, chmodSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { spawnTesthost } from "./testhost.mjs";
export { untilJumperOut } from "./page_harness.mjs";

const hosts = [];
let browser;

// Starts skyvane-testhost with its own Documents folder and a stand-in for xdg-open that notes
// each folder it is asked to show in `opened.txt`.
// `options` is a list, or a function of the host's own temporary folder that gives one.
export async function startHost({ options = [], documents } = {}) {
  const work = mkdtempSync(join(tmpdir(), "skyvane-views-"));
  if (typeof options === "function") options = options(work);
  // The page asks the maker's site and the update feed at start: the test host keeps both on a
  // closed loopback port unless a test starts a site of its own.
  documents ??= join(work, "Documents");
  mkdirSync(documents, { recursive: true });
  const bin = join(work, "bin");
  mkdirSync(bin);
  const opened = join(work, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  const started = await spawnTesthost(["--documents", documents, ...options], {
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}` },
  });
  const { base, token } = started;
  const host = {
    ...started, work, documents, opened,
    url: `${base}/index.html?token=${token}`,
    post: (path) => fetch(`${base}${path}`, { method: "POST", headers: { "X-Skyvane-Token": token } }),
  };
  hosts.push(host);
  return host;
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
  stopSites();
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

// Connects to "sim", downloads its log on the Flights view and waits for its last flight.
export async function downloadSimLog(page) {
  await connectSim(page);
  await page.click("button.nav[data-view=flights]");
  await page.click("#btn-download");
  await waitText(page, "#fl-title", /^Flight 2, /);
}

// Connects to "sim" and answers the time (Date.now()) by which it was connected.
export async function connectSim(page) {
  await page.selectOption("#port", "sim");
  await page.click("#btn-connect");
  await page.waitForFunction(() => S.connected !== null && document.getElementById("t-state").textContent !== "",
    null, { timeout: 20000 });
  return Date.now();
}

const fixtures = join(process.env.SKYVANE_SOURCE_DIR ?? ".", "tests", "firmware", "fixtures");
const sites = [];

export function fixture(name) {
  return join(fixtures, name);
}

// The maker's key as the configuration holds it: Base64 of the whole minisign public-key file.
export function makerKey() {
  return readFileSync(fixture("maker.pub")).toString("base64");
}

// A loopback HTTPS firmware site (tests/firmware/https_server.py) with a throw-away authority;
// it publishes the given fixture images, each signed by the maker's test key.
export async function startFirmwareSite(images) {
  const dir = mkdtempSync(join(tmpdir(), "skyvane-site-"));
  execFileSync("bash", ["-c", [
    "set -e",
    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=Skyvane-test-CA -keyout ca.key -out ca.pem",
    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout server.key -out server.csr",
    "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf",
    "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out server.pem",
  ].join("; ")], { cwd: dir, stdio: "ignore" });
  mkdirSync(join(dir, "root", "zep"), { recursive: true });
  const proc = spawn("python3", [join(fixtures, "..", "https_server.py"), join(dir, "server.pem"), join(dir, "server.key"),
    join(dir, "root")], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    proc.on("exit", (code) => reject(new Error(`https_server.py ended with ${code}`)));
    proc.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /^port (\d+)$/m.exec(out);
      if (m) resolve(Number(m[1]));
    });
  });
  const base = `https://127.0.0.1:${port}`;
  const firmware = images.map(({ file, board, version, protocol = 2, published = "2024-05-01T10:00:00Z", notes = "" }) => {
    const bytes = readFileSync(fixture(file));
    writeFileSync(join(dir, "root", "zep", file), bytes);
    return { board, firmware: version, protocol, published, notes, url: `${base}/zep/${file}`, size: bytes.length,
      signature: readFileSync(fixture(`${file}.minisig`)).toString("base64") };
  });
  writeFileSync(join(dir, "root", "zep", "firmware.json"),
    JSON.stringify({ format: "tarnwick.zep.firmware", version: 1, firmware }));
  const site = { proc, dir, listUrl: `${base}/zep/firmware.json`, caFile: join(dir, "ca.pem") };
  sites.push(site);
  return site;
}

// The test host's options that point it at a site.
export function siteOptions(site) {
  return ["--firmware-site", site.listUrl, "--ca-file", site.caFile, "--public-key", makerKey()];
}

export function stopSites() {
  for (const s of sites) {
    s.proc.removeAllListeners("exit");
    s.proc.stdin.end();
    rmSync(s.dir, { recursive: true, force: true });
  }
}
