// lineChart with a full-log flight: 262,141 points in each of three series, drawn in headless
// Chromium from the page as skyvane-testhost serves it. Prints the median draw time (the call
// plus the layout and the next frame) and the median time to answer one mouse move.
// Targets: draw under 300 ms, hover under 16 ms.
//
//   node bench/line_chart.mjs BUILD_DIR [RUNS] [report]
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { spawnTesthost } from "../tests/ui/testhost.mjs";

const source = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const { chromium } = createRequire(join(source, "tests/ui/package.json"))("playwright-core");
const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 5);
const report = process.argv[4] === "report";

const documents = mkdtempSync(join(tmpdir(), "skyvane-bench-"));
const { proc: host, port, token } = await spawnTesthost(["--documents", documents],
  { executable: join(build, "skyvane-testhost") });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"] });
let status = 0;
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  await page.goto(`http://127.0.0.1:${port}/index.html?token=${token}`);
  await page.waitForFunction(() => typeof lineChart === "function");
  const result = await page.evaluate(async (runs) => {
    const n = 262141;
    const axial = [], spin = [], mag = [];
    for (let i = 0; i < n; i++) {
      const t = i / 75;
      const gap = i % 5000 < 20;
      axial.push([t, gap ? null : Math.sin(t / 9) * 0.9]);
      spin.push([t, gap ? null : 3 * Math.sin(t / 31) + Math.sin(t * 7) * 0.2]);
      mag.push([t, 480 + 40 * Math.cos(t / 17)]);
    }
    const box = document.createElement("div");
    Object.assign(box.style, { position: "fixed", left: "0px", top: "0px", width: "1000px", background: "white" });
    document.body.append(box);
    const spec = {
      series: [
        { name: "Bx/|B|", color: "var(--series-1)", points: axial },
        { name: "Spin", color: "var(--series-2)", points: spin },
        { name: "Field", color: "var(--series-3)", points: mag, dash: "6 4" },
      ],
      xLabel: "Seconds", yLabel: "Value", height: 300, marker: { x: 1200, label: "Fired" },
      band: { from: 1000, to: 1500, label: "Band" },
    };
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const draws = [], calls = [], hovers = [];
    for (let run = 0; run < runs; run++) {
      await frame();
      const start = performance.now();
      lineChart(box, spec);
      calls.push(performance.now() - start);
      box.getBoundingClientRect();
      await frame();
      draws.push(performance.now() - start);
    }
    const svg = box.querySelector("svg");
    const rect = svg.getBoundingClientRect();
    for (let i = 0; i < Math.max(20, runs); i++) {
      const x = rect.left + 70 + ((i * 37) % 900);
      const start = performance.now();
      svg.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: rect.top + 100, bubbles: true }));
      box.querySelector(".tip").getBoundingClientRect();
      hovers.push(performance.now() - start);
    }
    return { draw: median(draws), call: median(calls), hover: median(hovers), points: 3 * n };
  }, runs);
  console.log(`lineChart, ${result.points} points in 3 series: draw ${result.draw.toFixed(1)} ms ` +
    `(the call ${result.call.toFixed(1)} ms), hover ${result.hover.toFixed(2)} ms; targets 300 ms and 16 ms`);
  if (!report && (result.draw >= 300 || result.hover >= 16)) {
    console.error("lineChart is over its targets");
    status = 1;
  }
} finally {
  await browser.close();
  host.kill();
  rmSync(documents, { recursive: true, force: true });
}
process.exit(status);
