// The page's layout in Chromium against skyvane-testhost and the simulated board: long names and
// addresses wrap inside their cards at every width the page supports and no view scrolls
// sideways, and a button beside a card's title stands clear of what follows; the live and field
// tiles keep their values on one line; the gauge, the compass and the charts keep their labels
// and axes clear. Run by layout.test.sh.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { startHost, openPage, pageReady, shutdown, screenshots } from "./page_harness.mjs";

after(shutdown);

// Texts from the back end and the system with no place to break but where the page makes one.
const LONG = {
  port: "/dev/serial/by-id/usb-Tarnwick_ZEP_Flight_Computer_Rev_B_51A0B0A2C3D4E5F60718293A-if00",
  portLabel: "ZEP rev B (usb-Tarnwick_ZEP_Flight_Computer_Rev_B_51A0B0A2C3D4E5F60718293A_with_a_long_product_text)",
  drive: "/media/someone/RPI-RP2_with_a_volume_label_much_longer_than_any_drive_should_have",
  folder: "/home/someone/Documents/Tarnwick/ZEP/Firmware/zep_rev_b_firmware_kept_for_offline_installs_0_4_0",
  notes: "Fixes the calibration check. Details: https://tarnwick.example/zep/release_notes/zep_rev_b_firmware_0_4_0_calibration_and_bank_fixes.html",
  file: "zep_rev_b_firmware_0_4_0_built_for_the_club_launch_with_the_long_name.uf2",
  error: "Could not save /home/someone/Documents/a_folder_with_a_name_that_goes_on_and_on_without_a_single_space_in_it/flight.csv: Permission denied",
};
// A log name of 70 characters, as a damaged log lists it.
const LOG_NAME = "2026-11-18 190507 51A0B0A2_before_the_club_launch_on_the_north_.zeplog";
assert.equal(LOG_NAME.length, 70);

const WIDTHS = [[1024, 680], [1150, 860], [1201, 860], [1280, 860], [1521, 860], [1600, 1000]];

// The bridge answers ports, published and pick_firmware from the test (with the long texts),
// connects to the simulated board whatever port is chosen and shows it under the long port name.
function longTexts(long) {
  let passing = false;
  const real = (command, args) => {
    passing = true;
    try {
      return window.skyvane.invoke(command, args);
    } finally {
      passing = false;
    }
  };
  const image = { firmware: { hardware_rev: "B", version: { major: 0, minor: 4, patch: 0 }, protocol: 2 },
    size: 190000, blocks: 372, file_size: 190464 };
  window.__bootloader = [long.drive];
  window.__fake = (command, args) => {
    if (passing) return undefined;
    if (command === "ports") {
      return real("ports").then((reply) => ({ ...reply,
        ports: [{ name: long.port, label: long.portLabel, likely: true }, ...reply.ports],
        bootloader: reply.connected ? [] : window.__bootloader,
        connected: reply.connected && { ...reply.connected, port: long.port } }));
    }
    if (command === "connect") {
      return real("connect", { port: "sim" }).then((summary) => ({ ...summary, port: long.port }));
    }
    if (command === "published") {
      return { from_site: true, problem: null, offers: [{ board: "B", image, published: "2026-11-01T10:00:00Z",
        notes: long.notes, folder: long.folder }] };
    }
    if (command === "pick_firmware") return { path: `/tmp/${long.file}`, name: long.file, image };
    if (command === "check_update") return null;
    return undefined;
  };
}

// What sticks out in the shown view: the view or the document scrolling sideways, and every
// element or line of text that reaches past the card (or box) it stands in.
function overflows() {
  const found = [];
  const view = document.querySelector("section.view:not([hidden])");
  for (const [name, node] of [["view", view], ["document", document.documentElement], ["body", document.body]]) {
    if (node.scrollWidth > node.clientWidth) found.push(`${name} scrolls sideways by ${node.scrollWidth - node.clientWidth} px`);
  }
  const boxes = "nav.side, .card, .tile, .warn, .error, .news, .empty, .bar, .progress, #flights-note";
  const describe = (node) => {
    const el = node.nodeType === Node.TEXT_NODE ? node.parentElement : node;
    return `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ""}.${el.className?.baseVal ?? el.className} ` +
      `"${(node.textContent || "").trim().slice(0, 40)}"`;
  };
  for (const box of document.querySelectorAll(boxes)) {
    if (!box.getClientRects().length) continue;
    const edge = box.getBoundingClientRect();
    const walker = document.createTreeWalker(box, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    let worst = null;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      let rects;
      if (node.nodeType === Node.TEXT_NODE) {
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        rects = [...range.getClientRects()];
      } else {
        if (node.closest(".tip")) continue;
        rects = [node.getBoundingClientRect()];
      }
      for (const r of rects) {
        if (r.width === 0 && r.height === 0) continue;
        const past = Math.max(edge.left - r.left, r.right - edge.right);
        if (past > (worst?.past ?? 0.5)) worst = { node, past };
      }
    }
    if (worst) found.push(`${describe(worst.node)} reaches ${Math.round(worst.past)} px past ${describe(box).split(" ")[0]}`);
  }
  // A button beside a card's title stands clear of what follows the title.
  for (const head of document.querySelectorAll(".card-head")) {
    const button = head.querySelector(":scope > button");
    if (!button || !button.getClientRects().length) continue;
    let next = head.nextElementSibling;
    while (next && !next.getClientRects().length) next = next.nextElementSibling;
    if (!next) continue;
    const gap = next.getBoundingClientRect().top - button.getBoundingClientRect().bottom;
    if (gap < 6) found.push(`${describe(button)} is ${Math.round(gap)} px above ${describe(next)}`);
  }
  // A button's label stays on one line.
  for (const button of document.querySelectorAll("button")) {
    if (!button.getClientRects().length) continue;
    const look = getComputedStyle(button);
    const line = parseFloat(look.lineHeight) || parseFloat(look.fontSize) * 1.2;
    const inner = button.clientHeight - parseFloat(look.paddingTop) - parseFloat(look.paddingBottom);
    if (inner > line * 1.5) found.push(`${describe(button)} takes ${Math.round(inner / line)} lines`);
  }
  return [...new Set(found)];
}

async function checkViews(page, what, views) {
  const problems = [];
  for (const [width, height] of WIDTHS) {
    await page.setViewportSize({ width, height });
    for (const view of views) {
      await page.click(`button.nav[data-view=${view}]`);
      await page.waitForTimeout(200);
      for (const p of await page.evaluate(overflows)) problems.push(`${what}, ${view} at ${width} px: ${p}`);
      await page.screenshot({ path: join(screenshots, `layout-${what}-${view}-${width}.png`) });
    }
  }
  return problems;
}

test("long names, paths and addresses wrap inside their cards at every width; no view scrolls sideways", async () => {
  const tables = join(tmpdir(), "skyvane-layout-tables", "a_folder_with_a_name_that_goes_on_and_on_without_a_single_space");
  mkdirSync(tables, { recursive: true });
  const host = await startHost("--dialog", join(tables, "flight_2_of_the_log_downloaded_before_the_club_launch.csv"));
  const logs = join(host.documents, "Tarnwick", "ZEP", "Logs");
  mkdirSync(logs, { recursive: true });
  writeFileSync(join(logs, LOG_NAME), "not a log\n");
  const { page, context, seen } = await openPage(host, { hook: true, init: `(${longTexts})(${JSON.stringify(LONG)})` });
  await pageReady(page);
  await page.waitForFunction(() => document.getElementById("port").options.length > 1);

  // No board yet: one waits in its boot loader, the site offers firmware with long notes.
  await page.waitForFunction(() => S.site !== null);
  const problems = await checkViews(page, "waiting", ["board", "firmware", "flights"]);

  // Connected under the long port name; a downloaded flight, the damaged log, a table saved at a
  // long path, a chosen file with a long name, and a failure naming a long path.
  await page.evaluate(() => { window.__bootloader = []; });
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.click("button.nav[data-view=board]");
  await page.selectOption("#port", LONG.port);
  await page.click("#btn-connect");
  await page.waitForFunction(() => document.getElementById("t-state").textContent !== "", null, { timeout: 20000 });
  await page.click("button.nav[data-view=flights]");
  await page.click("#btn-download");
  await page.waitForFunction(() => /^Flight 2, /.test(document.getElementById("fl-title").textContent), null,
    { timeout: 60000 });
  await page.click("#btn-csv");
  await page.waitForFunction(() => document.getElementById("flights-note").textContent.startsWith("Saved "));
  problems.push(...await checkViews(page, "connected", ["board", "flights", "firmware", "help"]));
  await page.click("button.nav[data-view=firmware]");
  await page.click("#btn-pick");
  await page.waitForFunction(() => document.getElementById("fw-file").textContent.includes("long_name.uf2"));
  await page.evaluate((text) => fail(text), LONG.error);
  await page.click("button.nav[data-view=flights]");
  await page.click("#btn-erase");
  problems.push(...await checkViews(page, "chosen", ["firmware", "flights"]));

  assert.deepEqual(problems, []);
  assert.deepEqual(seen.errors, []);
  await context.close();
});

// The real simulated board behind the bridge, with members of its live replies replaced by the
// test's (window.__live: an object, or a function of the count of replies).
function liveOverride() {
  let passing = false;
  let count = 0;
  window.__live = {};
  window.__fake = (command) => {
    if (passing || command !== "live") return command === "check_update" ? null : undefined;
    passing = true;
    try {
      const reply = window.skyvane.invoke("live");
      const over = typeof window.__live === "function" ? window.__live(count++) : window.__live;
      return reply.then((v) => ({ ...v, ...over }));
    } finally {
      passing = false;
    }
  };
}

async function simPage(options = {}) {
  const host = await startHost();
  const opened = await openPage(host, { hook: true, init: `(${liveOverride})()`, ...options });
  await pageReady(opened.page);
  await opened.page.waitForFunction(() => document.getElementById("port").options.length > 0);
  await opened.page.selectOption("#port", "sim");
  await opened.page.click("#btn-connect");
  await opened.page.waitForFunction(() => document.getElementById("t-state").textContent !== "", null,
    { timeout: 20000 });
  return opened;
}

test("the live and field tiles keep each value on one line, with six live tiles to a row and with three", async () => {
  const { page, context } = await simPage();
  // The widest state and match texts, and field readings up to the sensor's reach.
  const labels = [["Locked out", "Not measured", [-430, -192, -148]], ["Qualifying", "Connected", [-2000, -2000, -2000]],
    ["Firing", "Open", [509, -40, -11]]];
  const problems = [];
  for (const [width, columns] of [[1521, 6], [1600, 6], [1520, 3], [1280, 3], [1201, 3], [1024, 3]]) {
    await page.setViewportSize({ width, height: 860 });
    for (const [state, match, field] of labels) {
      await page.evaluate(([state_label, match_text, field_mg]) => {
        window.__live = { state_label, match_text, light: "blue", field_mg };
      }, [state, match, field]);
      await page.waitForFunction(([s, m, f]) => document.getElementById("t-state").textContent === s &&
        document.getElementById("t-match").textContent === m &&
        document.getElementById("f-xyz").textContent === f.join(", "), [state, match, field]);
      const r = await page.evaluate(() => {
        const tiles = document.getElementById("live-tiles");
        const tops = [...tiles.querySelectorAll(".tile")].map((t) => Math.round(t.getBoundingClientRect().top));
        const lines = [...document.querySelectorAll("#live-tiles .v, .field-tiles .v")].map((v) => [v.textContent,
          Math.round(v.getBoundingClientRect().height / parseFloat(getComputedStyle(v).lineHeight))]);
        const view = document.getElementById("view-board");
        return { rows: new Set(tops).size, lines, wide: tiles.scrollWidth > tiles.clientWidth ||
          view.scrollWidth > view.clientWidth };
      });
      if (r.rows !== 6 / columns) problems.push(`${width} px: ${r.rows} rows of tiles`);
      for (const [text, n] of r.lines) if (n !== 1) problems.push(`${width} px: "${text}" on ${n} lines`);
      if (r.wide) problems.push(`${width} px: the tiles reach past the view with ${state}, ${match}`);
    }
  }
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.screenshot({ path: join(screenshots, "layout-live-tiles-1280.png") });
  assert.deepEqual(problems, []);
  await context.close();
});

// The back end's states: label, light and meaning.
const STATES = [
  ["Safe", "blue", "The jumper is out: the bank is disconnected and the output cannot fire."],
  ["Qualifying", "green", "The jumper is in. The board waits 2 s before it charges the bank."],
  ["Armed", "green", "The bank is charged or charging. The board fires when the rocket's long axis turns across the field."],
  ["Firing", "red", "The output is switched on for a quarter of a second."],
  ["Locked out", "blue", "The board has fired. It does nothing more until the jumper is taken out."],
  ["Fault", "red", "The board found a fault and will not charge or fire. Take the jumper out to clear it."],
];

// One live reply for each text a live tile can show: every state with its meaning, the jumper
// either way, the battery on USB and at its widest, the bank's four stages, the three match texts
// and the log's two forms, with numbers at their widest. The field reading stays the same.
function liveReplies() {
  const base = {
    status: { state: "safe", battery_mv: 8120, bank_mv: 0, match_mv: 0, jumper: false, field: [0, 4000, -6000],
      fault: "none", uptime_ms: 60000, log_used: 1200, log_capacity: 262144, log_ok: true, calibrated: true },
    state_label: "Safe", state_meaning: STATES[0][2], light: "blue", fault_text: "", battery_v: 8.12, bank_v: 0,
    match_v: 0, match_text: "Not measured", field_mg: [0, 244, -366], magnitude_mg: 440, axial: 0, angle_deg: 90,
    within_threshold: true, pad_ok: false, threshold: 0.22, dip_if_vertical_deg: 0, north_deg: 56, log_percent: 0.5,
    warnings: [], calibrating: null,
  };
  const changes = [
    ...STATES.map(([label, light, meaning]) => ({ state_label: label, light, state_meaning: meaning })),
    { status: { jumper: true } },
    { battery_v: 0.52 }, { battery_v: 18.48 },
    { bank_v: 12.48, match_v: 12.41, match_text: "Connected" }, { bank_v: 11.88, match_v: 0.2, match_text: "Open" },
    { bank_v: 5.5, status: { jumper: true } }, { bank_v: 5.5 },
    { log_percent: 100, status: { log_used: 262144 } }, { log_percent: 9.96, status: { log_used: 26110 } },
    { log_percent: 0, status: { log_used: 0, log_capacity: 0 } },
  ];
  return changes.map((c) => ({ ...base, ...c, status: { ...base.status, ...c.status } }));
}

test("the live tiles keep their boxes whatever the board shows: equal columns, each value on one line", async () => {
  const { page, context } = await simPage({ clock: true });
  const replies = liveReplies();
  const problems = [];
  for (const width of [1024, 1200, 1201, 1280, 1520, 1521, 1600, 1920]) {
    await page.setViewportSize({ width, height: 860 });
    const r = await page.evaluate((all) => all.map((v) => {
      renderLive(v);
      const tiles = [...document.querySelectorAll("#live-tiles > .tile")];
      const box = (n) => { const b = n.getBoundingClientRect(); return [b.x, b.y, b.width, b.height].map(Math.round).join(","); };
      return {
        shows: `${v.state_label}, ${document.getElementById("t-bank-s").textContent}, ${v.match_text}, ` +
          document.getElementById("t-log-s").textContent,
        boxes: [...tiles.map(box), box(document.getElementById("cal-card"))],
        widths: tiles.map((t) => t.getBoundingClientRect().width),
        // A value wider than its tile, or taking more than one line.
        cramped: [...document.querySelectorAll("#live-tiles .v")].filter((n) => n.scrollWidth > n.clientWidth ||
          n.getBoundingClientRect().height > 1.5 * parseFloat(getComputedStyle(n).lineHeight)).map((n) => n.textContent),
      };
    }), replies);
    const first = r[0];
    for (const { shows, boxes, widths, cramped } of r) {
      boxes.forEach((b, i) => {
        const name = i < 6 ? `tile ${i + 1}` : "the card below";
        if (b !== first.boxes[i]) problems.push(`${width} px, ${shows}: ${name} at ${b}, was ${first.boxes[i]}`);
      });
      if (Math.max(...widths) - Math.min(...widths) > 1) problems.push(`${width} px, ${shows}: widths ${widths.map(Math.round)}`);
      for (const text of cramped) problems.push(`${width} px, ${shows}: "${text}" does not fit its tile on one line`);
    }
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test("the gauge's needle stays clear of its band label, and the compass labels stand over the arrow", async () => {
  const { page, context } = await simPage();
  const r = await page.evaluate(() => {
    const gauge = [-0.2, 0, 0.1, 0.22].map((axial) => {
      drawGauge(axial, 0.22);
      const needle = document.querySelector("#gauge .g-needle").getBBox();
      const stroke = parseFloat(getComputedStyle(document.querySelector("#gauge .g-needle")).strokeWidth);
      const label = document.querySelector("#gauge .g-band-label").getBBox();
      return [axial, Math.round((needle.y - stroke / 2 - (label.y + label.height)) * 10) / 10];
    });
    // Bearings whose arrow runs through a label: straight up through "front (parts side)", a little
    // below the right through "+Y".
    const compass = [[90, "front (parts side)"], [80, "front (parts side)"], [-15, "+Y"]].map(([deg, text]) => {
      drawCompass(deg);
      const arrow = document.querySelector("#compass .c-arrow");
      const label = [...document.querySelectorAll("#compass .c-label")].find((t) => t.textContent === text);
      const box = label.getBBox();
      const [x1, y1, x2, y2] = ["x1", "y1", "x2", "y2"].map((k) => Number(arrow.getAttribute(k)));
      // The arrow's line crosses the label's box (so the case shows what it should).
      const crosses = [0, 0.25, 0.5, 0.75, 1].some((f) => {
        const x = x1 + (x2 - x1) * f, y = y1 + (y2 - y1) * f;
        return x >= box.x && x <= box.x + box.width && y >= box.y && y <= box.y + box.height;
      }) || (() => {
        for (let f = 0; f <= 1; f += 0.01) {
          const x = x1 + (x2 - x1) * f, y = y1 + (y2 - y1) * f;
          if (x >= box.x && x <= box.x + box.width && y >= box.y && y <= box.y + box.height) return true;
        }
        return false;
      })();
      const look = getComputedStyle(label);
      const ring = getComputedStyle(document.querySelector("#compass .c-ring")).fill;
      const after = [arrow, document.querySelector("#compass .c-head")]
        .every((n) => n.compareDocumentPosition(label) & Node.DOCUMENT_POSITION_FOLLOWING);
      return { deg, text, crosses, after, halo: look.paintOrder.startsWith("stroke") && look.stroke === ring &&
        parseFloat(look.strokeWidth) >= 4 };
    });
    return { gauge, compass };
  });
  for (const [axial, gap] of r.gauge) assert.ok(gap >= 2, `needle at ${axial}: ${gap} below the band label`);
  for (const c of r.compass) {
    assert.ok(c.crosses, `the arrow at ${c.deg}° crosses "${c.text}"`);
    assert.ok(c.after, `"${c.text}" is drawn after the arrow at ${c.deg}°`);
    assert.ok(c.halo, `"${c.text}" has a halo in the ring's colour`);
  }
  await page.locator("#compass").screenshot({ path: join(screenshots, "layout-compass-over-label.png") });
  await context.close();
});

test("the live chart's axis keeps to ±1 for readings within it", async () => {
  const { page, context } = await simPage();
  await page.evaluate(() => { window.__live = (n) => ({ axial: [0.97, -0.99, 0.5, -0.3][n % 4] }); });
  await page.waitForFunction(() => document.querySelectorAll("#live-chart svg").length === 1 && S.trail.length >= 6,
    null, { timeout: 20000 });
  await page.waitForTimeout(1200);
  const ticks = await page.$$eval("#live-chart text.tick[text-anchor=end]", (ts) => ts.filter((t) =>
    t.getAttribute("x") === "56").map((t) => Number(t.textContent)));
  assert.deepEqual([Math.min(...ticks), Math.max(...ticks)], [-1, 1], `ticks ${ticks}`);
  await context.close();
});

test("the three flight charts share their time axis, whole and round the firing", async () => {
  const { page, context } = await simPage();
  await page.click("button.nav[data-view=flights]");
  await page.click("#btn-download");
  await page.waitForFunction(() => /^Flight 2, /.test(document.getElementById("fl-title").textContent), null,
    { timeout: 60000 });
  const axes = () => page.evaluate(() => ["fl-chart-axial", "fl-chart-spin", "fl-chart-volts"].map((id) =>
    [...document.querySelectorAll(`#${id} text.tick[text-anchor=middle]`)].map((t) =>
      `${t.textContent}@${t.getAttribute("x")}`).join(" ")));
  for (const flight of [0, 1]) {
    await page.click(`#logs button.flight >> nth=${flight}`);
    await page.waitForFunction((n) => document.getElementById("fl-title").textContent.startsWith(`Flight ${n}, `),
      flight + 1);
    for (const zoom of ["all", "fire"]) {
      await page.click(`#fl-zoom button[data-zoom=${zoom}]`);
      const [axial, spin, volts] = await axes();
      assert.ok(axial.length > 0, `flight ${flight + 1}, ${zoom}: ticks`);
      assert.equal(spin, axial, `flight ${flight + 1}, ${zoom}: spin chart`);
      assert.equal(volts, axial, `flight ${flight + 1}, ${zoom}: volts chart`);
    }
  }
  await page.screenshot({ path: join(screenshots, "layout-round-the-firing.png"), fullPage: true });
  await context.close();
});
