// The page as people use it, in Chromium against skyvane-testhost: a bearing typed while answers
// come late, a flight chosen far down a long list, a list of logs that takes its time, what a
// screen reader is told, logs that differ by seconds, and choices of a flight that are refused.
// Run by page_use.test.sh.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  startHost, openPage, pageReady, shutdown, pageState, untilState, holdAnswers, letGo, heldAnswers,
} from "./page_harness.mjs";
import { writeFlightLogs } from "./long_flight_log.mjs";

after(shutdown);

const minutes = (n) => Array.from({ length: n }, (_, i) => `2024-05-01T12:${String(10 + i).padStart(2, "0")}:00Z`);
const shownView = (page) => page.locator("section.view:not([hidden])");

async function flightsPage(times, options = {}) {
  const host = await startHost();
  const files = writeFlightLogs(host.documents, times);
  const opened = await openPage(host, { hook: true, ...options });
  await pageReady(opened.page);
  await opened.page.click('button.nav[data-view="flights"]');
  await untilState(opened.page, (S, n) => S.logs.length === n, times.length);
  return { host, files, ...opened };
}

test("a bearing typed while each answer comes late ends as typed, and the pane shows its analysis", async () => {
  const { page, context, seen } = await flightsPage(minutes(1), { clock: true });
  await page.click("#logs button.flight");
  await untilState(page, (S) => S.flight !== null);
  await holdAnswers(page, "flight");
  await page.focus("#fl-bearing");
  const still = () => page.clock.runFor(400);
  const shows = (bearing) => untilState(page, (S, b) => S.flight.analysis.bearing_deg === b, bearing);

  // 1, wait: the page asks with 1. 2 is typed before that answer comes, 0 before the next.
  await page.keyboard.type("1");
  await still();
  await page.keyboard.type("2");
  await letGo(page, "flight");
  await shows(1);
  await still();
  await page.keyboard.type("0");
  await letGo(page, "flight");
  await shows(12);
  await still();
  await letGo(page, "flight", { stop: true });
  await shows(120);

  assert.equal(await page.inputValue("#fl-bearing"), "120");
  assert.deepEqual(await pageState(page, (S) => [...S.bearings.values()]), [120]);
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.command === "flight").map((c) => c.args.bearing)),
    [null, 1, 12, 120]);
  assert.equal(await heldAnswers(page, "flight"), 0);

  // With no typing in between, the answer writes the number as the back end took it.
  await page.fill("#fl-bearing", "045");
  await page.clock.runFor(400);
  await shows(45);
  assert.equal(await page.inputValue("#fl-bearing"), "45");
  assert.deepEqual(seen.errors, []);
  await context.close();
});

test("a flight chosen far down the list is brought into view; one already in view is left where it is", async () => {
  for (const viewport of [{ width: 1280, height: 860 }, { width: 1024, height: 680 }]) {
    const { page, context } = await flightsPage(minutes(12), { viewport });
    const titleInView = () => page.evaluate(() => {
      const view = document.getElementById("view-flights").getBoundingClientRect();
      const title = document.getElementById("fl-title").getBoundingClientRect();
      return title.top >= view.top && title.bottom <= view.bottom;
    });
    const scrollTop = () => shownView(page).evaluate((v) => v.scrollTop);

    await page.click("#logs .log:nth-child(2) button.flight");
    await untilState(page, (S) => S.flight !== null);
    assert.equal(await titleInView(), true, `${viewport.width}: the pane starts in view`);
    assert.equal(await scrollTop(), 0, `${viewport.width}: a flight in view moves nothing`);

    const last = page.locator("#logs .log:nth-child(12) button.flight");
    await last.scrollIntoViewIfNeeded();
    assert.equal(await titleInView(), false, `${viewport.width}: the list is scrolled past the pane`);
    const file = await page.textContent("#logs .log:nth-child(12) .when");
    await last.click();
    await page.waitForSelector("#logs .log:nth-child(12) button.flight.active");
    assert.equal(await titleInView(), true, `${viewport.width}: the chosen flight (${file}) is brought into view`);
    await context.close();
  }
});

test("a slow list of logs says it is being read, and quick clicks on Flights send one read", async () => {
  const host = await startHost();
  writeFlightLogs(host.documents, minutes(3));
  const { page, context } = await openPage(host, { hook: true });
  await pageReady(page);
  await holdAnswers(page, "logs");
  const reads = () => page.evaluate(() => window.__calls.filter((c) => c.command === "logs").length);
  for (let i = 0; i < 5; i++) await page.click('button.nav[data-view="flights"]');
  assert.equal(await reads(), 1, "five clicks, one read");
  assert.equal(await page.textContent("#logs-reading"), "Reading the downloaded logs…");
  assert.equal(await page.isVisible("#logs-reading"), true);
  await letGo(page, "logs");
  await untilState(page, (S) => S.logs.length === 3);
  await page.waitForFunction(() => document.getElementById("logs-reading").textContent === "");
  assert.equal(await page.locator("#logs .log").count(), 3);
  assert.equal(await page.evaluate(() => document.getElementById("logs").getAttribute("aria-busy")), "false");

  // A download that ends while a read is in flight reads the list once more, after it: the new
  // log is listed, and never two reads at once.
  await page.click('button.nav[data-view="board"]');
  await page.selectOption("#port", "sim");
  await page.click("#btn-connect");
  await untilState(page, (S) => S.connected !== null);
  await page.click('button.nav[data-view="flights"]');
  assert.equal(await reads(), 2);
  await page.click("#btn-download");
  await page.waitForFunction(() => window.__calls.some((c) => c.command === "download"));
  await page.waitForFunction(() => document.getElementById("flights-progress-text").textContent.startsWith("Downloading"),
    null, { timeout: 30000 });
  await page.waitForTimeout(200);
  assert.equal(await reads(), 2, "the download waits for the read in flight");
  await letGo(page, "logs", { stop: true });
  await untilState(page, (S) => S.logs.length === 4 && !S.busy, null, 60000);
  assert.equal(await reads(), 3);
  assert.match(await page.textContent("#flights-note"), /^Downloaded /);
  await context.close();
});

test("names and announcements: help links, the error box as an alert that keeps the bearing field in place",
  async () => {
    const { page, context } = await flightsPage(minutes(1));
    for (const [name, href] of [["Help: calibration", "#help-calibration"], ["Help: how the board decides to fire", "#help-criterion"]]) {
      assert.equal(await page.getByRole("link", { name, exact: true, includeHidden: true }).getAttribute("href"), href);
    }
    assert.equal(await page.getByRole("link", { name: "?", exact: true, includeHidden: true }).count(), 0);

    await page.click("#logs button.flight");
    await untilState(page, (S) => S.flight !== null);
    assert.deepEqual(await page.getByRole("tablist").getByRole("tab").allTextContents(), ["Whole flight", "Round the firing"]);
    const fieldTop = () => page.evaluate(() => document.getElementById("fl-bearing").getBoundingClientRect().top);
    const before = await fieldTop();
    await page.focus("#fl-bearing");
    await page.keyboard.type("400");
    const alert = page.getByRole("alert");
    await alert.waitFor({ state: "visible" });
    assert.equal(await alert.textContent(), "A bearing is a number from 0 to 360 degrees.");
    // Scrolling goes by whole pixels.
    const moved = async () => Math.abs((await fieldTop()) - before);
    assert.ok(await moved() < 1, `the error box does not move the field being typed in (${await moved()} px)`);
    // The next question hides the box; its answer (held back here) may change the tiles above.
    await holdAnswers(page, "flight");
    await page.keyboard.press("Backspace");
    await page.waitForSelector("#error", { state: "hidden" });
    assert.ok(await moved() < 1, `nor does its going (${await moved()} px)`);
    await letGo(page, "flight", { stop: true });
    await untilState(page, (S) => S.flight.analysis.bearing_deg === 40);
    await context.close();
  });

test("logs downloaded in the same minute, or the same second, are told apart in the list", async () => {
  const host = await startHost();
  const files = writeFlightLogs(host.documents, ["2024-05-01T12:30:05Z", "2024-05-01T12:30:45Z", "2024-05-01T12:31:00Z"]);
  const logs = join(host.documents, "Tarnwick", "ZEP", "Logs");
  copyFileSync(join(logs, files[1]), join(logs, files[1].replace(".zeplog", " (2).zeplog")));
  const { page, context } = await openPage(host, { hook: true });
  await pageReady(page);
  await page.click('button.nav[data-view="flights"]');
  await untilState(page, (S) => S.logs.length === 4);
  const heads = await page.$$eval("#logs .log", (items) => items.map((item) =>
    [...item.children].filter((c) => !c.matches("button")).map((c) => c.textContent).join(" | ")));
  assert.equal(new Set(heads).size, 4, heads.join("\n"));
  const headings = await page.$$eval("#logs .log .when", (h) => h.map((x) => x.textContent.replace(/\u202f/g, " ")));
  assert.ok(headings.includes("May 1, 2024, 12:31 PM"), `a log alone in its minute keeps the short heading: ${headings}`);
  assert.ok(headings.includes("May 1, 2024, 12:30:05 PM"), `${headings}`);
  await context.close();
});

// Three logs A, B and C of one flight each, told apart by their number of records. Export CSV
// saves into `t.csv`.
async function threeFlights(options = {}) {
  const csv = join(mkdtempSync(join(tmpdir(), "skyvane-csv-")), "flight.csv");
  const host = await startHost("--dialog", csv);
  const logs = [["A", "2024-05-01T12:10:00Z", 600], ["B", "2024-05-01T12:20:00Z", 300], ["C", "2024-05-01T12:30:00Z", 450]]
    .map(([name, downloaded, samples]) => ({ name, downloaded, file: writeFlightLogs(host.documents, [downloaded], samples)[0] }));
  const opened = await openPage(host, { hook: true, ...options });
  const { page } = opened;
  await pageReady(page);
  await page.click('button.nav[data-view="flights"]');
  await untilState(page, (S) => S.logs.length === 3);
  const byName = Object.fromEntries(logs.map((log) => [log.name, log]));
  const nameOf = (pick) => logs.find(pick)?.name ?? null;
  const error = () => page.evaluate(() => (document.getElementById("error").hidden ? null : document.getElementById("error").textContent));
  const shown = async () => {
    const downloaded = await pageState(page, (S) => S.flight?.downloaded);
    return nameOf((log) => log.downloaded === downloaded);
  };
  return {
    ...opened, host, byName, error, shown,
    folder: join(host.documents, "Tarnwick", "ZEP", "Logs"),
    choose: (name) => page.click(`#logs button.flight[data-file="${byName[name].file}"]`),
    // Waits until the pane shows the flight, or a refusal is shown instead.
    opens: async (name) => {
      await page.waitForFunction((d) => (S.flight !== null && S.flight.downloaded === d) || !document.getElementById("error").hidden,
        byName[name].downloaded, { timeout: 30000 });
      assert.equal(await shown(), name, `${name} opens (error: ${await error()})`);
    },
    lastAsked: () => page.evaluate(() => window.__calls.filter((c) => c.command === "flight").at(-1).args),
    // The flight the page has chosen, the one its list marks once the list is read again, and
    // the one Export CSV asks for, with whether the rows it saved are those of the flight shown.
    choice: async () => {
      const sel = await pageState(page, (S) => S.sel);
      await page.click('button.nav[data-view="flights"]');
      await page.waitForFunction(() => document.getElementById("logs").getAttribute("aria-busy") === "false");
      const marked = await page.$$eval("#logs button.flight.active", (b) => b.map((x) => x.dataset.file));
      rmSync(csv, { force: true });
      await page.click("#btn-csv");
      await page.waitForFunction((c) => document.getElementById("flights-note").textContent === `Saved ${c}`
        || !document.getElementById("error").hidden, csv);
      const asked = await page.evaluate(() => window.__calls.filter((c) => c.command === "export_csv").at(-1).args);
      const saved = (await error()) === null;
      const rows = saved ? readFileSync(csv, "utf8").split("\n").filter((line) => line !== "").length - 1 : null;
      return {
        sel: nameOf((log) => log.file === sel?.file),
        marked: marked.map((file) => nameOf((log) => log.file === file)),
        exported: nameOf((log) => log.file === asked.file),
        rows: rows === (await pageState(page, (S) => S.flight.analysis.samples)) ? "of the flight shown" : rows,
      };
    },
  };
}

const refusedBearing = /^A bearing is a number from 0 to 360 degrees\.$/;

async function untilError(page, pattern) {
  await page.waitForFunction((re) => !document.getElementById("error").hidden
    && new RegExp(re).test(document.getElementById("error").textContent), pattern.source);
}

test("a bearing the back end refuses is not kept: the flight opens again without it, or with the one it was shown with",
  async () => {
    for (const accepted of [null, 45]) {
      const t = await threeFlights();
      const { page } = t;
      await t.choose("A");
      await t.opens("A");
      if (accepted !== null) {
        await page.fill("#fl-bearing", String(accepted));
        await untilState(page, (S, b) => S.flight.analysis.bearing_deg === b, accepted);
      }
      await page.fill("#fl-bearing", "400");
      await untilError(page, refusedBearing);
      assert.equal(await t.shown(), "A", `${accepted}: the flight shown stays`);
      assert.equal(await page.inputValue("#fl-bearing"), "400", `${accepted}: the field is left as typed`);

      await t.choose("B");
      await t.opens("B");
      await t.choose("A");
      await t.opens("A");
      assert.equal(await t.error(), null, `${accepted}`);
      assert.equal((await t.lastAsked()).bearing, accepted, `${accepted}: A is asked for with the bearing it was shown with`);
      assert.equal(await pageState(page, (S) => S.flight.analysis.bearing_deg), accepted);
      assert.equal(await page.inputValue("#fl-bearing"), accepted === null ? "" : String(accepted));
      assert.deepEqual(await t.choice(), { sel: "A", marked: ["A"], exported: "A", rows: "of the flight shown" }, `${accepted}`);
      assert.deepEqual(t.seen.errors, []);
      await t.context.close();
    }
  });

test("after a refused choice the flight chosen, marked in the list and exported is the flight on screen", async () => {
  const couldNotRead = /^Could not read .*zeplog/;
  const cases = [
    {
      name: "a log removed from the Logs folder after the list was read",
      refuse: async (t) => {
        rmSync(join(t.folder, t.byName.B.file));
        await t.choose("B");
      },
      error: couldNotRead, shown: "A",
    },
    {
      // The bearing's wait ends once B is shown: 400 is kept for A unasked, and A's next choice sends it.
      name: "a bearing of 400 typed on A just before B is chosen",
      refuse: async (t) => {
        await t.page.fill("#fl-bearing", "400");
        await t.choose("B");
        await t.opens("B");
        await t.page.clock.runFor(400);
        await t.choose("A");
      },
      error: refusedBearing, shown: "B",
    },
    // A slow answer for an earlier choice never shows once a later choice was made, whichever
    // comes first; the later choice's refusal leaves the flight before both.
    ...[["the refusal first", [1, 0]], ["the earlier answer first", [0, 1]]].map(([order, turns]) => ({
      name: `B chosen, then C whose log was removed, while B's answer is slow: ${order}`,
      refuse: async (t) => {
        rmSync(join(t.folder, t.byName.C.file));
        await holdAnswers(t.page, "flight");
        await t.choose("B");
        await t.choose("C");
        await t.page.waitForFunction(() => window.__held.flight.length === 2);
        await t.page.evaluate((turns) => {
          const held = window.__held.flight.splice(0);
          delete window.__held.flight;
          for (const i of turns) held[i].go();
        }, turns);
      },
      error: couldNotRead, shown: "A",
    })),
  ];
  const wrong = [];
  for (const c of cases) {
    const t = await threeFlights({ clock: true });
    try {
      await t.choose("A");
      await t.opens("A");
      await c.refuse(t);
      await untilError(t.page, c.error);
      const seen = { shown: await t.shown(), ...(await t.choice()) };
      const want = { shown: c.shown, sel: c.shown, marked: [c.shown], exported: c.shown, rows: "of the flight shown" };
      if (JSON.stringify(seen) !== JSON.stringify(want)) wrong.push(`${c.name}: ${JSON.stringify(seen)}`);
      assert.deepEqual(t.seen.errors, [], c.name);
    } finally {
      await t.context.close();
    }
  }
  assert.deepEqual(wrong, []);
});
