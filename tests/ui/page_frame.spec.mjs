// The page's frame in Chromium against skyvane-testhost: the files it loads, the helpers on tables
// of cases, the chart drawing, the error box and the update box, and screenshots of the frame.
// Run by page_frame.test.sh.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startHost, openPage, pageReady, shutdown, source, screenshots } from "./page_harness.mjs";

after(shutdown);

const PAGE_FILES = ["/index.html", "/styles.css", "/skyvane.css", "/logo.png", "/chart.js", "/help.js", "/app.js"];

test("the page loads its seven files and nothing else, with no policy violation or script error", async () => {
  const host = await startHost();
  const { page, context, seen } = await openPage(host);
  await pageReady(page);
  await page.waitForFunction(() => document.getElementById("app-version").textContent === "0.3.0");
  const pagePaths = () => new Set(seen.requests.map((url) => new URL(url))
    .filter((u) => !u.pathname.startsWith("/.skyvane/")).map((u) => u.pathname));
  // Every file asked for (a busy machine may take a while), then a moment for anything else.
  for (let i = 0; i < 400 && !PAGE_FILES.every((f) => pagePaths().has(f)); i += 1) await page.waitForTimeout(50);
  await page.waitForTimeout(500);
  const paths = pagePaths();
  assert.deepEqual([...paths].sort(), [...PAGE_FILES].sort());
  for (const url of seen.requests) assert.equal(new URL(url).origin, host.base, url);
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(seen.errors, []);
  assert.deepEqual(seen.console, []);

  const frame = await page.evaluate(() => ({
    title: document.title,
    lang: document.documentElement.lang,
    icon: document.querySelector("link[rel=icon]").getAttribute("href"),
    sheets: [...document.querySelectorAll("link[rel=stylesheet]")].map((l) => l.getAttribute("href")),
    scripts: [...document.querySelectorAll("body > script")].map((s) => s.getAttribute("src")),
    nav: [...document.querySelectorAll("nav.side button.nav")].map((b) => [b.dataset.view, b.textContent,
      b.classList.contains("active")]),
    views: [...document.querySelectorAll("main > section.view")].map((v) => [v.id, v.hidden]),
    error: [document.getElementById("error").hidden, document.getElementById("error").className],
    brand: document.querySelector(".brand span").innerHTML,
    logo: [document.querySelector(".brand img").naturalWidth, document.querySelector(".brand img").alt],
    board: document.getElementById("side-board-text").textContent,
    updateHidden: document.getElementById("update-box").hidden,
    version: document.querySelector(".side-foot").textContent,
    helpAnchors: [...document.querySelectorAll("#help-body h2")].map((h) => h.id),
    helpForbidden: document.querySelectorAll("#help-body script, #help-body style, #help-body a, #help-body img, " +
      "#help-body [style]").length,
    states: [...document.querySelectorAll("#help-body table")][0].querySelectorAll("tr").values().map((row) =>
      [...row.cells].slice(0, 2).map((c) => c.textContent).join(" ")).toArray(),
  }));
  assert.equal(frame.title, "Skyvane");
  assert.equal(frame.lang, "en");
  assert.equal(frame.icon, "logo.png");
  assert.deepEqual(frame.sheets, ["styles.css", "skyvane.css"]);
  assert.deepEqual(frame.scripts, ["chart.js", "help.js", "app.js"]);
  assert.deepEqual(frame.nav, [["board", "Board", true], ["flights", "Flights", false], ["firmware", "Firmware", false],
    ["help", "Help", false]]);
  assert.deepEqual(frame.views, [["view-board", false], ["view-flights", true], ["view-firmware", true],
    ["view-help", true]]);
  assert.deepEqual(frame.error, [true, "error"]);
  assert.equal(frame.brand, "Sky<em>vane</em>");
  assert.deepEqual(frame.logo, [96, "Tarnwick"]);
  assert.equal(frame.board, "No board connected");
  assert.equal(frame.updateHidden, true);
  assert.equal(frame.version, "v0.3.0");
  assert.deepEqual(frame.helpAnchors, ["help-connect", "help-states", "help-criterion", "help-calibration", "help-spin",
    "help-log", "help-firmware", "help-safety"]);
  assert.equal(frame.helpForbidden, 0);
  assert.deepEqual(frame.states, ["State Light", "Safe blue", "Qualifying green", "Armed green", "Firing red", "Locked out blue", "Fault red"]);
  await context.close();
});

test("the document carries no inline script, no handler attribute and no style attribute", () => {
  const html = readFileSync(join(source, "ui/index.html"), "utf8");
  const help = readFileSync(join(source, "ui/help.js"), "utf8");
  for (const [name, text] of [["index.html", html], ["help.js", help]]) {
    assert.doesNotMatch(text, /<script(?![^>]*\ssrc=)[^>]*>/i, name);
    assert.doesNotMatch(text, /<[^>]*\son[a-z]+\s*=/i, name);
    assert.doesNotMatch(text, /<[^>]*\sstyle\s*=/i, name);
    assert.doesNotMatch(text, /Documents\\/, `${name} spells a path with backslashes`);
  }
  assert.ok(readFileSync(join(source, "ui/chart.js"), "latin1").includes("\r\n"), "chart.js keeps its CRLF line ends");
  const png = readFileSync(join(source, "ui/logo.png"));
  assert.equal(png.readUInt32BE(16), 96);
  assert.equal(png.readUInt32BE(20), 96);
  assert.equal(png[25], 6, "colour type RGBA");
});

async function framePage(options = {}) {
  const host = await startHost();
  const opened = await openPage(host, { hook: true, ...options });
  await pageReady(opened.page);
  return opened;
}

test("num, clock, versionOrder and lostBoard on tables of cases", async () => {
  const { page, context, seen } = await framePage();
  const results = await page.evaluate(() => {
    const nums = [
      [null, 2, "–"], [undefined, 2, "–"], [NaN, 1, "–"], [Infinity, 0, "–"], [-Infinity, 3, "–"], ["3", 1, "–"],
      [2.5, 0, "3"], [-2.5, 0, "-3"], [1.005, 2, "1.00"], [0.125, 2, "0.13"], [-0.125, 2, "-0.13"],
      [3, 2, "3.00"], [1234.5678, 1, "1234.6"], [0, 3, "0.000"], [12.04, 0, "12"], [0.05, 1, "0.1"],
    ].map(([v, d, want]) => ({ got: num(v, d), want, what: `num(${v}, ${d})` }));
    const clocks = [
      [83.4, "1:23.4"], [65, "1:05.0"], [7.25, "7.3 s"], [59.96, "1:00.0"], [59.94, "59.9 s"], [-5, "\u22125.0 s"],
      [-83.4, "\u22121:23.4"], [0, "0.0 s"], [600, "10:00.0"], [3725.55, "62:05.6"], [null, "–"], [undefined, "–"],
      [NaN, "–"], [Infinity, "–"],
    ].map(([v, want]) => ({ got: clock(v), want, what: `clock(${v})` }));
    const v = (major, minor, patch) => ({ major, minor, patch });
    const orders = [
      [v(0, 3, 0), v(0, 3, 0), 0], [v(0, 2, 9), v(0, 3, 0), -1], [v(1, 0, 0), v(0, 9, 9), 1],
      [v(0, 3, 1), v(0, 3, 0), 1], [v(0, 3, 0), v(0, 3, 10), -1], [v(2, 0, 0), v(10, 0, 0), -1],
    ].map(([a, b, want]) => ({ got: Math.sign(versionOrder(a, b)), want, what: `${versionText(a)} vs ${versionText(b)}` }));
    const lost = [
      ["The board did not answer when asked what it is.", true],
      ["The board did not answer", true],
      ["No board is connected.", true],
      ["Could not save: No board is connected here", true],
      ["Something failed. The board did not answer a DUMP.", false],
      ["the board did not answer", false],
      ["Take the ARM jumper out first.", false],
      ["", false],
    ].map(([text, want]) => ({ got: lostBoard(text), want, what: `lostBoard(${text})` }));
    return [...nums, ...clocks, ...orders, ...lost];
  });
  for (const r of results) assert.deepEqual(r.got, r.want, r.what);
  assert.deepEqual(seen.errors, []);
  await context.close();
});

test("when shows UTC texts in the computer's time zone and returns other texts unchanged", async () => {
  const cases = ["2026-11-18T19:05:07Z", "2024-05-01T00:30:45Z", "yesterday", "", "2026-13-45T99:99:99Z",
    "2026-11-18 19:05:07", "2026-11-18T19:05:07+01:00"];
  const expected = {
    UTC: ["Nov 18, 2026, 07:05 PM", "May 1, 2024, 12:30 AM"],
    "Europe/Berlin": ["Nov 18, 2026, 08:05 PM", "May 1, 2024, 02:30 AM"],
    "America/Denver": ["Nov 18, 2026, 12:05 PM", "Apr 30, 2024, 06:30 PM"],
  };
  for (const [zone, dates] of Object.entries(expected)) {
    const { page, context } = await framePage({ timezoneId: zone });
    const got = await page.evaluate((texts) => texts.map((t) => when(t)), cases);
    assert.deepEqual(got.slice(0, 2).map((t) => t.replace(/\u202f/g, " ")), dates, zone);
    assert.deepEqual(got.slice(2), cases.slice(2), zone);
    assert.equal(await page.evaluate(() => when(null)), null);
    await context.close();
  }
  const { page, context } = await framePage({ locale: "de-DE", timezoneId: "UTC" });
  assert.equal(await page.evaluate(() => when("2026-11-18T19:05:07Z")), "18. Nov. 2026, 19:05");
  assert.equal(await page.evaluate(() => grouped(262144)), "262.144");
  await context.close();
});

test("offerFor, toInstall and the Install button follow the board, the boot drives and the chosen file", async () => {
  const { page, context } = await framePage();
  const results = await page.evaluate(() => {
    // The buttons updateButtons sets, made here when the views do not have them.
    for (const id of ["btn-download", "btn-erase", "btn-connect", "btn-pick", "btn-site", "btn-install", "btn-cal",
      "btn-cal-save"]) {
      if (!document.getElementById(id)) document.body.append(el("button", { id, hidden: true }));
    }
    const image = (rev) => ({ firmware: { hardware_rev: rev, version: { major: 0, minor: 4, patch: 0 }, protocol: 2 },
      size: 1000 });
    const offer = (board) => ({ board, image: image(board), folder: "", published: "", notes: "" });
    const board = (rev) => ({ port: "sim", ident: { serial: "1", firmware: { hardware_rev: rev,
      version: { major: 0, minor: 3, patch: 0 }, protocol: 2 } }, note: "", calibration: null });
    const out = [];
    const look = (what) => {
      updateButtons();
      const o = offerFor();
      const t = toInstall();
      out.push({ what, offer: o && o.board, install: t && (t.path || t.board),
        disabled: ["btn-download", "btn-erase", "btn-connect", "btn-pick", "btn-site", "btn-install"]
          .filter((id) => document.getElementById(id).disabled) });
    };
    const keep = { site: S.site, connected: S.connected, bootloader: S.bootloader, firmware: S.firmware };
    S.site = null; S.connected = null; S.bootloader = []; S.firmware = null; S.busy = false; S.siteAsking = false;
    look("nothing known");
    S.site = { from_site: true, offers: [offer("Z")], problem: null };
    look("no board, one offer, no boot drive");
    S.bootloader = ["sim:"];
    look("no board, one offer, a boot drive");
    S.site.offers = [offer("A"), offer("B")];
    look("no board, two offers");
    S.connected = board("B");
    look("board B, offers A and B");
    S.site.offers = [offer("b")];
    look("board B, offer b");
    S.firmware = { path: "/tmp/mine.uf2", name: "mine.uf2", image: image("C") };
    look("board B, a file for C");
    S.firmware.image = image("B");
    look("board B, a file for B");
    S.busy = true;
    look("a job runs");
    out.push({ what: "calibration waits for the job", cal: [document.getElementById("btn-cal").disabled,
      document.getElementById("btn-cal-save").disabled] });
    S.busy = false; S.siteAsking = true;
    look("a site query in flight");
    Object.assign(S, keep, { siteAsking: false });
    return out;
  });
  const byWhat = Object.fromEntries(results.map((r) => [r.what, r]));
  const expect = (what, offer, install, disabled) =>
    assert.deepEqual({ offer: byWhat[what].offer, install: byWhat[what].install, disabled: byWhat[what].disabled },
      { offer, install, disabled }, what);
  expect("nothing known", null, null, ["btn-download", "btn-erase", "btn-install"]);
  expect("no board, one offer, no boot drive", "Z", "Z", ["btn-download", "btn-erase", "btn-install"]);
  expect("no board, one offer, a boot drive", "Z", "Z", ["btn-download", "btn-erase"]);
  expect("no board, two offers", null, null, ["btn-download", "btn-erase", "btn-install"]);
  expect("board B, offers A and B", "B", "B", []);
  expect("board B, offer b", null, null, ["btn-install"]);
  expect("board B, a file for C", null, "/tmp/mine.uf2", ["btn-install"]);
  expect("board B, a file for B", null, "/tmp/mine.uf2", []);
  expect("a job runs", null, "/tmp/mine.uf2",
    ["btn-download", "btn-erase", "btn-connect", "btn-pick", "btn-site", "btn-install"]);
  expect("a site query in flight", null, "/tmp/mine.uf2", ["btn-site"]);
  assert.deepEqual(byWhat["calibration waits for the job"].cal, [true, true]);
  await context.close();
});

test("el and svg put texts in as text and set only the attributes the page uses", async () => {
  const { page, context } = await framePage();
  const r = await page.evaluate(() => {
    const tries = (f) => { try { f(); return "made"; } catch (e) { return String(e.message); } };
    const node = el("div", { class: "tile warn", text: "<b>bold</b> & <img src=x>", title: "<i>t</i>",
      hidden: false, "data-view": "board", disabled: true, id: null, "aria-label": "x" }, "<i>child</i>", null,
      el("span", { text: "inner" }), 5);
    const shape = svg("rect", { class: "g-track", x: 26, width: 0 }, "<b>no</b>");
    return {
      html: node.outerHTML,
      children: node.children.length,
      svg: [shape.namespaceURI, shape.getAttribute("width"), shape.textContent, shape.children.length],
      handler: tries(() => el("button", { onclick: "alert(1)" })),
      upper: tries(() => el("button", { ONCLICK: "alert(1)" })),
      style: tries(() => el("div", { style: "color: red" })),
      script: tries(() => el("a", { href: "javascript:alert(1)" })),
      link: tries(() => el("a", { class: "help-link", href: "#help-calibration", text: "?" })),
      svgHandler: tries(() => svg("svg", { onload: "alert(1)" })),
      svgLink: tries(() => svg("a", { href: "https://example.com/" })),
    };
  });
  assert.equal(r.html, '<div class="tile warn" title="&lt;i&gt;t&lt;/i&gt;" data-view="board" disabled="" aria-label="x">' +
    "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;img src=x&gt;&lt;i&gt;child&lt;/i&gt;<span>inner</span>5</div>");
  assert.equal(r.children, 1);
  assert.deepEqual(r.svg, ["http://www.w3.org/2000/svg", "0", "<b>no</b>", 0]);
  assert.match(r.handler, /onclick is not one the page sets/);
  assert.match(r.upper, /ONCLICK is not one the page sets/);
  assert.match(r.style, /style is not one the page sets/);
  assert.match(r.script, /href is not one the page sets/);
  assert.equal(r.link, "made");
  assert.match(r.svgHandler, /onload is not one the page sets/);
  assert.match(r.svgLink, /href is not one the page sets/);
  await context.close();
});

test("the error box shows one text at a time, as text, and Help links open their topic", async () => {
  const { page, context } = await framePage();
  await page.evaluate(() => fail("<b>The board did not answer</b> first"));
  assert.equal(await page.textContent("#error"), "<b>The board did not answer</b> first");
  assert.equal(await page.isVisible("#error"), true);
  await page.evaluate(() => fail("second"));
  assert.equal(await page.textContent("#error"), "second");
  await page.evaluate(() => showView("help"));
  assert.equal(await page.isVisible("#error"), true, "showView leaves the error box alone");
  await page.evaluate(() => clearError());
  assert.equal(await page.isVisible("#error"), false);

  // A help link anywhere opens Help at its topic; a missing topic only opens Help.
  await page.evaluate(() => {
    showView("board");
    const head = el("h2", { id: "test-head" }, "Magnetic calibration",
      el("a", { class: "help-link", href: "#help-calibration", id: "test-link", title: "Why" }, "?"),
      el("a", { class: "help-link", href: "#help-nowhere", id: "test-missing" }, el("span", { text: "?" })));
    document.getElementById("view-board").append(head);
  });
  await page.click("#test-link");
  const afterLink = await page.evaluate(() => ({
    view: S.view, shown: document.getElementById("view-help").hidden === false, href: location.hash,
    top: document.getElementById("help-calibration").getBoundingClientRect().top,
    active: document.querySelector("button.nav.active").dataset.view,
  }));
  assert.deepEqual({ ...afterLink, top: undefined }, { view: "help", shown: true, href: "", top: undefined,
    active: "help" });
  assert.ok(afterLink.top >= 0 && afterLink.top < 40, `the topic is scrolled into view (top ${afterLink.top})`);
  await page.evaluate(() => { document.getElementById("view-help").scrollTop = 0; showView("board"); });
  await page.click("#test-missing span");
  assert.deepEqual(await page.evaluate(() => [S.view, location.hash, document.getElementById("view-help").scrollTop]),
    ["help", "", 0]);
  await context.close();
});

test("the update box: offered update, install refused during a job, failure text, download progress", async () => {
  const host = await startHost();
  const { page, context } = await openPage(host, {
    hook: true,
    init: () => {
      window.__fake = (command) => {
        if (command === "check_update") return { version: "0.4.0", current: "0.3.0", notes: "Faster." };
        if (command === "install_update") return Promise.reject("Could not reach the update server.");
        return undefined;
      };
    },
  });
  await pageReady(page);
  await page.waitForSelector("#update-box:not([hidden])");
  assert.equal(await page.textContent("#update-text"), "Skyvane 0.4.0 is available (this is 0.3.0).");
  await page.evaluate(() => { S.busy = true; });
  await page.click("#update-install");
  assert.equal(await page.textContent("#error"), "Wait for the board to finish first.");
  assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.command === "install_update").length), 0);
  await page.evaluate(() => { S.busy = false; clearError(); window.__emit("update-progress", 42); });
  assert.equal(await page.textContent("#update-install"), "Downloading… 42%");
  await page.click("#update-install");
  await page.waitForFunction(() => document.getElementById("update-text").textContent.startsWith("Could not"));
  assert.equal(await page.textContent("#update-text"), "Could not reach the update server.");
  assert.equal(await page.isEnabled("#update-install"), true);
  assert.equal(await page.isVisible("#error"), false, "Install and restart does not use the error box");
  await context.close();

  for (const answer of [null, "fail"]) {
    const quiet = await openPage(host, {
      hook: true,
      init: `window.__fake = (c) => c === "check_update" ? (${JSON.stringify(answer)} === "fail" ? ` +
        `Promise.reject("No network.") : null) : undefined;`,
    });
    await pageReady(quiet.page);
    await quiet.page.waitForFunction(() => window.__calls.some((c) => c.command === "check_update"));
    await quiet.page.waitForTimeout(200);
    assert.equal(await quiet.page.isVisible("#update-box"), false);
    assert.equal(await quiet.page.isVisible("#error"), false);
    await quiet.context.close();
  }
});

test("a failure in the first port listing is shown and stops start-up before the timers", async (t) => {
  const host = await startHost();
  const { page, context } = await openPage(host, {
    hook: true,
    clock: true,
    init: () => { window.__fake = (c) => (c === "ports" ? Promise.reject("task 7 panicked") : undefined); },
  });
  await pageReady(page);
  if (!(await page.evaluate(() => typeof refreshPorts === "function"))) {
    t.skip("the Board view is not there yet");
    await context.close();
    return;
  }
  await page.waitForSelector("#error:not([hidden])");
  assert.equal(await page.textContent("#error"), "task 7 panicked");
  await page.clock.runFor(10000);
  const calls = await page.evaluate(() => window.__calls.map((c) => c.command));
  assert.deepEqual(calls.filter((c) => c === "ports" || c === "published" || c === "live"), ["ports"]);
  await context.close();
});

async function screenshot(page, name) {
  await page.screenshot({ path: join(screenshots, `${name}.png`) });
}

test("the schemes follow the system at once; the widths switch the tiles and the logs column", async () => {
  const { page, context } = await framePage({ colorScheme: "dark" });
  const look = () => page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return {
      bg: root.getPropertyValue("--bg").trim(), red: root.getPropertyValue("--light-red").trim(),
      scheme: root.colorScheme, edge: getComputedStyle(document.querySelector("nav.side")).borderRightColor,
      body: getComputedStyle(document.body).backgroundColor,
    };
  });
  assert.deepEqual(await look(), { bg: "#0a1220", red: "#ef5b5b", scheme: "dark", edge: "rgb(44, 62, 96)",
    body: "rgb(10, 18, 32)" });
  await page.emulateMedia({ colorScheme: "light" });
  assert.deepEqual(await look(), { bg: "#f3f4f6", red: "#d93a3a", scheme: "light", edge: "rgba(0, 0, 0, 0)",
    body: "rgb(243, 244, 246)" });

  // The two width conditions, on the elements the views put there (made here when they are not).
  await page.evaluate(() => {
    if (!document.getElementById("live-tiles")) {
      document.getElementById("view-board").append(el("div", { id: "live-tiles", class: "tiles" },
        ...Array.from({ length: 6 }, () => el("div", { class: "tile" }))));
    }
    if (!document.querySelector(".flights-grid")) {
      document.getElementById("view-board").append(el("div", { class: "flights-grid", id: "test-grid" },
        el("div"), el("div")));
    }
  });
  const columns = () => page.evaluate(() => ({
    // A hidden grid reports its columns as written, a shown one as laid out.
    tiles: ((v) => Number((/^repeat\((\d+)/.exec(v) || [])[1]) || v.split(" ").length)(
      getComputedStyle(document.getElementById("live-tiles")).gridTemplateColumns),
    logs: getComputedStyle(document.querySelector(".flights-grid")).gridTemplateColumns.split(" ")[0],
  }));
  const sizes = [[1521, 6, "300px"], [1520, 3, "300px"], [1201, 3, "300px"], [1151, 3, "300px"], [1150, 3, "240px"],
    [1024, 3, "240px"]];
  for (const [width, tiles, logs] of sizes) {
    await page.setViewportSize({ width, height: 860 });
    await page.evaluate(() => { showView("board"); });
    if (await page.evaluate(() => !document.querySelector(".flights-grid").offsetParent)) {
      await page.evaluate(() => showView("flights"));
    }
    assert.deepEqual(await columns(), { tiles, logs }, `${width}px`);
  }
  await context.close();
});

test("screenshots of the frame and the Help view, light and dark, at 1280 x 860 and the breakpoints", async () => {
  for (const scheme of ["light", "dark"]) {
    const { page, context, seen } = await framePage({ colorScheme: scheme });
    for (const [width, height] of [[1280, 860], [1024, 680], [1150, 860], [1520, 860], [1600, 1000]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => showView("board"));
      await screenshot(page, `frame-board-${scheme}-${width}x${height}`);
      await page.evaluate(() => showView("help"));
      await screenshot(page, `frame-help-${scheme}-${width}x${height}`);
    }
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.evaluate(() => { fail("The board did not answer when asked for its status. Check the cable."); });
    await page.evaluate(() => { document.getElementById("help-criterion").scrollIntoView(); });
    await screenshot(page, `frame-help-criterion-error-${scheme}`);
    const sidebar = await page.evaluate(() => document.querySelector("nav.side").getBoundingClientRect().width);
    assert.equal(sidebar, 200);
    assert.deepEqual(seen.errors, []);
    await context.close();
  }
});

// A page on the fake clock whose bridge answers `ports` and `published` from the test, with a real
// connection summary and live reply of the simulated board to replay.
async function timedPage() {
  const host = await startHost();
  const opened = await openPage(host, {
    hook: true,
    clock: true,
    init: () => {
      window.__ports = { ports: [{ name: "sim", label: "Simulated board (no hardware needed)", likely: false }],
        bootloader: [], connected: null };
      window.__fake = (command) => {
        if (command === "ports") return window.__ports;
        if (command === "published") return { from_site: false, offers: [], problem: null };
        if (command === "check_update") return null;
        if (command === "live" && window.__live) return window.__live();
        return undefined;
      };
    },
  });
  const { page } = opened;
  await pageReady(page);
  await page.waitForFunction(() => window.__calls.some((c) => c.command === "ports"));
  const real = await page.evaluate(async () => {
    const summary = await window.skyvane.invoke("connect", { port: "sim" });
    const live = await window.skyvane.invoke("live");
    // Every call of tick, with the page's clock.
    window.__ticks = [];
    const realTick = tick;
    window.tick = () => { window.__ticks.push(Date.now()); return realTick(); };
    return { summary, live };
  });
  return { ...opened, ...real };
}

// Runs the page's clock for ms and says what was called meanwhile.
async function runFor(page, ms) {
  const from = await page.evaluate(() => [window.__calls.length, window.__ticks.length, Date.now()]);
  await page.clock.runFor(ms);
  await page.waitForTimeout(50);
  return page.evaluate(([calls, ticks, start]) => ({
    ports: window.__calls.slice(calls).filter((c) => c.command === "ports").map((c) => c.t - start),
    live: window.__calls.slice(calls).filter((c) => c.command === "live").map((c) => c.t - start),
    ticks: window.__ticks.slice(ticks).map((t) => t - start),
  }), from);
}

test("the timers: ports every 3 s with no board and no job, live every 250 ms, and every 100 ms while calibrating",
  async () => {
    const { page, context, summary, live } = await timedPage();
    const steps = (every, until) => Array.from({ length: until / every }, (_, i) => (i + 1) * every);
    // Line the page's clock up with its timers (they started together).
    await page.evaluate(() => { window.__start = Date.now(); });

    let seen = await runFor(page, 9000);
    assert.deepEqual(seen.ports, [3000, 6000, 9000]);
    assert.deepEqual(seen.live, [], "no board: no live poll");
    assert.deepEqual(seen.ticks, steps(250, 9000));

    await page.evaluate(() => { S.busy = true; });
    seen = await runFor(page, 6000);
    assert.deepEqual([seen.ports, seen.live], [[], []], "a job runs: no port listing");
    await page.evaluate(() => { S.busy = false; });

    await page.evaluate(([s, v]) => {
      window.__live = () => structuredClone(v);
      setConnected(s);
    }, [summary, live]);
    seen = await runFor(page, 2000);
    assert.deepEqual(seen.live, steps(250, 2000));
    assert.deepEqual(seen.ports, [], "a board is connected: no port listing");

    await page.evaluate(() => { S.busy = true; updateButtons(); });
    seen = await runFor(page, 1000);
    assert.deepEqual(seen.live, [], "no live poll while a job runs");
    await page.evaluate(() => { S.busy = false; updateButtons(); });

    // A calibration run: the back end's reply carries it, and the 100 ms timer joins in.
    await page.evaluate((v) => {
      window.__live = () => ({ ...structuredClone(v), calibrating: { readings: 3, wanted: 60,
        sides: [true, false, false, false, false, false],
        side_names: ["Nose", "Tail", "Left edge", "Right edge", "Back", "Front"], fit: null, ready: false,
        missing: "Turn the board so that each side points at the ground." } });
    }, live);
    await runFor(page, 500);
    assert.equal(await page.evaluate(() => S.calibrating), true);
    seen = await runFor(page, 1000);
    const hundreds = steps(100, 1000);
    for (const t of [...hundreds, ...steps(250, 1000)]) assert.ok(seen.ticks.includes(t), `a tick at ${t} ms`);
    assert.equal(seen.ticks.length, 14);
    assert.ok(seen.live.length >= 10, `about ten polls a second while calibrating (${seen.live})`);
    for (const t of hundreds) assert.ok(seen.live.includes(t), `a poll at ${t} ms`);

    // The run ends: back to four polls a second.
    await page.evaluate((v) => { window.__live = () => structuredClone(v); }, live);
    await runFor(page, 250);
    seen = await runFor(page, 1000);
    assert.deepEqual(seen.live, steps(250, 1000));
    await page.screenshot({ path: join(screenshots, "frame-board-connected-light-1280x860.png") });
    await context.close();
  });

test("lost-board texts show no board, list the ports again and show the text; other failures keep the board",
  async () => {
    const { page, context, summary, live } = await timedPage();
    await page.evaluate(([s, v]) => { window.__live = () => structuredClone(v); setConnected(s); }, [summary, live]);
    await runFor(page, 250);
    assert.equal(await page.textContent("#side-board-text"), "ZEP rev " + summary.ident.firmware.hardware_rev +
      ", firmware " + [summary.ident.firmware.version.major, summary.ident.firmware.version.minor,
      summary.ident.firmware.version.patch].join("."));

    // A failed poll that is not a lost-board text: the board stays, the text shows, polling goes on.
    await page.evaluate(() => { window.__live = () => Promise.reject("The board sent a line this program cannot read."); });
    let seen = await runFor(page, 500);
    assert.equal(seen.live.length, 2);
    assert.equal(await page.textContent("#error"), "The board sent a line this program cannot read.");
    assert.notEqual(await page.evaluate(() => S.connected), null);

    const cases = [
      "The board did not answer when asked for its status. Check the cable, then disconnect and connect again.",
      "No board is connected.",
      "task 12 panicked with message \"No board is connected\"",
    ];
    for (const text of cases) {
      await page.evaluate(([s, t]) => {
        setConnected(s);
        window.__live = () => Promise.reject(t);
      }, [summary, text]);
      seen = await runFor(page, 250);
      assert.deepEqual(seen.live, [250], text);
      assert.equal(await page.evaluate(() => S.connected), null, text);
      assert.equal(await page.textContent("#side-board-text"), "No board connected", text);
      assert.equal(await page.textContent("#error"), text);
      assert.equal(await page.isVisible("#error"), true);
      assert.ok(seen.ports.length >= 1, `the ports are listed again after "${text}"`);
    }

    // The same rule for a calibration command's failure.
    await page.evaluate(([s]) => { setConnected(s); window.__live = () => new Promise(() => {}); }, [summary]);
    await page.evaluate(() => {
      const real = window.__fake;
      window.__fake = (c, a) => c === "calibrate_start" ? Promise.reject("No board is connected.") : real(c, a);
    });
    await page.evaluate(() => calibrate("calibrate_start"));
    assert.equal(await page.evaluate(() => S.connected), null);
    assert.equal(await page.textContent("#error"), "No board is connected.");
    await context.close();
  });

test("bindings: progress routing, the resize and bearing waits, view entry, zoom, CSV export and Open folder",
  async () => {
    const { page, context } = await timedPage();
    await page.evaluate(() => {
      window.__seen = [];
      const record = (name) => { window[name] = (...args) => { window.__seen.push([name, ...args]); }; };
      for (const name of ["progressBar", "stepProgress", "drawLiveChart", "drawFlightCharts", "selectFlight"]) {
        record(name);
      }
      window.selectFlight = (...args) => { window.__seen.push(["selectFlight", ...args]); return Promise.resolve(); };
    });
    const seen = () => page.evaluate(() => window.__seen.splice(0));

    await page.evaluate(() => {
      window.__emit("progress", { step: "download", done: 1234, total: 262144 });
      window.__emit("progress", { step: "erase", done: 3, total: 64 });
      window.__emit("progress", { step: "copy", done: 1, total: 2 });
    });
    assert.deepEqual(await seen(), [
      ["progressBar", 1234, 262144, "Downloading: 1,234 of 262,144 records"],
      ["progressBar", 3, 64, "Erasing the board's log: block 3 of 64"],
      ["stepProgress", { step: "copy", done: 1, total: 2 }],
    ]);

    // A burst of resize events redraws once, 150 ms after the last.
    for (let i = 0; i < 5; i++) {
      await page.evaluate(() => window.dispatchEvent(new Event("resize")));
      await page.clock.runFor(50);
    }
    await page.clock.runFor(99);
    assert.deepEqual(await seen(), []);
    await page.clock.runFor(1);
    assert.deepEqual(await seen(), [["drawLiveChart"], ["drawFlightCharts"]]);

    // The bearing: 400 ms after the last keystroke, stored by flight and asked for again.
    await page.evaluate(() => { S.sel = { file: "2026-05-01.zeplog", index: 1 }; });
    const type = (text) => page.evaluate((t) => {
      const field = document.getElementById("fl-bearing");
      field.value = t;
      field.dispatchEvent(new Event("input"));
    }, text);
    await type("4");
    await page.clock.runFor(300);
    await type("45");
    await page.clock.runFor(399);
    assert.deepEqual(await seen(), []);
    await page.clock.runFor(1);
    assert.deepEqual(await seen(), [["selectFlight", "2026-05-01.zeplog", 1]]);
    assert.deepEqual(await page.evaluate(() => [...S.bearings]), [["2026-05-01.zeplog#1", 45]]);
    await type("");
    await page.clock.runFor(400);
    assert.deepEqual(await seen(), [["selectFlight", "2026-05-01.zeplog", 1]]);
    assert.deepEqual(await page.evaluate(() => [...S.bearings]), []);
    await page.evaluate(() => { S.sel = null; });
    await type("90");
    await page.clock.runFor(400);
    assert.deepEqual(await seen(), [], "with no flight chosen nothing happens");

    await page.evaluate(() => document.querySelector('#fl-zoom button[data-zoom="fire"]').click());
    assert.deepEqual([await page.evaluate(() => S.zoom), await seen()], ["fire", [["drawFlightCharts"]]]);

    // Each click on a view's button runs its entry action, also on the view already shown (a
    // click while the list is still being read shares that read).
    const logsCalls = () => page.evaluate(() => window.__calls.filter((c) => c.command === "logs").length);
    const before = await logsCalls();
    await page.click('button.nav[data-view="flights"]');
    await page.waitForFunction(() => document.getElementById("logs").getAttribute("aria-busy") === "false");
    await page.click('button.nav[data-view="flights"]');
    assert.equal(await logsCalls(), before + 2);

    // Export CSV: a path is noted, a cancelled dialog changes nothing, a failure goes to the error box.
    await page.evaluate(() => {
      S.sel = { file: "2026-05-01.zeplog", index: 0 };
      const answers = ["/home/pat/2026-05-01 flight 1.csv", null, Promise.reject("Could not save /x.csv: denied")];
      const real = window.__fake;
      window.__fake = (c, a) => c === "export_csv" ? answers.shift() : c === "open_folder" ?
        Promise.reject("Could not open it: no file manager") : real(c, a);
    });
    const csv = async () => {
      await page.evaluate(() => document.getElementById("btn-csv").click());
      await page.waitForTimeout(50);
      return page.evaluate(() => [document.getElementById("flights-note").textContent,
        document.getElementById("error").hidden ? null : document.getElementById("error").textContent]);
    };
    assert.deepEqual(await csv(), ["Saved /home/pat/2026-05-01 flight 1.csv", null]);
    assert.deepEqual(await csv(), ["Saved /home/pat/2026-05-01 flight 1.csv", null]);
    assert.deepEqual(await csv(), ["Saved /home/pat/2026-05-01 flight 1.csv", "Could not save /x.csv: denied"]);
    assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.command === "export_csv")
      .map((c) => c.args)), Array(3).fill({ file: "2026-05-01.zeplog", index: 0 }));
    await page.evaluate(() => document.getElementById("btn-folder").click());
    await page.waitForTimeout(50);
    assert.equal(await page.textContent("#error"), "Could not open it: no file manager");
    await context.close();
  });

test("a page loaded again while a board is connected shows it connected after the first port listing", async () => {
  const { page, context } = await framePage();
  await page.evaluate(() => window.skyvane.invoke("connect", { port: "sim" }));
  await page.reload();
  await page.waitForFunction(() => document.getElementById("side-board-text").textContent.startsWith("ZEP rev "),
    null, { timeout: 20000 });
  assert.equal(await page.evaluate(() => S.connected && S.connected.port), "sim");
  assert.equal(await page.isVisible("#board-live"), true);
  await context.close();
});

test("screenshots of every view with the simulated board, light and dark", async () => {
  for (const scheme of ["light", "dark"]) {
    const { page, context, seen } = await framePage({ colorScheme: scheme });
    await page.selectOption("#port", "sim");
    await page.click("#btn-connect");
    await page.waitForFunction(() => S.trail.length >= 3, null, { timeout: 20000 });
    await page.waitForTimeout(1100);
    for (const [width, height] of [[1280, 860], [1024, 680]]) {
      await page.setViewportSize({ width, height });
      await page.click('button.nav[data-view="board"]');
      await page.waitForTimeout(1100);
      await screenshot(page, `views-board-${scheme}-${width}x${height}`);
      await page.click('button.nav[data-view="flights"]');
      if (!(await page.evaluate(() => S.logs.length))) {
        await page.click("#btn-download");
        await page.waitForFunction(() => S.flight !== null && !S.busy, null, { timeout: 60000 });
      }
      await page.waitForTimeout(300);
      await screenshot(page, `views-flights-${scheme}-${width}x${height}`);
      await page.click('button.nav[data-view="firmware"]');
      await screenshot(page, `views-firmware-${scheme}-${width}x${height}`);
    }
    assert.deepEqual(seen.errors, []);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    await context.close();
  }
});

test("style rules the page relies on: hidden wins, empty notes take no room, hold fill, disabled primary, news dot",
  async () => {
    const { page, context } = await framePage();
    const r = await page.evaluate(() => {
      const look = (node, pseudo) => getComputedStyle(node, pseudo);
      const shown = document.getElementById("view-board");
      const probes = ["progress", "news", "warn confirm", "update-box"].map((cls) => {
        const node = el("div", { class: cls, hidden: true }, "x");
        shown.append(node);
        const display = look(node).display;
        node.remove();
        return [cls, display];
      });
      showView("flights");
      const note = document.getElementById("flights-note");
      note.textContent = "";
      const noteDisplay = look(note).display;
      showView("firmware");
      const notes = document.getElementById("fw-notes");
      notes.textContent = "";
      const notesDisplay = look(notes).display;
      showView("flights");
      const hold = document.getElementById("btn-erase-hold");
      document.getElementById("erase-confirm").hidden = false;
      const fillBefore = look(hold, "::before").width;
      hold.style.setProperty("--held", "50%");
      const fillHalf = parseFloat(look(hold, "::before").width) / hold.getBoundingClientRect().width;
      hold.style.setProperty("--held", "0%");
      document.getElementById("erase-confirm").hidden = true;
      const primary = el("button", { class: "primary", disabled: true }, "Install");
      shown.append(primary);
      const disabled = [look(primary).backgroundColor, look(primary).opacity, look(primary).cursor];
      primary.remove();
      const nav = document.getElementById("nav-firmware");
      const plain = [look(nav).backgroundColor, look(nav).padding, look(nav).borderTopWidth, look(nav).display];
      nav.classList.add("news");
      const news = [look(nav).backgroundColor, look(nav).padding, look(nav).borderTopWidth, look(nav).display];
      const dot = [look(nav, "::after").width, look(nav, "::after").backgroundColor, look(nav, "::after").borderRadius];
      nav.classList.remove("news");
      const small = el("button", { class: "small" }, "Show");
      shown.append(small);
      const smallSize = look(small).fontSize;
      small.remove();
      showView("board");
      return { probes, noteDisplay, notesDisplay, fillBefore, fillHalf, disabled, plain, news, dot, smallSize,
        bodySelect: look(document.body).userSelect, errorSelect: look(document.getElementById("error")).userSelect,
        errorMargin: look(document.getElementById("error")).margin };
    });
    assert.deepEqual(r.probes, [["progress", "none"], ["news", "none"], ["warn confirm", "none"],
      ["update-box", "none"]]);
    assert.equal(r.noteDisplay, "none");
    assert.equal(r.notesDisplay, "none");
    assert.equal(r.fillBefore, "0px");
    assert.ok(Math.abs(r.fillHalf - 0.5) < 0.02, `the hold fill follows --held (${r.fillHalf})`);
    assert.deepEqual(r.disabled, ["rgb(242, 85, 27)", "0.5", "not-allowed"]);
    assert.deepEqual(r.news, r.plain, "the news class changes nothing on the button but the dot");
    assert.deepEqual(r.dot, ["8px", "rgb(242, 85, 27)", "50%"]);
    assert.equal(r.smallSize, "12px");
    assert.equal(r.bodySelect, "none");
    assert.equal(r.errorSelect, "text");
    assert.equal(r.errorMargin, "14px 18px 0px");
    await context.close();
  });
