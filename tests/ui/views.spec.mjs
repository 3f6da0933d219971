// The user's roads through the Board, Flights and Firmware views, in Chromium through
// skyvane-testhost with the simulated board. Run by views.test.sh.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startHost, launch, shutdown, openPage, waitText, connectSim, untilJumperOut, downloadSimLog, startFirmwareSite, siteOptions } from "./views_lib.mjs";

const shots = process.env.SKYVANE_SCREENSHOT_DIR;

before(launch);
after(shutdown);

test("connect to the simulated board, watch it live with one poll at a time, calibrate by hand and save", async () => {
  const host = await startHost({ options: ["--manual-clock"] });
  const { page, errors } = await openPage(host);
  const labels = await page.$$eval("#port option", (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(labels.at(-1), ["sim", "Simulated board (no hardware needed)"]);
  assert.equal(await page.isVisible("#board-empty"), true);

  await connectSim(page);
  assert.equal(await page.textContent("#side-board-text"), "ZEP rev B, firmware 0.3.0");
  assert.equal(await page.getAttribute("#side-dot", "class"), "dot blue");
  assert.equal(await page.textContent("#btn-connect"), "Disconnect");
  assert.equal(await page.isDisabled("#port"), true);
  assert.equal(await page.textContent("#t-state"), "Safe");
  assert.equal(await page.textContent("#t-jumper"), "Out");
  assert.match(await page.textContent("#t-battery"), /^\d+\.\d\d$/);
  assert.equal(await page.textContent("#t-log-s"), "9,798 of 262,144 records");
  assert.equal(await page.textContent("#t-log"), "3.7");
  assert.match(await page.textContent("#f-xyz"), /^-?\d+, -?\d+, -?\d+$/);
  assert.equal(await page.locator("#gauge path.g-needle").count(), 1);
  assert.equal(await page.locator("#compass .c-north").count(), 1);
  assert.match(await page.textContent("#cal-state"), /^Stored on the board: its own field at the sensor is 124, 606, -7 mG/);
  // The live chart is drawn once two readings are in and a second has passed.
  await page.waitForSelector("#live-chart svg", { timeout: 10000 });

  // Calibration: the board turns in the hand as the test host's clock moves on.
  await page.click("#btn-cal");
  await page.waitForSelector("#cal-run:not([hidden])");
  assert.equal(await page.isHidden("#btn-cal"), true);
  let ready = false;
  for (let i = 0; i < 400 && !ready; i += 1) {
    await host.post("/.skyvane/clock?ms=300");
    await page.waitForTimeout(60);
    ready = await page.isEnabled("#btn-cal-save");
  }
  assert.ok(ready, "Save to the board never became possible");
  assert.equal(await page.locator("#cal-sides .side.seen").count(), 6);
  assert.match(await page.textContent("#cal-count"), /^\d+ readings$/);
  assert.match(await page.textContent("#cal-text"), /^Ready to save\. The board's own field is -?\d+, -?\d+, -?\d+ mG/);
  await page.click("#btn-cal-save");
  await page.waitForSelector("#cal-run[hidden]", { state: "attached" });
  await waitText(page, "#cal-state", /Saved just now from \d+ readings: the field the board was turned in measured \d+ mG, and the readings fitted to within \d+\.\d mG\.$/);
  assert.equal(await page.textContent("#btn-cal"), "Calibrate again…");
  assert.equal(await page.isHidden("#error"), true);

  assert.equal(await page.evaluate(() => window.__watch.maxLive()), 1, "two live calls were in flight at once");
  assert.ok(await page.evaluate(() => window.__watch.count("live")) > 20);
  await page.screenshot({ path: join(shots, "views-board.png"), fullPage: true });

  await page.click("#btn-connect");
  await waitText(page, "#side-board-text", "No board connected");
  assert.equal(await page.getAttribute("#side-dot", "class"), "dot");
  assert.equal(await page.isVisible("#board-empty"), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test("download, open a flight, bearing, zoom, export, open folder, and erase by holding", async () => {
  const host = await startHost({ options: (work) => ["--dialog", join(work, "tables", "flight.csv")] });
  const csv = join(host.work, "tables", "flight.csv");
  const { page, errors } = await openPage(host);
  const connectedAt = await connectSim(page);
  await page.click("button.nav[data-view=flights]");
  await waitText(page, "#logs", "Nothing downloaded yet. Connect to a board and press Download from board.");

  await page.evaluate(() => window.__watch.record("flights-progress-text"));
  await page.click("#btn-download");
  await waitText(page, "#flights-note", /^Downloaded 9,798 records, 2 flights, as .+\.zeplog\. The board still has its copy\.$/);
  const progress = await page.evaluate(() => window.__watch.texts("flights-progress-text"));
  assert.equal(progress[1], "Asking the board for its log…");
  assert.equal(progress[2], "Downloading: 0 of 9,798 records");
  assert.equal(progress.at(-1), "Downloading: 9,798 of 9,798 records");
  await page.waitForSelector("#flights-progress", { state: "hidden" });
  const file = /as (.+\.zeplog)\./.exec(await page.textContent("#flights-note"))[1];
  assert.ok(existsSync(join(host.documents, "Tarnwick", "ZEP", "Logs", file)));
  // The last flight of the new log is opened.
  await waitText(page, "#fl-title", /^Flight 2, board 51A0B0A2, downloaded /);
  assert.equal(await page.locator("#logs button.flight").count(), 2);
  assert.equal(await page.textContent("#logs button.flight.active span"), "Flight 2");

  // Open the first flight.
  await page.click("#logs button.flight >> nth=0");
  await waitText(page, "#fl-title", /^Flight 1, /);
  const tiles = await page.$$eval("#fl-tiles .tile .k", (ks) => ks.map((k) => k.textContent));
  assert.deepEqual(tiles.slice(0, 5), ["Outcome", "Axis to field at firing", "Tilt from vertical at firing",
    "Spin at firing", "Bank before firing"]);
  assert.match(await page.textContent("#fl-tiles .tile >> nth=0"), /Fired at \d/);
  assert.equal(await page.textContent("#fl-tiles .tile:nth-child(3) .s"), "Depends on the bearing: type it in below.");
  assert.ok(await page.locator("#fl-events tr").count() > 3);
  for (const id of ["fl-chart-axial", "fl-chart-spin", "fl-chart-volts"]) {
    assert.equal(await page.locator(`#${id} svg`).count(), 1, id);
  }

  // A bearing out of range is refused and the flight shown stays.
  await page.fill("#fl-bearing", "400");
  await waitText(page, "#error", "A bearing is a number from 0 to 360 degrees.");
  assert.equal(await page.isVisible("#error"), true);
  assert.match(await page.textContent("#fl-title"), /^Flight 1, /);
  assert.equal(await page.inputValue("#fl-bearing"), "400");
  await page.fill("#fl-bearing", "20");
  await waitText(page, "#fl-tiles .tile:nth-child(3) .s", /^(for a bearing of 20°|No tilt fits that bearing\.)$/);
  assert.equal(await page.isHidden("#error"), true);
  assert.equal(await page.evaluate(() => S.flight.analysis.bearing_deg), 20);
  // 045 is the number 45; an empty field asks for the flight without a bearing.
  await page.fill("#fl-bearing", "045");
  await page.waitForFunction(() => S.flight.analysis.bearing_deg === 45);
  assert.equal(await page.inputValue("#fl-bearing"), "45");
  await page.fill("#fl-bearing", "");
  await page.waitForFunction(() => S.flight.analysis.bearing_deg === null);
  assert.equal(await page.evaluate(() => JSON.stringify(window.__watch.calls.filter((c) => c.cmd === "flight").at(-1).args.bearing)), "null");
  assert.equal(await page.textContent("#fl-tiles .tile:nth-child(3) .s"), "Depends on the bearing: type it in below.");

  // Zoom round the firing: every x tick lies within ten seconds of the firing.
  await page.click("#fl-zoom button[data-zoom=fire]");
  assert.equal(await page.getAttribute("#fl-zoom button[data-zoom=fire]", "aria-selected"), "true");
  assert.equal(await page.getAttribute("#fl-zoom button[data-zoom=all]", "aria-selected"), "false");
  const fireT = await page.evaluate(() => S.flight.analysis.fire.t_s);
  const ticks = await page.$$eval("#fl-chart-axial text.tick", (ts) => ts.map((t) => t.textContent));
  const xs = ticks.map(Number).filter((x) => x > 2);
  assert.ok(xs.length > 2 && xs.every((x) => x >= fireT - 10 && x <= fireT + 10), `${ticks} round ${fireT}`);

  // Export CSV: the dialog answer is where the table goes.
  await page.click("#btn-csv");
  await waitText(page, "#flights-note", `Saved ${csv}`);
  assert.match(readFileSync(csv, "utf8").split("\n")[0], /^[a-z_]+(,[a-z_]+)+\r?$/i);

  await page.click("#btn-folder");
  await page.waitForFunction(() => window.__watch.count("open_folder") === 1);
  // The stand-in creates its note and then writes the line: wait for the whole line.
  const noted = () => existsSync(host.opened) && readFileSync(host.opened, "utf8").endsWith("\n");
  for (let i = 0; i < 1200 && !noted(); i += 1) await page.waitForTimeout(50);
  assert.equal(readFileSync(host.opened, "utf8"), `${join(host.documents, "Tarnwick", "ZEP", "Logs")}\n`);

  // Erase: a hold of 1.4 s sends nothing, the fill goes back; a hold well past 1.5 s (3 s, so that a
  // busy machine cannot make it shorter) erases, with the bar counting blocks.
  await untilJumperOut(page, connectedAt);
  await page.click("#btn-erase");
  assert.equal(await page.isVisible("#erase-confirm"), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "btn-erase-hold");
  // The press and the release are timed by the page's own timers, so that a busy machine cannot
  // stretch the hold past 1.5 s: the release, due first, runs first however late both run.
  const half = await page.evaluate(() => new Promise((resolve) => {
    const button = document.getElementById("btn-erase-hold");
    let held = NaN;
    button.dispatchEvent(new PointerEvent("pointerdown"));
    setTimeout(() => { held = parseFloat(button.style.getPropertyValue("--held")); }, 700);
    setTimeout(() => { button.dispatchEvent(new PointerEvent("pointerup")); resolve(held); }, 1400);
  }));
  assert.ok(half > 20 && half < 80, `held ${half}% after 0.7 s`);
  await page.waitForTimeout(400);
  assert.equal(await page.evaluate(() => window.__watch.count("erase")), 0);
  assert.equal(await page.evaluate(() => document.getElementById("btn-erase-hold").style.getPropertyValue("--held")), "0%");
  assert.equal(await page.isVisible("#erase-confirm"), true);

  await page.evaluate(() => window.__watch.record("flights-progress-text"));
  await page.hover("#btn-erase-hold");
  await page.mouse.down();
  await page.waitForTimeout(3000);
  await page.mouse.up();
  await waitText(page, "#flights-note", "The board's log is erased. The logs on this computer are untouched.");
  assert.equal(await page.evaluate(() => window.__watch.count("erase")), 1);
  assert.equal(await page.isHidden("#erase-confirm"), true);
  const blocks = await page.evaluate(() => window.__watch.texts("flights-progress-text"));
  assert.equal(blocks[1], "Erasing the board's log…");
  assert.ok(blocks.includes("Erasing the board's log: block 64 of 64"), blocks.join(" | "));
  assert.ok(blocks.filter((b) => /^Erasing the board's log: block \d+ of 64$/.test(b)).length > 3, blocks.join(" | "));

  // By the keyboard: Space held 3 s erases again.
  await untilJumperOut(page, connectedAt);
  await page.click("#btn-erase");
  await page.keyboard.down("Space");
  await page.waitForTimeout(3000);
  await page.keyboard.up("Space");
  await page.waitForFunction(() => window.__watch.count("erase") === 2);
  await waitText(page, "#flights-note", "The board's log is erased. The logs on this computer are untouched.");
  await page.screenshot({ path: join(shots, "views-flights.png"), fullPage: true });

  // The strip left open while the board goes away: the hold runs the erase, which finds no board.
  await page.click("#btn-erase");
  await page.click("button.nav[data-view=board]");
  await page.click("#btn-connect");
  await waitText(page, "#side-board-text", "No board connected");
  await page.click("button.nav[data-view=flights]");
  assert.equal(await page.isVisible("#erase-confirm"), true);
  assert.equal(await page.isDisabled("#btn-erase"), true);
  await page.hover("#btn-erase-hold");
  await page.mouse.down();
  await page.waitForTimeout(3000);
  await page.mouse.up();
  await waitText(page, "#error", "No board is connected.");
  assert.equal(await page.textContent("#side-board-text"), "No board connected");
  assert.deepEqual(errors, []);
  await page.close();
});

test("a board that restarts into its boot loader mid-poll: no board, the port list, and the waiting drive", async () => {
  const host = await startHost();
  const { page, errors } = await openPage(host);
  await connectSim(page);
  assert.equal((await host.post("/.skyvane/bootloader")).status, 204);
  await waitText(page, "#side-board-text", "No board connected");
  assert.match(await page.textContent("#error"), /^The board did not answer/);
  assert.equal(await page.isVisible("#board-empty"), true);
  assert.equal(await page.isHidden("#board-live"), true);
  assert.equal(await page.getAttribute("#side-dot", "class"), "dot");
  assert.equal(await page.isEnabled("#port"), true);
  assert.equal(await page.textContent("#btn-connect"), "Connect");
  await page.waitForFunction(() => S.bootloader.includes("sim:"));
  assert.ok((await page.$$eval("#port option", (os) => os.map((o) => o.value))).includes("sim"));
  await page.click("#nav-firmware");
  assert.match(await page.textContent("#fw-bootloader"), /^A board is waiting in its bootloader \(drive sim:\)\. /);
  assert.equal(await page.textContent("#fw-board"),
    "A board is waiting in its bootloader. It has no firmware running, so it cannot say what it is.");
  await page.screenshot({ path: join(shots, "views-lost-board.png"), fullPage: true });
  assert.deepEqual(errors, []);
  await page.close();
});

test("replies that come after the user moved on are dropped: an earlier flight, a port list from before Connect", async () => {
  const host = await startHost();
  const { page } = await openPage(host);
  await downloadSimLog(page);

  // Flight 1 is asked for first, its answer held back until flight 2 is shown.
  await page.evaluate(() => window.__watch.holdNext("flight"));
  await page.click("#logs button.flight >> nth=0");
  await page.waitForFunction(() => window.__watch.held("flight") === 1);
  await page.click("#logs button.flight >> nth=1");
  await page.waitForFunction(() => window.__watch.count("flight") === 3);
  await page.waitForFunction(() => S.flight.index === 1 && document.getElementById("fl-title").textContent.startsWith("Flight 2"));
  await page.evaluate(() => window.__watch.release("flight"));
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => S.flight.index), 1);
  assert.match(await page.textContent("#fl-title"), /^Flight 2, /);
  assert.equal(await page.textContent("#logs button.flight.active span"), "Flight 2");

  // A port listing asked with no board connected ("connected": null), answered only after Connect.
  await page.click("button.nav[data-view=board]");
  await page.click("#btn-connect");
  await waitText(page, "#side-board-text", "No board connected");
  await page.evaluate(() => window.__watch.holdNext("ports"));
  await page.evaluate(() => { refreshPorts().catch(() => {}); });
  await page.waitForFunction(() => window.__watch.held("ports") === 1);
  await connectSim(page);
  await page.evaluate(() => window.__watch.release("ports"));
  // Well before the next 3-second port listing could bring the board back.
  await page.waitForTimeout(200);
  assert.notEqual(await page.evaluate(() => S.connected), null);
  const polls = await page.evaluate(() => window.__watch.count("live"));
  await page.waitForFunction((n) => window.__watch.count("live") > n + 3, polls);
  assert.equal(await page.textContent("#side-board-text"), "ZEP rev B, firmware 0.3.0");
  assert.equal(await page.isVisible("#board-live"), true);
  await page.close();
});

test("a flight shown while another view is up has its own charts once the Flights view is back", async () => {
  const host = await startHost();
  const { page, errors } = await openPage(host);
  await downloadSimLog(page);
  const axial = () => page.$eval("#fl-chart-axial svg path", (p) => p.getAttribute("d"));
  const flight2 = await axial();

  // Flight 1's answer comes only after the user has gone to the Board view.
  await page.evaluate(() => window.__watch.holdNext("flight"));
  await page.click("#logs button.flight >> nth=0");
  await page.waitForFunction(() => window.__watch.held("flight") === 1);
  await page.click("button.nav[data-view=board]");
  await page.evaluate(() => window.__watch.release("flight"));
  await page.waitForFunction(() => S.flight.index === 0);

  await page.click("button.nav[data-view=flights]");
  assert.match(await page.textContent("#fl-title"), /^Flight 1, /);
  const shown = await axial();
  assert.ok(shown !== flight2, "the charts still show flight 2");
  await page.evaluate(() => drawFlightCharts());
  assert.ok(shown === (await axial()), "the charts are not flight 1's");
  assert.deepEqual(errors, []);
  await page.close();
});

test("at the narrowest window a long flight title wraps, and Export CSV keeps its label on one line", async () => {
  const host = await startHost();
  const { page, errors } = await openPage(host);
  await page.setViewportSize({ width: 1024, height: 680 });
  await downloadSimLog(page);
  const lines = (id) => page.evaluate((id) => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById(id));
    return new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size;
  }, id);
  assert.ok((await lines("fl-title")) > 1, "the title fits on one line: the test shows nothing");
  assert.equal(await lines("btn-csv"), 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a bearing typed just before another flight is chosen stays with the flight it was typed for", async () => {
  const host = await startHost();
  const { page, errors } = await openPage(host);
  await downloadSimLog(page);
  const file = await page.evaluate(() => S.sel.file);

  await page.fill("#fl-bearing", "30");
  await page.click("#logs button.flight >> nth=0");
  await waitText(page, "#fl-title", /^Flight 1, /);
  await page.waitForTimeout(600);
  assert.deepEqual(await page.evaluate(() => [...S.bearings]), [[`${file}#1`, 30]]);
  assert.equal(await page.evaluate(() => S.flight.index), 0);
  assert.equal(await page.evaluate(() => window.__watch.calls.filter((c) => c.cmd === "flight").at(-1).args.bearing), null);
  assert.equal(await page.inputValue("#fl-bearing"), "");

  // Back on flight 2, its bearing is asked for and shown.
  await page.click("#logs button.flight >> nth=1");
  await page.waitForFunction(() => S.flight.index === 1 && S.flight.analysis.bearing_deg === 30);
  assert.equal(await page.inputValue("#fl-bearing"), "30");
  assert.deepEqual(errors, []);
  await page.close();
});

test("the maker's newer firmware: the news line, the sidebar dot and what Install would put on the board", async () => {
  const site = await startFirmwareSite([{ file: "zep_b_0.3.1.uf2", board: "B", version: "0.3.1", notes: "Steadier <b>spin</b> readings." }]);
  const host = await startHost({ options: siteOptions(site) });
  const { page, errors } = await openPage(host);
  await page.waitForFunction(() => S.site !== null && !S.siteAsking, null, { timeout: 20000 });
  assert.equal(await page.evaluate(() => S.site.problem), null);
  // No board yet: no news, and one offer is what a waiting board would get.
  assert.equal(await page.isHidden("#fw-news"), true);
  await connectSim(page);
  await waitText(page, "#fw-news-text", "Firmware 0.3.1 is available for this board, which runs 0.3.0.");
  assert.equal(await page.isVisible("#fw-news"), true);
  assert.match(await page.getAttribute("#nav-firmware", "class"), /\bnews\b/);
  assert.match(await page.getAttribute("#nav-firmware", "title"), / The dot: a newer firmware is ready for the connected board\.$/);

  await page.click("#btn-fw-news");
  assert.equal(await page.isVisible("#view-firmware"), true);
  const rows = await page.$$eval("#fw-file > *", (ns) => ns.map((n) => n.textContent));
  assert.deepEqual(rows.slice(0, 10), ["From", "The maker's web site", "Firmware", "0.3.1", "For board", "ZEP rev B",
    "Protocol", "2", "Program size", "1 kB"]);
  assert.equal(rows.at(-1), "Newer than the firmware on the board.");
  assert.ok(rows.includes("Kept in"));
  // Notes are text, never markup.
  assert.equal(await page.textContent("#fw-notes"), "Steadier <b>spin</b> readings.");
  assert.equal(await page.locator("#fw-notes b").count(), 0);
  const board = await page.$$eval("#fw-board > *", (ns) => ns.map((n) => n.textContent));
  assert.deepEqual(board, ["Board", "ZEP rev B", "Firmware", "0.3.0", "Protocol", "2", "Serial number", "51A0B0A2D00C0FFE",
    "Port", "simulated"]);
  assert.equal(await page.isEnabled("#btn-install"), true);
  assert.equal(await page.textContent("#btn-site"), "Check again");
  await page.screenshot({ path: join(shots, "views-firmware-offer.png"), fullPage: true });

  await page.click("button.nav[data-view=board]");
  await page.click("#btn-connect");
  await waitText(page, "#side-board-text", "No board connected");
  assert.doesNotMatch(await page.getAttribute("#nav-firmware", "class"), /\bnews\b/);
  assert.deepEqual(errors, []);
  await page.close();
});

test("live tiles, field tiles, gauge and calibration card from replies at the edges", async () => {
  const host = await startHost();
  const { page, errors } = await openPage(host);
  const cases = await page.evaluate(() => {
    S.connected = { port: "sim", ident: { serial: "", firmware: { hardware_rev: "B", version: { major: 0, minor: 3, patch: 0 }, protocol: 2 } },
      note: null, calibration: { set: true, bias: [16384, -8192, 0] } };
    const base = {
      status: { state: "safe", jumper: false, log_used: 10, log_capacity: 100, calibrated: true },
      state_label: "Safe", state_meaning: "m", light: "blue", battery_v: 7.5, bank_v: 0, match_v: 0, match_text: "Not measured",
      log_percent: 10, axial: 0.5, within_threshold: false, pad_ok: true, angle_deg: 60, magnitude_mg: 500,
      field_mg: [250, 400, -150.5], threshold: 0.22, north_deg: 90, dip_if_vertical_deg: 0, warnings: [], calibrating: null,
    };
    const ids = ["t-bank-s", "t-battery-s", "t-log", "t-log-s", "f-axial", "f-axial-s", "f-mag-s", "f-xyz", "compass-note",
      "cal-state", "btn-cal"];
    const show = (change) => {
      const v = structuredClone(base);
      change(v);
      renderLive(v);
      const out = Object.fromEntries(ids.map((id) => [id, document.getElementById(id).textContent]));
      out.needle = document.querySelector("#gauge .g-needle")?.getAttribute("class") ?? null;
      out.needleX = document.querySelector("#gauge .g-needle")?.getAttribute("d").match(/^M([-\d.]+)/)[1] ?? null;
      out.arrow = document.querySelectorAll("#compass .c-arrow").length;
      out.calDisabled = document.getElementById("btn-cal").disabled;
      out.warnings = Array.from(document.querySelectorAll("#warnings .warn"), (n) => n.textContent);
      return out;
    };
    return {
      plain: show(() => {}),
      charged: show((v) => { v.bank_v = 10; }),
      empty: show((v) => { v.bank_v = 1; }),
      charging: show((v) => { v.bank_v = 1.01; v.status.jumper = true; }),
      usb: show((v) => { v.battery_v = 0.99; }),
      battery: show((v) => { v.battery_v = 1.0; }),
      nearTen: show((v) => { v.log_percent = 9.96; }),
      noLog: show((v) => { v.status.log_capacity = 0; }),
      noReading: show((v) => { Object.assign(v, { field_mg: null, magnitude_mg: null, axial: null, angle_deg: null,
        within_threshold: null, pad_ok: null, north_deg: null, dip_if_vertical_deg: null }); }),
      weak: show((v) => { Object.assign(v, { magnitude_mg: 4, axial: null, within_threshold: null, dip_if_vertical_deg: null }); }),
      edgeBand: show((v) => { v.axial = 0.22; v.within_threshold = true; }),
      beyond: show((v) => { v.axial = 1.3; }),
      noArm: show((v) => { v.pad_ok = false; }),
      noArmOldFirmware: show((v) => { v.pad_ok = false; v.status.calibrated = null; }),
      limits: show((v) => { v.magnitude_mg = 220; }),
      unusual: show((v) => { v.magnitude_mg = 670.5; }),
      above: show((v) => { v.dip_if_vertical_deg = -12.4; }),
      notCalibrated: show((v) => { v.status.calibrated = false; }),
      jumper: show((v) => { v.status.jumper = true; }),
      warned: show((v) => { v.warnings = ["<i>Low</i> battery.", "Second."]; }),
    };
  });
  assert.equal(cases.plain["t-bank-s"], "Empty");
  assert.equal(cases.charged["t-bank-s"], "Charged");
  assert.equal(cases.empty["t-bank-s"], "Empty");
  assert.equal(cases.charging["t-bank-s"], "Charging");
  assert.equal(cases.usb["t-battery-s"], "No battery: running from USB");
  assert.equal(cases.battery["t-battery-s"], "");
  assert.equal(cases.nearTen["t-log"], "10.0");
  assert.equal(cases.plain["t-log"], "10");
  assert.equal(cases.plain["t-log-s"], "10 of 100 records");
  assert.equal(cases.noLog["t-log-s"], "This firmware does not report its log");
  assert.deepEqual([cases.noReading["f-axial"], cases.noReading["f-axial-s"], cases.noReading["f-xyz"],
    cases.noReading["compass-note"], cases.noReading.needle, cases.noReading.arrow], ["–", "No reading", "–", "No field reading.", null, 0]);
  assert.deepEqual([cases.weak["f-xyz"], cases.weak["f-axial"], cases.weak["f-mag-s"]], ["250, 400, -151", "–", "Unusual for the Earth's field"]);
  assert.equal(cases.edgeBand.needle, "g-needle in");
  assert.equal(cases.edgeBand["f-axial-s"], "Inside the firing band");
  assert.equal(cases.beyond.needleX, String(534 - 7));
  assert.equal(cases.noArm["f-axial-s"], "Outside the band, but the board would not arm here");
  assert.equal(cases.noArmOldFirmware["f-axial-s"], "Outside the firing band");
  assert.equal(cases.limits["f-mag-s"], "");
  assert.equal(cases.unusual["f-mag-s"], "Unusual for the Earth's field");
  assert.match(cases.plain["compass-note"], /dips 0° below the horizon\.$/);
  assert.match(cases.above["compass-note"], /dips 12° above the horizon\.$/);
  assert.equal(cases.plain["cal-state"],
    "Stored on the board: its own field at the sensor is 1000, -500, 0 mG along X, Y and Z, and comes off every reading.");
  assert.deepEqual([cases.plain["btn-cal"], cases.plain.calDisabled], ["Calibrate again…", false]);
  assert.deepEqual([cases.notCalibrated["cal-state"], cases.notCalibrated["btn-cal"]],
    ["Not calibrated. The board will not arm until it is.", "Calibrate…"]);
  assert.equal(cases.noArmOldFirmware.calDisabled, true);
  assert.equal(cases.jumper.calDisabled, true);
  assert.deepEqual(cases.warned.warnings, ["<i>Low</i> battery.", "Second."]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("readings move the gauge's needle and turn the compass's arrow in drawings that stay; another band draws the gauge anew",
  async () => {
    const host = await startHost();
    const { page, errors } = await openPage(host);
    const r = await page.evaluate(() => {
      const gauge = () => document.querySelector("#gauge svg");
      const compass = () => document.querySelector("#compass svg");
      const parts = () => Array.from(compass().children, (n) => n.getAttribute("class"));
      drawGauge(0.5, 0.22);
      drawCompass(90);
      const first = { gauge: gauge(), compass: compass(), needle: gauge().querySelector(".g-needle").getAttribute("d") };
      drawGauge(-0.1, 0.22);
      drawCompass(30);
      const moved = {
        kept: gauge() === first.gauge && compass() === first.compass,
        needle: gauge().querySelector(".g-needle").getAttribute("d"),
        needles: gauge().querySelectorAll(".g-needle").length,
        parts: parts(),
        html: [gauge().outerHTML, compass().outerHTML],
      };
      // The same readings drawn into emptied boxes give the same drawings.
      document.getElementById("gauge").replaceChildren();
      document.getElementById("compass").replaceChildren();
      drawGauge(-0.1, 0.22);
      drawCompass(30);
      const fresh = [gauge().outerHTML, compass().outerHTML];
      const drawnAnew = gauge() !== first.gauge && compass() !== first.compass;
      drawCompass(null);
      const noReading = parts();
      drawCompass(45);
      const back = parts();
      const kept = compass();
      drawGauge(0.1, 0.3);
      const band = gauge().querySelector(".g-band").getAttribute("width");
      return { first: first.needle, moved, fresh, drawnAnew, noReading, back, keptAgain: kept === compass(),
        newBand: gauge() !== first.gauge, band };
    });
    assert.ok(r.moved.kept, "a reading keeps the gauge and the compass");
    assert.notEqual(r.moved.needle, r.first);
    assert.equal(r.moved.needles, 1);
    assert.deepEqual(r.moved.parts, ["c-ring", "c-board", "c-arrow", "c-head", "c-north", "c-label", "c-label", "c-label"]);
    assert.ok(r.drawnAnew, "emptied boxes are drawn anew");
    assert.deepEqual(r.fresh, r.moved.html);
    assert.deepEqual(r.noReading, ["c-ring", "c-board", "c-label", "c-label", "c-label"]);
    assert.deepEqual(r.back, r.moved.parts, "the arrow comes back under the labels");
    assert.ok(r.keptAgain);
    assert.ok(r.newBand, "another band draws the gauge anew");
    assert.equal(Number(r.band), 0.6 / 2 * 508);
    assert.deepEqual(errors, []);
    await page.close();
  });

test("flight chart points: all of them for a short flight; for a long one, per pixel column where the line enters, turns and leaves", async () => {
  const host = await startHost();
  const { page } = await openPage(host);
  const r = await page.evaluate(() => {
    const short = columnPoints([0, 1, 2, 3], [5, null, 7, 8], -Infinity, Infinity, 0, 3, 100);
    // The series as the page keeps them: charted ones only, a missing value as NaN, drawn as a gap.
    const kept = chartedSeries({ t_s: [0, 1, 2, 3], axial: [0.5, null, 0.25, -1], angle_deg: [1, 2, 3, 4],
      magnitude_mg: [1, 2, 3, 4], spin_rev_s: [null, null, 2, 3], bank_v: [11.5, 11.5, 0, 0],
      battery_v: [7.75, 7.75, 7.5, 7.5], match_v: [1, 1, 1, 1], state: [1, 1, 2, 2] });
    const keptNames = Object.keys(kept).sort();
    const keptAxial = columnPoints(kept.t_s, kept.axial, -Infinity, Infinity, 0, 3, 100);
    const keptSpin = columnPoints(kept.t_s, kept.spin_rev_s, -Infinity, Infinity, 0, 3, 100);
    const zoomed = columnPoints([0, 1, 2, 3, 4], [5, 6, 7, 8, 9], 1, 3, 1, 3, 100);
    // Samples that share a time at either end of the window are all in it.
    const edges = columnPoints([0, 1, 1, 2, 3, 3, 4], [0, 1, 2, 3, 4, 5, 6], 1, 3, 1, 3, 100);
    const outside = columnPoints([0, 1, 2], [0, 1, 2], 5, 9, 5, 2, 100);
    // 100 columns, 100 samples to a column: a slow wave, a spike, a few lone nulls and a wide gap.
    const n = 10000;
    const times = Array.from({ length: n }, (_, i) => i / 100);
    const values = times.map((t, i) => (i === 4321 ? 50 : i % 7 === 3 ? null : i >= 6000 && i < 6300 ? null : Math.sin(t)));
    const long = columnPoints(times, values, -Infinity, Infinity, 0, times[n - 1], 100);
    const perColumn = new Map();
    for (const [t] of long) perColumn.set(Math.min(99, Math.floor(t)), (perColumn.get(Math.min(99, Math.floor(t))) || 0) + 1);
    const valid = long.filter((p) => p[1] !== null);
    return {
      short, keptNames, keptAxial, keptSpin, zoomed, edges, outside, count: long.length, most: Math.max(...perColumn.values()),
      ordered: long.every((p, i) => i === 0 || p[0] > long[i - 1][0]),
      first: long[0], last: long.at(-1), spike: long.some((p) => p[1] === 50),
      low: Math.min(...valid.map((p) => p[1])), nulls: long.filter((p) => p[1] === null).map((p) => p[0]),
      real: valid.every((p) => p[1] === values[Math.round(p[0] * 100)]),
    };
  });
  assert.deepEqual(r.short, [[0, 5], [1, null], [2, 7], [3, 8]]);
  assert.deepEqual(r.keptNames, ["axial", "bank_v", "battery_v", "spin_rev_s", "t_s"]);
  assert.deepEqual(r.keptAxial, [[0, 0.5], [1, null], [2, 0.25], [3, -1]]);
  assert.deepEqual(r.keptSpin, [[0, null], [1, null], [2, 2], [3, 3]]);
  assert.deepEqual(r.zoomed, [[1, 6], [2, 7], [3, 8]]);
  assert.deepEqual(r.edges, [[1, 1], [1, 2], [2, 3], [3, 4], [3, 5]]);
  assert.deepEqual(r.outside, []);
  assert.ok(r.count <= 400 && r.most <= 4, `${r.count} points, ${r.most} in one column`);
  assert.equal(r.ordered, true);
  assert.deepEqual(r.first, [0, 0]);
  assert.deepEqual(r.last, [99.98, Math.sin(99.98)], "the last sample with a value (the very last is a lone null)");
  assert.equal(r.spike, true);
  assert.ok(r.low < -0.9999);
  assert.deepEqual(r.nulls, [60, 61, 62], "only the columns the wide gap covers whole keep a null");
  assert.equal(r.real, true);
  await page.close();
});

// Watches the install: every "progress" report, and the step list's marks after each change.
async function watchSteps(page) {
  await page.evaluate(() => {
    window.__steps = { reports: [], marks: [] };
    window.skyvane.listen("progress", (e) => window.__steps.reports.push(`${e.payload.step} ${e.payload.done}`));
    const list = document.getElementById("fw-steps");
    new MutationObserver(() => {
      const marks = Array.from(list.children, (li) => li.className || "-").join(" ");
      if (window.__steps.marks.at(-1) !== marks) window.__steps.marks.push(marks);
    }).observe(list, { attributes: true, subtree: true });
  });
}

// The marks only ever move forward: done steps, then at most one under way, then untouched ones.
function assertStepsInOrder(marks) {
  const rank = { done: 0, active: 1, "-": 2 };
  let reached = -1;
  for (const line of marks) {
    const m = line.split(" ");
    assert.equal(m.length, 5, line);
    for (let i = 1; i < 5; i += 1) assert.ok(rank[m[i - 1]] <= rank[m[i]] && !(m[i - 1] === "active" && m[i] === "active"), line);
    const done = m.filter((x) => x === "done").length;
    assert.ok(done >= reached, `went back: ${marks.join(" | ")}`);
    reached = done;
  }
  assert.equal(marks.at(-1), "done done done done done");
}

test("install a UF2 file chosen through the dialog: the five steps in order, and the board back with the new identity", async () => {
  const { fixture } = await import("./views_lib.mjs");
  const host = await startHost({ options: ["--dialog", fixture("zep_b_0.3.1.uf2")] });
  const { page, errors } = await openPage(host);
  await connectSim(page);
  await page.click("#nav-firmware");
  await page.click("#btn-pick");
  await waitText(page, "#fw-file", /^FromA file on this computerFilezep_b_0\.3\.1\.uf2Firmware0\.3\.1For boardZEP rev B/);
  assert.equal(await page.textContent("#fw-file > .wide"), "Newer than the firmware on the board.");
  assert.equal(await page.textContent("#btn-site"), "Use the maker's web site's");
  assert.equal(await page.isEnabled("#btn-install"), true);

  await watchSteps(page);
  await page.click("#btn-install");
  await waitText(page, "#fw-result", "The board now runs firmware 0.3.1.", 60000);
  const { reports, marks } = await page.evaluate(() => window.__steps);
  const order = [...new Set(reports.map((r) => r.split(" ")[0]))];
  assert.deepEqual(order, ["check", "restart", "drive", "copy", "verify"]);
  assertStepsInOrder(marks);
  assert.ok(marks.some((m) => m === "done done done active -"), marks.join(" | "));
  assert.equal(await page.getAttribute("#fw-result", "class"), "ok");
  assert.equal(await page.textContent("#side-board-text"), "ZEP rev B, firmware 0.3.1");
  assert.match(await page.textContent("#fw-board"), /^BoardZEP rev BFirmware0\.3\.1/);
  assert.equal(await page.textContent("#fw-file > .wide"), "The same version as the firmware on the board.");
  assert.equal(await page.isHidden("#error"), true);
  assert.equal(await page.isHidden("#flights-progress"), true);
  // The board answers live again with its new firmware.
  const polls = await page.evaluate(() => window.__watch.count("live"));
  await page.waitForFunction((n) => window.__watch.count("live") > n + 2, polls);
  await page.screenshot({ path: join(shots, "views-firmware-installed.png"), fullPage: true });

  // Putting the file aside goes back to the site's offer (here none: no site answers).
  await page.click("#btn-site");
  assert.equal(await page.isHidden("#fw-steps-card"), true);
  assert.equal(await page.textContent("#btn-site"), "Check again");
  assert.deepEqual(errors, []);
  await page.close();
});

test("install the maker's published firmware from a loopback site onto the simulated board", async () => {
  const site = await startFirmwareSite([{ file: "zep_b_0.3.1.uf2", board: "B", version: "0.3.1" }]);
  const host = await startHost({ options: siteOptions(site) });
  const { page, errors } = await openPage(host);
  await page.waitForFunction(() => S.site !== null && !S.siteAsking && S.site.offers.length === 1, null, { timeout: 20000 });
  await connectSim(page);
  await page.click("#nav-firmware");
  await watchSteps(page);
  await page.click("#btn-install");
  await waitText(page, "#fw-result", "The board now runs firmware 0.3.1.", 60000);
  const { marks } = await page.evaluate(() => window.__steps);
  assertStepsInOrder(marks);
  assert.equal(await page.evaluate(() => window.__watch.calls.filter((c) => c.cmd === "install_published")
    .map((c) => JSON.stringify(c.args)).join()), '{"board":"B"}');
  assert.equal(await page.textContent("#side-board-text"), "ZEP rev B, firmware 0.3.1");
  // No newer firmware now: the news and the dot are gone.
  assert.equal(await page.isHidden("#fw-news"), true);
  assert.doesNotMatch(await page.getAttribute("#nav-firmware", "class"), /\bnews\b/);
  assert.equal(await page.textContent("#fw-file > .wide"), "The same version as the firmware on the board.");
  assert.deepEqual(errors, []);
  await page.close();
});

test("flight tiles, bearing note, events and charts from flights at the edges", async () => {
  const host = await startHost();
  const { page, errors } = await openPage(host);
  await page.click("button.nav[data-view=flights]");
  const r = await page.evaluate(() => {
    const series = { t_s: [0, 1, 2], axial: [0.5, null, 0.1], spin_rev_s: [null, null, null], bank_v: [0, 11, 0],
      battery_v: [7, 7, 7], angle_deg: [0, 0, 0], magnitude_mg: [1, 1, 1], match_v: [0, 0, 0], state: ["qualify", "armed", "lockout"] };
    const fired = {
      fired: true, ended_in: "lockout", threshold: 0.22, bearing_deg: null, samples: 12345, damaged: 0, duration_s: 83.4,
      firmware: "0.3.0", bias_mg: [124.4, -5.5, 0], battery_min_v: 7.04, bank_max_v: 11.6,
      events: [{ t_s: 0.05, state: "qualify", text: "Jumper <b>fitted</b>" }, { t_s: 2, state: "armed", text: "Armed, bank charging" }],
      pad: { magnitude_mg: 501.6, axial: 0.8, dip_deg: -63.5 },
      fire: { t_s: 1.5, axial: -0.2081, angle_deg: 102.01, tilt_deg: null, tilt_min_deg: 3.4, tilt_max_deg: 40.6, spin_rev_s: -0.04,
        bank_v: 11.58, match_v: 11.6 },
      spin: { peak_rev_s: 0.09, mean_rev_s: 0.05, turns: 1.4, clockwise: false, offset_mg: [3, 4] },
      series,
    };
    const show = (change) => {
      const a = structuredClone(fired);
      change(a);
      S.flight = { file: "x.zeplog", index: 0, downloaded: "2024-05-01T12:30:45Z", serial: "51A0B0A2D00C0FFE", analysis: a };
      renderFlight();
      return {
        tiles: Array.from(document.querySelectorAll("#fl-tiles .tile"), (t) =>
          [t.querySelector(".k").textContent, t.querySelector(".v").textContent, t.querySelector(".s").textContent]),
        note: document.getElementById("fl-bearing-note").textContent,
        events: Array.from(document.querySelectorAll("#fl-events tr"), (tr) => Array.from(tr.children, (c) => c.textContent)),
        bold: document.querySelectorAll("#fl-events b").length,
        spinChart: document.getElementById("fl-chart-spin").textContent,
        fireTab: document.querySelector("#fl-zoom button[data-zoom=fire]").disabled,
      };
    };
    return {
      fired: show(() => {}),
      bearing: show((a) => { a.bearing_deg = 45; a.fire.tilt_deg = 12.6; }),
      noFit: show((a) => { a.bearing_deg = 300; }),
      noPad: show((a) => { a.pad = null; a.fire.tilt_min_deg = null; a.fire.tilt_max_deg = null; }),
      spinning: show((a) => { a.fire.spin_rev_s = -1.5; a.spin.peak_rev_s = 2.5; a.spin.turns = 1.5; a.spin.clockwise = true;
        a.spin.offset_mg = null; a.damaged = 3; a.firmware = null; }),
      armed: show((a) => { Object.assign(a, { fired: false, fire: null, ended_in: "armed", bias_mg: null }); }),
      empty: show((a) => { Object.assign(a, { fired: false, fire: null, ended_in: null, pad: null, spin: null, samples: 0, bias_mg: null, firmware: null,
        duration_s: 0, battery_min_v: null, bank_max_v: null, events: [],
        series: { t_s: [], axial: [], spin_rev_s: [], bank_v: [], battery_v: [] } }); }),
    };
  });
  const byKey = (c) => Object.fromEntries(c.tiles.map(([k, v, s]) => [k, [v, s]]));
  const f = byKey(r.fired);
  assert.deepEqual(r.fired.tiles.map((t) => t[0]), ["Outcome", "Axis to field at firing", "Tilt from vertical at firing",
    "Spin at firing", "Bank before firing", "Field on the pad", "Airframe magnetism, sideways", "Battery, lowest",
    "Board's own field", "Recorded"]);
  assert.deepEqual(f["Outcome"], ["Fired at 1.5 s", "after the jumper was fitted"]);
  assert.deepEqual(f["Axis to field at firing"], ["102.0°", "Bx/|B| -0.208, threshold ±0.22"]);
  assert.deepEqual(f["Tilt from vertical at firing"], ["3° to 41°", "Depends on the bearing: type it in below."]);
  assert.deepEqual(f["Spin at firing"], ["0.04 rev/s", "Not spinning."]);
  assert.deepEqual(f["Bank before firing"], ["11.58 V", "Match sense 11.6 V"]);
  assert.deepEqual(f["Field on the pad"], ["502 mG", "Dips 64° if the rocket stood vertical."]);
  assert.deepEqual(f["Airframe magnetism, sideways"], ["5 mG", "Found from the spin and taken out."]);
  assert.deepEqual(f["Battery, lowest"], ["7.0 V", "Bank reached 11.60 V"]);
  assert.deepEqual(f["Board's own field"], ["124, -6, 0 mG", "Taken off every reading by the board."]);
  assert.deepEqual(f["Recorded"], ["12,345 records", "over 1:23.4, firmware 0.3.0"]);
  assert.equal(r.fired.note, "");
  assert.deepEqual(r.fired.events, [["Time", "What"], ["0.1 s", "Jumper <b>fitted</b>"], ["2.0 s", "Armed, bank charging"]]);
  assert.equal(r.fired.bold, 0);
  assert.equal(r.fired.spinChart, "No spin could be read: the sideways field was too small through this stretch.");
  assert.deepEqual(byKey(r.bearing)["Tilt from vertical at firing"], ["13°", "for a bearing of 45°"]);
  assert.deepEqual(byKey(r.noFit)["Tilt from vertical at firing"], ["3° to 41°", "No tilt fits that bearing."]);
  assert.deepEqual(byKey(r.noPad)["Tilt from vertical at firing"], ["–", "Needs a field reading from the pad."]);
  assert.equal(r.noPad.note, "There is no pad reading in this flight, so a bearing cannot be used.");
  const s = byKey(r.spinning);
  assert.deepEqual(s["Spin at firing"], ["1.50 rev/s", "Counter-clockwise seen from the tail."]);
  assert.deepEqual(s["Fastest spin"], ["2.50 rev/s", "2 turns, clockwise from the tail"]);
  assert.equal(s["Airframe magnetism, sideways"], undefined);
  assert.deepEqual(s["Recorded"], ["12,345 records", "over 1:23.4; 3 damaged records left out"]);
  const a = byKey(r.armed);
  assert.deepEqual(a["Outcome"], ["Did not fire", "The board was still armed when the jumper came out."]);
  assert.deepEqual(a["Board's own field"], ["Not taken off", "No calibration in this flight."]);
  assert.equal(r.armed.fireTab, true);
  assert.deepEqual(r.empty.tiles, [["Outcome", "Did not fire", ""], ["Board's own field", "Not taken off", "No calibration in this flight."],
    ["Recorded", "0 records", "over 0.0 s"]]);
  assert.deepEqual(r.empty.events, [["Time", "What"]]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the Firmware view without a board: a waiting board, offers for one or two revisions, a file for another revision", async () => {
  const host = await startHost();
  const { page, errors } = await openPage(host);
  await page.click("#nav-firmware");
  const r = await page.evaluate(() => {
    const image = (rev, minor) => ({ firmware: { hardware_rev: rev, version: { major: 0, minor, patch: 0 }, protocol: 2 }, size: 300000,
      blocks: 1, file_size: 1 });
    const offer = (rev, minor) => ({ board: rev, image: image(rev, minor), name: "n", folder: `/docs/Firmware`, published: "", notes: "" });
    const state = (set) => {
      Object.assign(S, { connected: null, bootloader: [], site: null, firmware: null, siteAsking: false }, set);
      renderFirmware();
      return {
        warn: document.getElementById("fw-bootloader").hidden ? null : document.getElementById("fw-bootloader").textContent,
        file: Array.from(document.getElementById("fw-file").children, (n) => n.textContent),
        install: !document.getElementById("btn-install").disabled,
      };
    };
    const board = { port: "/dev/ttyACM0", ident: { serial: "", firmware: { hardware_rev: "B", version: { major: 0, minor: 3, patch: 0 }, protocol: 2 } },
      note: null, calibration: null };
    const out = {
      asking: state({ siteAsking: true }),
      oneOffer: state({ bootloader: ["sim:"], site: { from_site: true, offers: [offer("B", 4)], problem: null } }),
      twoOffers: state({ bootloader: ["/media/u/RPI-RP2"], site: { from_site: true, offers: [offer("B", 4), offer("C", 4)], problem: null } }),
      none: state({ site: { from_site: true, offers: [], problem: null } }),
      problem: state({ site: { from_site: false, offers: [], problem: "The maker's web site could not be reached." } }),
      saved: state({ bootloader: ["sim:"], site: { from_site: false, offers: [offer("B", 4)], problem: "No connection." } }),
      otherRev: state({ connected: board, site: { from_site: true, offers: [offer("C", 4)], problem: null } }),
      fileOtherRev: state({ connected: board, firmware: { path: "/x.uf2", name: "<x>.uf2", image: image("C", 5) } }),
    };
    out.board = (state({ connected: board }), Array.from(document.getElementById("fw-board").children, (n) => n.textContent));
    return out;
  });
  assert.deepEqual(r.asking.file, ["Asking the maker's web site for the latest firmware…"]);
  assert.equal(r.oneOffer.warn, "A board is waiting in its bootloader (drive sim:). Press Install on the board to put the firmware shown under To install on it.");
  assert.deepEqual(r.oneOffer.file.slice(0, 4), ["From", "The maker's web site", "Firmware", "0.4.0"]);
  assert.ok(r.oneOffer.file.includes("No date given") && r.oneOffer.file.includes("293 kB"), r.oneOffer.file.join("|"));
  assert.equal(r.oneOffer.install, true);
  assert.equal(r.twoOffers.warn, "A board is waiting in its bootloader (drive /media/u/RPI-RP2). Choose a firmware file and press Install on the board.");
  assert.deepEqual(r.twoOffers.file, ["The maker's web site has firmware for ZEP rev B and ZEP rev C. A board waiting in its bootloader cannot say which it is: connect to the board, or choose the file for it from /docs/Firmware."]);
  assert.equal(r.twoOffers.install, false);
  assert.deepEqual(r.none.file, ["The maker's web site lists no firmware yet. Choose a firmware file."]);
  assert.deepEqual(r.problem.file, ["The maker's web site could not be reached. Choose a firmware file, or check again."]);
  assert.equal(r.saved.file.at(-1), "No connection. This is the firmware downloaded earlier.");
  assert.deepEqual(r.otherRev.file, ["The maker's web site has no firmware for ZEP rev B. Choose a firmware file."]);
  assert.equal(r.fileOtherRev.file.at(-1), "This firmware is for ZEP rev C, not the rev B board that is connected. It will not be installed.");
  assert.equal(r.fileOtherRev.file[3], "<x>.uf2");
  assert.equal(r.fileOtherRev.install, false);
  assert.deepEqual(r.board, ["Board", "ZEP rev B", "Firmware", "0.3.0", "Protocol", "2", "Serial number", "not reported", "Port", "/dev/ttyACM0"]);
  assert.deepEqual(errors, []);
  await page.close();
});

// The installer looks for the board again on its old port and on ports that look like ZEP
// boards; a simulated board installed from its boot loader with no connection before is neither,
// so this is the road of an install that fails in its last step.
test("a board waiting in its boot loader gets the chosen file; the failed check afterwards is marked and shown", async () => {
  const { fixture } = await import("./views_lib.mjs");
  const host = await startHost({ options: ["--dialog", fixture("zep_b_0.3.1.uf2")] });
  const { page, errors } = await openPage(host);
  await connectSim(page);
  await host.post("/.skyvane/bootloader");
  await waitText(page, "#side-board-text", "No board connected");
  await page.waitForFunction(() => S.bootloader.includes("sim:"), null, { timeout: 10000 });
  await page.click("#nav-firmware");
  assert.equal(await page.isEnabled("#btn-install"), false, "nothing to install yet");
  await page.click("#btn-pick");
  await waitText(page, "#fw-bootloader", "A board is waiting in its bootloader (drive sim:). Press Install on the board to put the firmware shown under To install on it.");
  assert.equal(await page.isEnabled("#btn-install"), true);
  await watchSteps(page);
  const ports = await page.evaluate(() => window.__watch.count("ports"));
  await page.click("#btn-install");
  await page.waitForFunction(() => S.busy === false && document.getElementById("fw-result").textContent !== "", null, { timeout: 90000 });
  const text = "The firmware was copied, but the board could not be checked afterwards. The board did not come back on a serial port. Unplug the board, plug it in again and connect to it.";
  assert.equal(await page.textContent("#fw-result"), text);
  assert.equal(await page.textContent("#error"), text);
  assert.equal(await page.isVisible("#error"), true);
  const marks = await page.evaluate(() => window.__steps.marks);
  assert.equal(marks.at(-1), "done done done done failed");
  assertStepsInOrder(marks.slice(0, -1).concat(["done done done done done"]));
  // The port list is read again after the failure: the board has left its boot loader.
  assert.ok(await page.evaluate(() => window.__watch.count("ports")) > ports);
  await page.waitForFunction(() => S.bootloader.length === 0);
  assert.equal(await page.isHidden("#fw-bootloader"), true);
  assert.equal(await page.isEnabled("#btn-install"), false);
  assert.deepEqual(errors, []);
  await page.close();
});
