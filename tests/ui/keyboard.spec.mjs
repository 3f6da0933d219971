// The page by keyboard in Chromium, against skyvane-testhost and the simulated board: one table of
// roads, each a key pressed on a control, and where the focus is once the page has answered. It
// never falls to the start of the page. Run by keyboard.test.sh; the same roads in the real
// window are tests/window/keyboard_window.test.sh.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { startHost, openPage, pageReady, shutdown, pageState, untilState, untilJumperOut } from "./page_harness.mjs";
import { writeFlightLogs } from "./long_flight_log.mjs";

after(shutdown);

// Twelve short logs a minute apart: the list is far longer than the window.
const TIMES = Array.from({ length: 12 }, (_, i) => `2024-05-01T12:${String(10 + i).padStart(2, "0")}:00Z`);

// What has the keyboard focus, as a person would name it.
function focusName() {
  const node = document.activeElement;
  if (!node || node === document.body || node === document.documentElement) return "the start of the page";
  if (node.matches("button.flight")) {
    return `${node.closest(".log").querySelector(".when").textContent}: ${node.firstElementChild.textContent}`;
  }
  if (node.matches("#fl-zoom button")) return `zoom tab ${node.dataset.zoom}`;
  if (node.id) return `#${node.id}`;
  return node.outerHTML.slice(0, 80);
}

const flightButton = (n) => `#logs .log:nth-child(${n}) button.flight`;
const viewScroll = (page) => page.evaluate(() => document.querySelector("section.view:not([hidden])").scrollTop);

// Each road: what is done first (by whatever means), the control the road starts on, the keys,
// what the page has done once it is over, and where the focus is then. In order: later roads
// start where earlier ones left the page.
const ROADS = [
  {
    road: "Enter on a flight button far down the list, which rebuilds the list",
    before: async (page) => {
      await page.click('button.nav[data-view="flights"]');
      await untilState(page, (S) => S.logs.length === 12);
      await page.waitForSelector(flightButton(9));
    },
    start: flightButton(9),
    keys: async (page) => page.keyboard.press("Enter"),
    done: (page) => page.waitForSelector(`${flightButton(9)}.active`),
    focus: (names) => `${names.ninth}: Flight 1`,
  },
  {
    road: "Enter again on the chosen flight's button",
    start: flightButton(9),
    keys: async (page) => page.keyboard.press("Enter"),
    done: (page) => page.waitForFunction(() => window.__calls.filter((c) => c.command === "flight").length >= 2 &&
      document.querySelector("#logs .log:nth-child(9) button.flight.active") !== null),
    focus: (names) => `${names.ninth}: Flight 1`,
  },
  {
    road: "Arrow Right on the selected zoom tab",
    start: '#fl-zoom button[data-zoom="all"]',
    keys: async (page) => page.keyboard.press("ArrowRight"),
    done: (page) => untilState(page, (S) => S.zoom === "fire"),
    focus: () => "zoom tab fire",
    after: async (page) => assert.equal(await page.getAttribute('#fl-zoom button[data-zoom="fire"]', "aria-selected"), "true"),
  },
  {
    road: "Home on the zoom tabs",
    start: '#fl-zoom button[data-zoom="fire"]',
    keys: async (page) => page.keyboard.press("Home"),
    done: (page) => untilState(page, (S) => S.zoom === "all"),
    focus: () => "zoom tab all",
  },
  {
    road: "Arrow Left from the first zoom tab goes round to the last",
    start: '#fl-zoom button[data-zoom="all"]',
    keys: async (page) => page.keyboard.press("ArrowLeft"),
    done: (page) => untilState(page, (S) => S.zoom === "fire"),
    focus: () => "zoom tab fire",
  },
  {
    road: "Tab from the bearing field stops on the selected zoom tab only",
    start: "#fl-bearing",
    keys: async (page) => page.keyboard.press("Tab"),
    done: async () => {},
    focus: () => "zoom tab fire",
    after: async (page) => {
      await page.keyboard.press("Shift+Tab");
      assert.equal(await page.evaluate(focusName), "#fl-bearing", "Shift+Tab goes back to the field");
    },
  },
  {
    road: "Enter on Download from board: the button was disabled while the log came",
    before: async (page, { connectedAt }) => {
      await untilJumperOut(page, connectedAt);
      await page.evaluate(() => document.querySelector("section.view:not([hidden])").scrollTo(0, 0));
    },
    start: "#btn-download",
    keys: async (page) => page.keyboard.press("Enter"),
    done: async (page) => {
      await page.waitForFunction(() => document.getElementById("flights-note").textContent.startsWith("Downloaded "),
        null, { timeout: 180000 });
      await untilState(page, (S) => !S.busy);
    },
    focus: () => "#btn-download",
  },
  {
    road: "Enter on Erase board log…",
    before: async (page, { connectedAt }) => {
      await untilJumperOut(page, connectedAt);
      // A person has clicked in the view before: keys that scroll go to the view from there.
      await page.click("#view-flights h1");
    },
    start: "#btn-erase",
    keys: async (page) => page.keyboard.press("Enter"),
    done: (page) => page.waitForSelector("#erase-confirm:not([hidden])"),
    focus: () => "#btn-erase-hold",
  },
  {
    road: "Space held on Hold to erase past the erase, the key repeating: the strip closes",
    start: "#btn-erase-hold",
    keys: async (page) => {
      await page.keyboard.down("Space");
      // The key repeats as a held key does, until the erase has ended.
      const over = async () => (await page.textContent("#flights-note")).startsWith("The board's log is erased.") &&
        !(await pageState(page, (S) => S.busy));
      for (let i = 0; i < 2000 && !(await over()); i++) {
        await page.keyboard.down("Space");
        await page.waitForTimeout(30);
      }
      for (let i = 0; i < 10; i++) await page.keyboard.down("Space");
      await page.keyboard.up("Space");
    },
    done: (page) => page.waitForFunction(() => document.getElementById("flights-note").textContent
      .startsWith("The board's log is erased."), null, { timeout: 1000 }),
    focus: () => "#btn-erase",
    after: async (page, { scrolled }) => {
      assert.equal(await viewScroll(page), scrolled, "the held Space did not scroll the view");
      assert.equal(await page.isHidden("#erase-confirm"), true, "the strip stays closed: the release clicked nothing");
    },
  },
  {
    road: "Enter on the calibration card's help link",
    before: async (page) => {
      await page.click('button.nav[data-view="board"]');
      await page.waitForSelector("#cal-card a.help-link", { state: "visible" });
    },
    start: '#cal-card a.help-link[href="#help-calibration"]',
    keys: async (page) => page.keyboard.press("Enter"),
    done: (page) => untilState(page, (S) => S.view === "help"),
    focus: () => "#help-calibration",
    after: async (page) => {
      // The view scrolls from there by keyboard.
      const top = await viewScroll(page);
      await page.keyboard.press("PageDown");
      await page.waitForFunction((t) => document.getElementById("view-help").scrollTop > t, top);
    },
  },
];

test("keyboard roads: after each the focus stays on its control or moves to the obvious next one", async () => {
  const host = await startHost();
  writeFlightLogs(host.documents, TIMES);
  const { page, context, seen } = await openPage(host, { hook: true });
  await pageReady(page);
  await page.selectOption("#port", "sim");
  await page.click("#btn-connect");
  await untilState(page, (S) => S.connected !== null);
  const connectedAt = Date.now();

  const got = [];
  const want = [];
  const problems = [];
  let names;
  for (const road of ROADS) {
    if (road.before) await road.before(page, { connectedAt });
    names ??= { ninth: await page.textContent("#logs .log:nth-child(9) .when") };
    await page.focus(road.start);
    const scrolled = await viewScroll(page);
    await road.keys(page);
    const over = await road.done(page).then(() => "", async (e) => `not over (${e.message.split("\n")[0]}; ` +
      `error box: ${await page.isVisible("#error") ? await page.textContent("#error") : "hidden"}); `);
    got.push([road.road, over + (await page.evaluate(focusName))]);
    want.push([road.road, road.focus(names)]);
    if (road.after) await road.after(page, { scrolled }).catch((e) => problems.push(`${road.road}: ${e.message}`));
  }
  assert.deepEqual({ focus: got, problems }, { focus: want, problems: [] });
  assert.deepEqual(seen.errors, []);
  await context.close();
});

// Runs in the page before its scripts: an update of Skyvane, and a newer firmware for the
// simulated board (the sidebar's update box and the Board view's news line).
function newsAndUpdate() {
  const image = { firmware: { hardware_rev: "B", version: { major: 0, minor: 4, patch: 0 }, protocol: 2 },
    size: 190000, blocks: 372, file_size: 190464 };
  window.__fake = (c) => {
    if (c === "check_update") return { version: "0.4.0", current: "0.3.0" };
    if (c === "published") {
      return { from_site: true, problem: null,
        offers: [{ board: "B", image, published: "2026-11-01T10:00:00Z", notes: "", folder: "/tmp" }] };
    }
    return undefined;
  };
}

test("a view opened by a click scrolls by the keyboard at once, with no focus ring drawn", async () => {
  const host = await startHost();
  writeFlightLogs(host.documents, TIMES);
  const { page, context, seen } = await openPage(host, { hook: true, viewport: { width: 1024, height: 680 },
    init: newsAndUpdate });
  await pageReady(page);
  await page.selectOption("#port", "sim");
  await page.click("#btn-connect");
  await untilState(page, (S) => S.connected !== null);
  await page.waitForSelector("#fw-news:not([hidden])");

  const problems = [];
  // Help first, from the Board view; then the others, each from the one before; last the Firmware
  // view from the news line's Show.
  const nav = (view) => [`button.nav[data-view="${view}"]`, view];
  for (const [click, view] of [nav("help"), nav("board"), nav("flights"), nav("firmware"), nav("help"), nav("board"),
    ["#btn-fw-news", "firmware"]]) {
    await page.click(click);
    if (view === "flights") await page.waitForSelector(flightButton(12));
    const focus = await page.evaluate(() => {
      const node = document.activeElement;
      return { name: node.id || node.tagName.toLowerCase(), ring: node.matches(":focus-visible"),
        outline: getComputedStyle(node).outlineStyle };
    });
    if (focus.name !== `view-${view}`) problems.push(`${view} by ${click}: the focus is on ${focus.name}`);
    if (focus.ring || focus.outline !== "none") problems.push(`${view} by ${click}: a focus ring (${focus.outline})`);
    // The view is taller than the window, and the keys move it at once: Page Down, End, Home.
    const [height, shown] = await page.evaluate((id) => {
      const node = document.getElementById(id);
      return [node.scrollHeight, node.clientHeight];
    }, `view-${view}`);
    if (height < shown + 50) problems.push(`${view}: the view (${height} px) is not much taller than the window (${shown} px)`);
    for (const key of ["PageDown", "End", "Home"]) {
      await page.keyboard.press(key);
      const moved = await page.waitForFunction(([id, k]) => {
        const node = document.getElementById(id);
        if (k === "PageDown") return node.scrollTop > 0;
        if (k === "End") return node.scrollTop >= node.scrollHeight - node.clientHeight - 1;
        return node.scrollTop === 0;
      }, [`view-${view}`, key], { timeout: 5000 }).then(() => true, () => false);
      if (!moved) problems.push(`${view} by ${click}: ${key} did not move the view`);
    }
  }
  assert.deepEqual(problems, []);
  assert.deepEqual(seen.errors, []);
  await context.close();
});

// The focus ring of the control that has the focus: its line, its colour as drawn (with the
// opacity of the control and of what holds it) and the colours round it: the control's own fill
// where the ring lies inside its edge, and what the control stands on where the ring lies outside.
function focusRing() {
  const rgba = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  const over = (top, under) => top.slice(0, 3).map((c, i) => c * top[3] + under[i] * (1 - top[3]));
  // The colour seen through `node` down to the page: its fill over its holders' fills.
  const ground = (node) => {
    const fills = [];
    for (let n = node; n; n = n.parentElement) {
      const fill = rgba(getComputedStyle(n).backgroundColor);
      if (fill && fill[3] > 0) fills.push(fill);
      if (fill && fill[3] === 1) break;
    }
    return fills.reverse().reduce((under, fill) => over(fill, under), [255, 255, 255]);
  };
  const node = document.activeElement;
  const look = getComputedStyle(node);
  let opacity = 1;
  for (let n = node; n; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
  const width = parseFloat(look.outlineWidth) || 0;
  const offset = parseFloat(look.outlineOffset) || 0;
  const line = rgba(look.outlineColor) ?? [0, 0, 0, 0];
  const grounds = [];
  if (offset < 0) grounds.push(ground(node));
  if (offset + width > 0) grounds.push(ground(node.parentElement));
  const name = node.id ? `#${node.id}` : `${node.tagName.toLowerCase()}${node.className ? `.${node.className.split(" ").join(".")}` : ""}` +
    ` "${node.textContent.trim().slice(0, 24)}"`;
  return { name, style: look.outlineStyle, width, drawn: grounds.map((g) => over([...line.slice(0, 3), line[3] * opacity], g)), grounds };
}

// WCAG's contrast ratio of two colours given as [r, g, b] from 0 to 255.
function contrast(a, b) {
  const light = (c) => {
    const [r, g, bl] = c.map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [light(a), light(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test("every control the keyboard reaches draws a focus ring of 3:1 or more against what it stands on, light and dark", async () => {
  const host = await startHost();
  writeFlightLogs(host.documents, TIMES);
  const { page, context, seen } = await openPage(host, { hook: true,
    init: newsAndUpdate });
  await pageReady(page);
  await page.waitForSelector("#update-box:not([hidden])");

  const rings = new Map();
  const note = async (scheme) => {
    const ring = await page.evaluate(focusRing);
    if (ring.name.startsWith("body")) return ring.name;
    rings.set(`${scheme}: ${ring.name}`, ring);
    return ring.name;
  };
  // Every stop of Tab from the start of the page round to it again: the sidebar, then the view.
  const walk = async (scheme, views) => {
    await page.emulateMedia({ colorScheme: scheme });
    for (const view of views) {
      await page.click(`button.nav[data-view="${view}"]`);
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press("Tab");
      const first = await note(scheme);
      for (let i = 0; i < 100; i++) {
        await page.keyboard.press("Tab");
        if ((await note(scheme)) === first) break;
      }
    }
  };
  // No board: the port list and Refresh can take the focus.
  for (const scheme of ["light", "dark"]) await walk(scheme, ["board"]);

  await page.selectOption("#port", "sim");
  await page.click("#btn-connect");
  await untilState(page, (S) => S.connected !== null);
  await page.waitForSelector("#fw-news:not([hidden])");
  await page.click('button.nav[data-view="flights"]');
  await page.click(flightButton(3));
  await page.waitForSelector("#fl-zoom button");
  for (const scheme of ["light", "dark"]) {
    await walk(scheme, ["board", "flights", "firmware", "help"]);
    // A help link followed by the keyboard puts the focus on its topic.
    await page.click('button.nav[data-view="board"]');
    await page.focus('#cal-card a.help-link');
    await page.keyboard.press("Enter");
    await untilState(page, (S) => S.view === "help");
    await note(scheme);
    // The erase confirmation's buttons, opened by the keyboard.
    await page.click('button.nav[data-view="flights"]');
    await page.focus("#btn-erase");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#erase-confirm:not([hidden])");
    await note(scheme);
    await page.keyboard.press("Tab");
    await note(scheme);
    await page.click("#btn-erase-cancel");
  }

  const problems = [];
  for (const [name, ring] of rings) {
    if (ring.style !== "solid" || ring.width < 2) problems.push(`${name}: a ${ring.style} ring ${ring.width} px wide`);
    ring.grounds.forEach((g, i) => {
      const ratio = contrast(ring.drawn[i], g);
      if (!(ratio >= 3)) problems.push(`${name}: ring ${ring.drawn[i].map(Math.round)} on ${g.map(Math.round)} is ${ratio.toFixed(2)}:1`);
    });
  }
  // The walks reached the sidebar's buttons, the views' fields, cards and tabs, and Help's topics.
  const names = [...rings.keys()];
  for (const want of ['button.nav.active "Board"', "#update-install", "#port", "#btn-connect", "#btn-fw-news", "a.help-link",
    "#btn-cal", "button.flight", "#fl-bearing", "button \"Whole flight\"", "#btn-erase-hold", "#btn-site", "#help-calibration"]) {
    for (const scheme of ["light", "dark"]) {
      if (!names.some((n) => n.startsWith(`${scheme}: ${want}`))) problems.push(`${scheme}: ${want} never had the focus`);
    }
  }
  assert.deepEqual(problems, []);
  assert.deepEqual(seen.errors, []);
  await context.close();
});
