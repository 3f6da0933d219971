// The Chromium half of bench/flight_open.sh: skyvane-testhost serves the page with DOCUMENTS as
// the Documents folder (holding the long flight's log); the Flights view is opened and the
// flight's button clicked RUNS times. Prints one line per run with the milliseconds from the
// click to the three charts drawn and painted, then a line "at X Y BX BY": a point of the
// flight pane that changes when the flight is shown, and the centre of the flight's button
// (page pixels at 1280 x 860), for the window half.
//
//   node bench/flight_open_chromium.mjs BUILD_DIR DOCUMENTS RUNS
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { spawnTesthost } from "../tests/ui/testhost.mjs";

const source = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const { chromium } = createRequire(join(source, "tests/ui/package.json"))("playwright-core");
const [build, documents, runs] = [resolve(process.argv[2]), process.argv[3], Number(process.argv[4] ?? 3)];

const { proc: host, port, token } = await spawnTesthost(["--documents", documents],
  { executable: join(build, "skyvane-testhost") });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  // When each long answer's body was read and parsed, for the split of the time.
  await page.addInitScript(() => {
    window.__parsed = [];
    const json = Response.prototype.json;
    Response.prototype.json = async function () {
      const text = await this.text();
      const start = performance.now();
      const value = JSON.parse(text);
      window.__parsed.push({ start, end: performance.now() });
      return value;
    };
  });
  await page.goto(`http://127.0.0.1:${port}/index.html?token=${token}`);
  await page.waitForFunction(() => document.getElementById("port").options.length > 0);
  await page.click("button.nav[data-view=flights]");
  await page.waitForSelector("#logs button.flight", { timeout: 30000 });
  const at = await page.evaluate(() => {
    const pane = document.getElementById("flight-empty").getBoundingClientRect();
    const button = document.querySelector("#logs button.flight").getBoundingClientRect();
    return [Math.round(pane.left + pane.width / 2), Math.round(pane.bottom + 80),
      Math.round(button.left + button.width / 2), Math.round(button.top + button.height / 2)];
  });
  for (let run = 0; run < runs; run += 1) {
    const ms = await page.evaluate(() => new Promise((done) => {
      const charts = document.getElementById("fl-chart-volts");
      charts.replaceChildren();
      const observer = new MutationObserver(() => {
        if (!charts.querySelector("svg")) return;
        observer.disconnect();
        // After the frame that shows it has been painted.
        requestAnimationFrame(() => setTimeout(() => done({ start, end: performance.now() })));
      });
      observer.observe(charts, { childList: true });
      const start = performance.now();
      document.querySelector("#logs button.flight").click();
    }).then(({ start, end }) => {
      // From the click: the back end's work until its answer was announced, the transfer of the
      // answer's body, its parse, and the rest (the page's work and drawing) until painted.
      const answer = performance.getEntriesByType("resource").filter((e) => e.name.includes("/.skyvane/answer")).at(-1);
      const parsed = window.__parsed.at(-1);
      return { total: end - start, backEnd: answer.startTime - start, transfer: answer.responseEnd - answer.startTime,
        parse: parsed.end - parsed.start };
    }));
    const samples = await page.evaluate(() => S.flight.analysis.samples);
    if (samples !== Number(process.env.SKYVANE_BENCH_SAMPLES ?? 262141)) throw new Error(`the flight has ${samples} samples`);
    console.log(Math.round(ms.total));
    console.error(`split: back end ${Math.round(ms.backEnd)}, transfer ${Math.round(ms.transfer)}, parse ${Math.round(ms.parse)}, page and drawing ${Math.round(ms.total - ms.backEnd - ms.transfer - ms.parse)} ms`);
  }
  console.log(`at ${at.join(" ")}`);
} finally {
  await browser.close();
  host.kill();
}
