// The page's bridge and policy in Chromium, through skyvane-testhost.
// Run by browser.test.sh with SKYVANE_TESTHOST and SKYVANE_SOURCE_DIR set.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { spawnTesthost } from "./testhost.mjs";

const source = process.env.SKYVANE_SOURCE_DIR;
const hosts = [];
let browser;

async function startHost(...options) {
  const documents = mkdtempSync(join(tmpdir(), "skyvane-docs-"));
  const host = { ...(await spawnTesthost(["--documents", documents, ...options])), documents };
  hosts.push(host);
  return host;
}

function scriptHash(path) {
  const lf = readFileSync(path, "utf8").replace(/\r\n/g, "\n");
  return `'sha256-${createHash("sha256").update(lf, "utf8").digest("base64")}'`;
}

async function openPage(url) {
  const page = await browser.newPage();
  const failures = [];
  page.on("pageerror", (e) => failures.push(String(e)));
  await page.goto(url);
  return { page, failures };
}

before(async () => {
  browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), "skyvane-chromium-")), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  for (const h of hosts) {
    h.proc.removeAllListeners("exit");
    h.proc.kill();
    rmSync(h.documents, { recursive: true, force: true });
  }
});

test("the fixture page's own checks pass: version, unknown command, progress before the answer, policy", async () => {
  const host = await startHost("--fixture");
  const { page, failures } = await openPage(`${host.base}/index.html?token=${host.token}&progress=5`);
  await page.waitForSelector("#result[data-done]", { timeout: 20000 });
  const results = JSON.parse(await page.textContent("#result"));
  assert.deepEqual(results.version, { ok: true, value: "0.3.0" });
  assert.deepEqual(results.unknown, { ok: false, value: "Command no_such_command not found" });
  assert.deepEqual(results.progress.map((s) => s.kind), ["event", "event", "event", "event", "event", "event", "answer"]);
  assert.deepEqual(results.progress[0].payload, { step: "download", done: 0, total: 5 });
  assert.deepEqual(results.progress.at(-1).answer, { ok: true, value: { count: 5 } });
  assert.equal(results.fetch.ok, false);
  assert.equal(results.image, "blocked");
  assert.equal(results.crlfScript, true);
  assert.ok(results.violations.some((v) => v.directive === "connect-src" && v.uri.startsWith("http://127.0.0.1:9")));
  assert.ok(results.violations.some((v) => v.directive === "img-src"));
  assert.equal(results.passed, true);
  assert.deepEqual(failures, []);
  await page.close();
});

test("events of a call reach the page before its answer, also for many events and overlapping calls", async () => {
  const host = await startHost("--fixture");
  const { page } = await openPage(`${host.base}/index.html?token=${host.token}`);
  const order = await page.evaluate(async () => {
    const seen = [];
    await window.skyvane.listen("progress", (e) => seen.push(`e${e.payload.total}:${e.payload.done}`));
    const calls = [400, 50, 3].map((n) =>
      window.skyvane.invoke("test_progress", { count: n }).then((v) => seen.push(`a${v.count}`)));
    await Promise.all(calls);
    return seen;
  });
  for (const n of [400, 50, 3]) {
    const mine = order.filter((s) => s.startsWith(`e${n}:`) || s === `a${n}`);
    assert.equal(mine.length, n + 2, `call ${n}`);
    assert.equal(mine.at(-1), `a${n}`, `the answer of call ${n} came last`);
    assert.deepEqual(mine.slice(0, -1), Array.from({ length: n + 1 }, (_, i) => `e${n}:${i}`));
  }
  await page.close();
});

test("a long answer (fetched apart from the event stream) comes whole, after its call's events, beside other calls", async () => {
  const host = await startHost("--fixture");
  const { page } = await openPage(`${host.base}/index.html?token=${host.token}`);
  const { order, pad } = await page.evaluate(async () => {
    const seen = [];
    let pad = null;
    await window.skyvane.listen("progress", (e) => seen.push(`e${e.payload.total}:${e.payload.done}`));
    const long = window.skyvane.invoke("test_progress", { count: 30, pad: 300000 }).then((v) => {
      pad = v.pad;
      seen.push(`a${v.count}`);
    });
    const short = window.skyvane.invoke("test_progress", { count: 7 }).then((v) => seen.push(`a${v.count}`));
    await Promise.all([long, short]);
    const after = await window.skyvane.invoke("test_progress", { count: 2 });
    seen.push(`a${after.count}`);
    return { order: seen, pad };
  });
  assert.equal(pad, "x".repeat(300000));
  for (const n of [30, 7, 2]) {
    const mine = order.filter((s) => s.startsWith(`e${n}:`) || s === `a${n}`);
    assert.deepEqual(mine, [...Array.from({ length: n + 1 }, (_, i) => `e${n}:${i}`), `a${n}`], `call ${n}`);
  }
  await page.close();
});

test("invoke passes arguments and rejects with the shell's plain texts", async () => {
  const host = await startHost("--fixture");
  const { page } = await openPage(`${host.base}/index.html?token=${host.token}`);
  const outcome = await page.evaluate(async () => {
    const settle = (p) => p.then((v) => ({ ok: true, v }), (v) => ({ ok: false, v }));
    return {
      version: await settle(window.skyvane.invoke("app_version", {})),
      unknown: await settle(window.skyvane.invoke("connect_please")),
      badArg: await settle(window.skyvane.invoke("test_progress", { count: "three" })),
      missing: await settle(window.skyvane.invoke("test_progress")),
      frozen: Object.isFrozen(window.skyvane),
    };
  });
  assert.deepEqual(outcome.version, { ok: true, v: "0.3.0" });
  assert.deepEqual(outcome.unknown, { ok: false, v: "Command connect_please not found" });
  assert.deepEqual(outcome.badArg, {
    ok: false,
    v: 'invalid args `count` for command `test_progress`: invalid type: string "three", expected u64',
  });
  assert.deepEqual(outcome.missing, {
    ok: false,
    v: "invalid args `count` for command `test_progress`: command test_progress missing required key count",
  });
  assert.equal(outcome.frozen, true);
  await page.close();
});

test("the product's page is served with its policy and calls app_version", async () => {
  const host = await startHost();
  const response = await fetch(`${host.base}/index.html?token=${host.token}`);
  assert.equal(response.status, 200);
  assert.equal(response.headers.get("content-type"), "text/html; charset=utf-8");
  const hashes = ["help.js", "app.js", "chart.js"]
    .map((f) => join(source, "ui", f))
    .filter((f) => existsSync(f))
    .map(scriptHash);
  assert.equal(
    response.headers.get("content-security-policy"),
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self'; " +
      `script-src 'self' ${hashes.join(" ")}`,
  );
  const { page, failures } = await openPage(`${host.base}/index.html?token=${host.token}`);
  await page.waitForFunction(() => document.getElementById("app-version")?.textContent === "0.3.0", null,
    { timeout: 20000 });
  assert.deepEqual(failures, []);
  await page.screenshot({ path: join(process.env.SKYVANE_SCREENSHOT_DIR ?? tmpdir(), "testhost-page.png") });
  await page.close();
});

test("the policy carries the scripts' hashes over their LF form; a CRLF script is served as it is", async () => {
  const host = await startHost("--fixture");
  const headers = { "X-Skyvane-Token": host.token };
  const html = await fetch(`${host.base}/index.html`, { headers });
  const fixtureDir = join(source, "tests/ui/fixture");
  assert.ok(html.headers.get("content-security-policy").endsWith(
    `; script-src 'self' ${scriptHash(join(fixtureDir, "chart.js"))} ${scriptHash(join(fixtureDir, "fixture.js"))}`));
  const crlf = await (await fetch(`${host.base}/chart.js`, { headers })).text();
  assert.ok(crlf.includes("\r\n"));
  assert.equal(crlf, readFileSync(join(fixtureDir, "chart.js"), "utf8"));
  assert.notEqual(scriptHash(join(fixtureDir, "chart.js")),
    `'sha256-${createHash("sha256").update(crlf, "utf8").digest("base64")}'`);
  assert.match(await html.text(), /^<!DOCTYPE html>\s*<html lang="en">\s*<head><script src="\/\.skyvane\/bridge\.js"><\/script>/);
  const css = await fetch(`${host.base}/fixture.css`, { headers });
  assert.equal(css.headers.get("content-type"), "text/css; charset=utf-8");
  const js = await fetch(`${host.base}/fixture.js`, { headers });
  assert.equal(js.headers.get("content-type"), "text/javascript; charset=utf-8");
  assert.equal(await js.text(), readFileSync(join(source, "tests/ui/fixture/fixture.js"), "utf8"));
  assert.equal((await fetch(`${host.base}/missing.js`, { headers })).status, 404);
});

test("requests without the run's token are refused", async () => {
  const host = await startHost("--fixture", "--manual-clock");
  const wrong = "0".repeat(host.token.length);
  for (const path of ["/index.html", "/fixture.js", "/.skyvane/bridge.js", "/.skyvane/events", "/.skyvane/clock?ms=5",
    "/.skyvane/answer?channel=1&key=1"]) {
    assert.equal((await fetch(`${host.base}${path}`, { method: path.includes("clock") ? "POST" : "GET" })).status, 403, path);
    assert.equal((await fetch(`${host.base}${path}`, { headers: { "X-Skyvane-Token": wrong } })).status, 403, path);
  }
  const call = await fetch(`${host.base}/.skyvane/invoke?channel=1`, {
    method: "POST", body: JSON.stringify({ id: 1, cmd: "app_version" }),
  });
  assert.equal(call.status, 403);
  // Another host name (as after a DNS rebinding) is refused even with the token.
  const { request } = await import("node:http");
  const status = await new Promise((resolve, reject) => {
    const r = request({ host: "127.0.0.1", port: host.port, path: `/index.html?token=${host.token}`,
      headers: { Host: "attacker.example" } }, (res) => { res.resume(); resolve(res.statusCode); });
    r.on("error", reject);
    r.end();
  });
  assert.equal(status, 403);
});

test("with --manual-clock a request moves the simulated board's clock; without it there is no such request", async () => {
  const manual = await startHost("--fixture", "--manual-clock");
  const headers = { "X-Skyvane-Token": manual.token };
  assert.equal((await fetch(`${manual.base}/.skyvane/clock?ms=1500`, { method: "POST", headers })).status, 204);
  const steady = await startHost("--fixture");
  assert.equal((await fetch(`${steady.base}/.skyvane/clock?ms=1500`, { method: "POST",
    headers: { "X-Skyvane-Token": steady.token } })).status, 404);
});
