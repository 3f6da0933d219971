// lineChart on fixed data in Chromium: the path text, the ticks, the legend, gaps, markers, band,
// peak, the geometry, and the crosshair and tooltip under the mouse. Run by page_frame.test.sh.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startHost, openPage, pageReady, shutdown, screenshots } from "./page_harness.mjs";

let page, context;

before(async () => {
  const host = await startHost();
  ({ page, context } = await openPage(host, { hook: true }));
  await pageReady(page);
  // A fixed box over the page to draw into.
  await page.evaluate(() => {
    const box = document.createElement("div");
    box.id = "test-chart";
    Object.assign(box.style, { position: "fixed", left: "0px", top: "0px", width: "800px", zIndex: "10",
      background: "var(--panel)" });
    document.body.append(box);
  });
});

after(async () => {
  await context?.close();
  await shutdown();
});

// Draws spec (with functions given as source texts) into the test box; returns what was drawn.
function draw(spec, width = 800) {
  return page.evaluate(([spec, width]) => {
    const box = document.getElementById("test-chart");
    box.style.width = `${width}px`;
    for (const key of ["fmtX", "fmtY"]) if (spec[key]) spec[key] = eval(spec[key]);
    lineChart(box, spec);
    const svg = box.querySelector("svg");
    const text = (sel) => [...box.querySelectorAll(sel)].map((t) => t.textContent);
    return {
      children: [...box.children].map((c) => c.className),
      viewBox: svg && svg.getAttribute("viewBox"),
      svgAttrs: svg && [svg.getAttribute("width"), svg.getAttribute("role"), svg.getAttribute("aria-label")],
      paths: [...box.querySelectorAll("path")].map((p) => p.getAttribute("d")),
      pathLooks: [...box.querySelectorAll("path")].map((p) => [p.style.stroke, p.getAttribute("stroke-dasharray"),
        p.getAttribute("stroke-linecap")]),
      yTicks: [...box.querySelectorAll("text.tick[text-anchor=end]:not(.band-label):not(.peak-label)")]
        .filter((t) => t.getAttribute("x") === "56").map((t) => t.textContent),
      xTicks: [...box.querySelectorAll("text.tick[text-anchor=middle]:not(.peak-label)")]
        .map((t) => [t.textContent, t.getAttribute("x")]),
      vGrid: [...box.querySelectorAll("line.grid")].filter((l) => l.getAttribute("x1") === l.getAttribute("x2")).length,
      legend: [...box.querySelectorAll(".legend > span")].map((s) => {
        const i = s.querySelector("i");
        return { name: s.textContent, radius: i.style.borderRadius, width: i.style.width, bg: i.style.background };
      }),
      markers: [...box.querySelectorAll("line.marker")].map((l) => l.getAttribute("x1")),
      markerLabels: [...box.querySelectorAll("text.tick")].filter((t) => !t.classList.contains("band-label") &&
        !t.classList.contains("peak-label") && t.getAttribute("x") !== "56" && t.getAttribute("text-anchor") !== "middle")
        .map((t) => [t.textContent, t.getAttribute("x"), t.getAttribute("y"), t.getAttribute("text-anchor")]),
      band: [...box.querySelectorAll("rect.band")].map((r) => [r.getAttribute("x"), r.getAttribute("width")]),
      bandLabel: text("text.band-label"),
      peak: [...box.querySelectorAll("circle.peak")].map((c) => [c.getAttribute("cx"), c.getAttribute("cy")]),
      peakLabel: [...box.querySelectorAll("text.peak-label")].map((t) => [t.textContent, t.getAttribute("text-anchor"),
        t.getAttribute("y")]),
      dots: [...box.querySelectorAll("circle.dot")].filter((c) => c.getAttribute("display") !== "none")
        .map((c) => [c.getAttribute("cx"), c.getAttribute("cy"), c.getAttribute("r")]),
      labels: text("text.axis-label"),
      tipHidden: box.querySelector(".tip")?.hidden,
    };
  }, [spec, width]);
}

test("the path text: M and L with one decimal, a gap lifts the pen; one series has no legend", async () => {
  const r = await draw({
    series: [{ name: "Bx/|B|", color: "var(--series-1)", points: [[0, 0], [1, 1], [2, null], [3, 3], [4, 2]] }],
    xLabel: "Seconds", yLabel: "Bx/|B|", height: 200,
  });
  assert.deepEqual(r.children, ["chart-wrap"]);
  assert.equal(r.viewBox, "0 0 800 200");
  assert.deepEqual(r.svgAttrs, ["100%", "img", "Bx/|B| versus Seconds"]);
  // X = 64 + x / 4 * 712; Y = 14 + (1 - y / 4) * 142 (the y axis runs 0 to 4).
  assert.deepEqual(r.paths, ["M64.0 156.0L242.0 120.5M598.0 49.5L776.0 85.0"]);
  assert.deepEqual(r.pathLooks, [["var(--series-1)", null, "round"]]);
  assert.deepEqual(r.yTicks, ["0", "1", "2", "3", "4"]);
  assert.deepEqual(r.xTicks.map((t) => t[0]), ["0", "0.5", "1", "1.5", "2", "2.5", "3", "3.5", "4"]);
  assert.deepEqual(r.xTicks.map((t) => t[1]), ["64", "153", "242", "331", "420", "509", "598", "687", "776"]);
  assert.equal(r.vGrid, 0, "a linear x axis has no vertical grid lines");
  assert.deepEqual(r.legend, []);
  assert.deepEqual(r.labels, ["Seconds", "Bx/|B|"]);
  assert.equal(r.tipHidden, true);
});

test("nice ticks of the y axis on the edge cases", async () => {
  const fmt = "(v) => v.toFixed(3)";
  const cases = [
    { what: "a single point at y 3", points: [[5, 3]], want: ["2.925", "2.950", "2.975", "3.000", "3.025", "3.050",
      "3.075"] },
    { what: "all zero", points: [[0, 0], [1, 0]], want: ["0.000", "0.200", "0.400", "0.600", "0.800", "1.000"] },
    { what: "0.5 to 0.9", points: [[0, 0.5], [1, 0.9]], want: ["0.400", "0.500", "0.600", "0.700", "0.800", "0.900",
      "1.000"] },
    { what: "0.5 to 0.9 with yZero", yZero: true, points: [[0, 0.5], [1, 0.9]],
      want: ["0.000", "0.200", "0.400", "0.600", "0.800", "1.000"] },
    { what: "-0.4 to 0.3", points: [[0, -0.4], [1, 0.3]], want: ["-0.600", "-0.400", "-0.200", "0.000", "0.200",
      "0.400"] },
    { what: "large values", points: [[0, 1200], [1, 7300]], want: ["0.000", "2000.000", "4000.000", "6000.000",
      "8000.000"] },
  ];
  for (const c of cases) {
    const r = await draw({ series: [{ name: "s", color: "red", points: c.points }], xLabel: "x", yLabel: "y",
      fmtY: fmt, yZero: c.yZero });
    assert.deepEqual(r.yTicks, c.want, c.what);
  }
  const single = await draw({ series: [{ name: "s", color: "red", points: [[5, 3]] }], xLabel: "x", yLabel: "y" });
  assert.deepEqual(single.xTicks, [["5", "64"]], "a single point's x is the one tick, on the left edge");
  assert.deepEqual(single.paths, ["M64.0 165.0"]);
});

test("nice steps: a step a rounding error above a nice one takes it; a given x range; y bounds stop the padding",
  async () => {
    const cases = [
      // (32.09 - 12.09) / 8 is 2.5000000000000004.
      { what: "x 12.09 to 32.09", points: [[12.09, 0], [32.09, 1]],
        x: ["12.5", "15", "17.5", "20", "22.5", "25", "27.5", "30"] },
      { what: "x 0 to 20", points: [[0, 0], [20, 1]], x: ["0", "2.5", "5", "7.5", "10", "12.5", "15", "17.5", "20"] },
      { what: "x 0 to 1", points: [[0, 0], [1, 1]], x: ["0", "0.2", "0.4", "0.6", "0.8", "1"] },
      { what: "an x range wider than the data", points: [[3, 0], [7, 1]], xRange: [0, 10],
        x: ["0", "2", "4", "6", "8", "10"] },
      { what: "an x range equal to the data's", points: [[12.09, 0], [32.09, 1]], xRange: [12.09, 32.09],
        x: ["12.5", "15", "17.5", "20", "22.5", "25", "27.5", "30"] },
      // y: the band and a reading near each end of ±1.
      { what: "y within ±1, bounded at ±1", points: [[0, 0.99], [1, -0.98], [2, 0.22]], yBounds: [-1, 1],
        y: ["-1", "-0.5", "0", "0.5", "1"] },
      { what: "y within ±1, unbounded", points: [[0, 0.99], [1, -0.98], [2, 0.22]], y: ["-1.5", "-1", "-0.5", "0", "0.5",
        "1", "1.5"] },
      { what: "y of ±0.3, bounded at ±1", points: [[0, 0.3], [1, -0.3]], yBounds: [-1, 1],
        y: ["-0.4", "-0.2", "0", "0.2", "0.4"] },
      { what: "y beyond its bounds still shows", points: [[0, 1.2], [1, -0.5]], yBounds: [-1, 1],
        y: ["-1", "-0.5", "0", "0.5", "1", "1.5"] },
      { what: "all zero, bounded at ±1", points: [[0, 0], [1, 0]], yBounds: [-1, 1], y: ["0", "0.2", "0.4", "0.6", "0.8",
        "1"] },
    ];
    for (const c of cases) {
      const r = await draw({ series: [{ name: "s", color: "red", points: c.points }], xLabel: "x", yLabel: "y",
        xRange: c.xRange, yBounds: c.yBounds });
      if (c.x) assert.deepEqual(r.xTicks.map((t) => t[0]), c.x, c.what);
      if (c.y) assert.deepEqual(r.yTicks, c.y, c.what);
    }
    // With an x range, the data lands where the range puts it: x 3 of 0 to 10 at 64 + 0.3 * 712.
    const ranged = await draw({ series: [{ name: "s", color: "red", points: [[3, 0], [7, 1]] }], xLabel: "x",
      yLabel: "y", xRange: [0, 10] });
    assert.match(ranged.paths[0], /^M277\.6 /);
  });

test("a chart drawn again leaves the box it scrolls in where it was", async () => {
  const kept = await page.evaluate(() => {
    const box = document.getElementById("test-chart");
    const scroller = document.createElement("div");
    Object.assign(scroller.style, { height: "300px", overflow: "auto" });
    const filler = document.createElement("div");
    filler.style.height = "200px";
    box.replaceWith(scroller);
    scroller.append(filler, box);
    box.style.position = "static";
    const spec = { series: [{ name: "s", color: "red", points: [[0, 1], [1, 2]] }], xLabel: "x", yLabel: "y" };
    lineChart(box, spec);
    scroller.scrollTop = scroller.scrollHeight;
    const before = scroller.scrollTop;
    lineChart(box, spec);
    const after = scroller.scrollTop;
    box.style.position = "fixed";
    scroller.replaceWith(box);
    return { before, after };
  });
  assert.ok(kept.before > 200, `the box scrolled to ${kept.before}`);
  assert.equal(kept.after, kept.before);
});

test("logarithmic ticks: 1, 2, 5 per decade, more multipliers for a short range, decades for a long one", async () => {
  const cases = [
    { what: "1 to 10", points: [[1, 1], [2, 10]], want: ["1", "2", "5", "10"] },
    { what: "1 to 1000", points: [[1, 1], [2, 1000]], want: ["1", "10", "100", "1000"] },
    { what: "2 to 3", points: [[1, 2], [2, 3]], want: ["2", "3"] },
    { what: "0.02 to 0.5", points: [[1, 0.02], [2, 0.5]], want: ["0.02", "0.05", "0.1", "0.2", "0.5"] },
    { what: "one value", points: [[1, 50], [2, 50]], want: ["40", "50", "60"] },
  ];
  for (const c of cases) {
    const r = await draw({ series: [{ name: "s", color: "red", points: c.points }], xLabel: "x", yLabel: "y",
      logY: true });
    assert.deepEqual(r.yTicks, c.want, c.what);
  }
  // Values at or below zero are gaps on a logarithmic axis; a logarithmic x axis has vertical grid lines.
  const r = await draw({
    series: [{ name: "s", color: "red", points: [[1, 5], [10, 0], [100, 50], [200, 60], [-1, 3], [1000, 500]] }],
    xLabel: "Hz", yLabel: "Power", logX: true, logY: true,
  });
  assert.equal(r.paths[0].match(/M/g).length, 3);
  assert.equal(r.paths[0].match(/L/g).length, 1);
  assert.deepEqual(r.xTicks.map((t) => t[0]), ["1", "10", "100", "1000"]);
  assert.equal(r.vGrid, 4);
});

test("legend for two or more series: names, round swatch for marks, dashed swatch from the pattern", async () => {
  const r = await draw({
    series: [
      { name: "Bx/|B|", color: "rgb(1, 2, 3)", points: [[0, 0.1], [1, 0.2]] },
      { name: "Band", color: "rgb(4, 5, 6)", dash: "5", points: [[0, 0.22], [1, 0.22]] },
      { name: "Events", color: "rgb(7, 8, 9)", marks: true, points: [[0.5, 0.15]] },
      { name: "Nothing", color: "rgb(9, 9, 9)", dash: "6 4", points: [[0, null], [1, NaN]] },
    ],
    xLabel: "t", yLabel: "y",
  });
  assert.deepEqual(r.children, ["legend", "chart-wrap"]);
  assert.deepEqual(r.legend.map((l) => l.name), ["Bx/|B|", "Band", "Events", "Nothing"]);
  assert.equal(r.legend[0].radius, "");
  assert.equal(r.legend[2].radius, "50%");
  assert.equal(r.legend[1].width, "18px");
  assert.match(r.legend[1].bg, /repeating-linear-gradient\(to right, rgb\(4, 5, 6\) 0px, rgb\(4, 5, 6\) 5px, transparent 5px, transparent 10px\)/);
  assert.match(r.legend[3].bg, /6px, transparent 6px, transparent 10px\)/);
  // Lines for the three line series (the empty one draws an empty path); a dot for the marks series.
  assert.equal(r.paths.length, 3);
  assert.equal(r.paths[2], "");
  assert.deepEqual(r.pathLooks[1], ["rgb(4, 5, 6)", "5", "butt"]);
  assert.deepEqual(r.dots.map((d) => d[2]), ["5"]);
});

test("markers inside the range stack their labels; a band and a peak with their labels", async () => {
  const r = await draw({
    series: [{ name: "s", color: "red", points: [[0, 0], [10, 10]] }],
    xLabel: "t", yLabel: "y",
    marker: { x: 2, label: "Armed" },
    markers: [{ x: 20, label: "Outside" }, { x: 9, label: "Fired" }, { x: NaN, label: "Never" }, null],
    band: { from: 5, label: "Firing band" },
    peak: { x: 9, y: 9, label: "Peak 9" },
  });
  // X = 64 + x / 10 * 712.
  assert.deepEqual(r.markers, ["206.4", "704.8"]);
  assert.deepEqual(r.markerLabels, [["Armed", "212.4", "26", "start"], ["Fired", "698.8", "40", "end"]]);
  assert.deepEqual(r.band, [["420", "356"]]);
  assert.deepEqual(r.bandLabel, ["Firing band"]);
  assert.deepEqual(r.peakLabel, [["Peak 9", "end", "86.6"]]);
  const none = await draw({
    series: [{ name: "s", color: "red", points: [[0, 0], [10, 10]] }], xLabel: "t", yLabel: "y",
    band: { from: 20, to: 30 }, peak: { x: 1, y: null }, marker: { x: -3, label: "before" },
  });
  assert.deepEqual([none.band, none.peak, none.markers], [[], [], []]);
});

test("geometry: default height, hidden and narrow containers; no valid point leaves the box empty", async () => {
  const series = [{ name: "s", color: "red", points: [[0, 1], [1, 2]] }];
  assert.equal((await draw({ series, xLabel: "x", yLabel: "y", height: 0 })).viewBox, "0 0 800 360");
  assert.equal((await draw({ series, xLabel: "x", yLabel: "y" }, 200)).viewBox, "0 0 320 360");
  assert.equal((await draw({ series, xLabel: "x", yLabel: "y", height: 150 }, 1000)).viewBox, "0 0 1000 150");
  const hidden = await page.evaluate((series) => {
    const box = document.createElement("div");
    box.hidden = true;
    document.body.append(box);
    lineChart(box, { series, xLabel: "x", yLabel: "y" });
    const viewBox = box.querySelector("svg").getAttribute("viewBox");
    box.remove();
    return viewBox;
  }, series);
  assert.equal(hidden, "0 0 800 360");
  const empty = await draw({ series: [{ name: "a", color: "red", points: [[0, null], [1, Infinity]] },
    { name: "b", color: "blue", points: [] }], xLabel: "x", yLabel: "y" });
  assert.deepEqual(empty.children, []);
});

async function hoverAt(svgX, svgY = 100) {
  const box = await page.evaluate(() => {
    const r = document.querySelector("#test-chart svg").getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width };
  });
  const W = Number((await page.getAttribute("#test-chart svg", "viewBox")).split(" ")[2]);
  await page.mouse.move(box.left + svgX / W * box.width, box.top + svgY);
  return page.evaluate(() => {
    const box = document.getElementById("test-chart");
    const tip = box.querySelector(".tip");
    const cross = box.querySelector("line.cross");
    return {
      cross: cross.getAttribute("display") === "none" ? null : cross.getAttribute("x1"),
      tip: tip.hidden ? null : [...tip.children].map((c) => c.textContent),
      tipLeft: parseFloat(tip.style.left),
      tipWidth: tip.offsetWidth,
      tipTop: parseFloat(tip.style.top),
      dots: [...box.querySelectorAll("circle.dot")].map((c) =>
        c.getAttribute("display") === "none" ? null : [c.getAttribute("cx"), c.getAttribute("cy"), c.getAttribute("r")]),
    };
  });
}

test("the crosshair and the tooltip follow the mouse to the nearest x and hide outside the plot", async () => {
  await page.mouse.move(900, 700);
  await draw({
    series: [
      { name: "Bank", color: "red", points: [[0, 1], [1, 2], [2, 3], [3, null], [4, 2]] },
      { name: "Events", color: "blue", marks: true, points: [[1, 1.5, "Armed"], [3, 2.2], [4, 2.5, ""]] },
    ],
    xLabel: "Time", yLabel: "V", height: 200, fmtX: "(v) => `${v} s`", fmtY: "(v) => v.toFixed(2)",
  });
  // X = 64 + x * 178.
  let h = await hoverAt(242);
  assert.equal(h.cross, "242.0");
  assert.deepEqual(h.tip, ["Time: 1 s", "Bank  2.00", "Armed  1.50"]);
  assert.equal(h.dots[3][0], "242.0");
  assert.equal(h.dots[3][2], "4.5");
  assert.equal(h.dots[4][2], "7");
  assert.equal(h.tipLeft, 242 + 12, "left of 65 % the tooltip stands right of the crosshair");
  assert.ok(Math.abs(h.tipTop - 80) < 1, `the tooltip stands 20 above the pointer (${h.tipTop})`);

  h = await hoverAt(153);
  assert.equal(h.cross, "64.0", "exactly halfway picks the smaller x");
  assert.deepEqual(h.tip, ["Time: 0 s", "Bank  1.00"]);
  assert.equal(h.dots[4], null, "a series without a point there hides its hover dot");

  h = await hoverAt(600);
  assert.equal(h.cross, "598.0");
  assert.deepEqual(h.tip, ["Time: 3 s", "Events  2.20"], "a gap gives no row");
  assert.equal(h.dots[3], null);
  assert.equal(h.tipLeft, 598 - h.tipWidth - 12, "over the right 35 % the tooltip stands left of the crosshair");

  h = await hoverAt(776);
  assert.deepEqual(h.tip, ["Time: 4 s", "Bank  2.00", "Events  2.50"], "an empty label keeps the series name");

  h = await hoverAt(59);
  assert.deepEqual([h.cross, h.tip, h.dots.slice(3)], [null, null, [null, null]]);
  h = await hoverAt(61);
  assert.equal(h.cross, "64.0");
  h = await hoverAt(781);
  assert.equal(h.tip, null);

  await hoverAt(242);
  await page.screenshot({ path: join(screenshots, "chart-hover.png"), clip: { x: 0, y: 0, width: 800, height: 260 } });
  await page.mouse.move(900, 700);
  const left = await page.evaluate(() => [document.querySelector("#test-chart .tip").hidden,
    document.querySelector("#test-chart line.cross").getAttribute("display")]);
  assert.deepEqual(left, [true, "none"]);
});

test("points out of x order are joined as given, and hovering finds the first point at an x", async () => {
  await page.mouse.move(900, 700);
  const r = await draw({
    series: [
      { name: "Loop", color: "red", points: [[2, 1], [0, 2], [1, 3], [1, 4]] },
      { name: "Steps", color: "blue", points: [[0, 1], [1, 2], [1, 2.5], [2, 3]] },
    ],
    xLabel: "x", yLabel: "y", height: 200, fmtY: "(v) => v.toFixed(1)",
  });
  // X = 64 + x * 356; the y axis runs 0 to 5: Y = 14 + (1 - y / 5) * 142.
  assert.deepEqual(r.paths[0], "M776.0 127.6L64.0 99.2L420.0 70.8L420.0 42.4");
  const h = await hoverAt(420);
  assert.deepEqual(h.tip, ["x: 1", "Loop  3.0", "Steps  2.0"]);
});

test("a chart drawn again with the same axes keeps its drawing and takes the new lines; anything else draws anew",
  async () => {
    await page.mouse.move(900, 700);
    // Like the live chart: a fixed band series holds the x range, y bounds hold the y axis.
    const live = (points, more = {}) => ({
      series: [
        { name: "Bx", color: "red", points },
        { name: "Band", color: "blue", dash: "6 4", points: [[-4, 0.2], [0, 0.2]] },
      ],
      xLabel: "Seconds ago", yLabel: "Bx", yBounds: [-1, 1], height: 200, fmtY: "(v) => v.toFixed(2)", ...more,
    });
    const mark = () => page.evaluate(() => { window.keptSvg = document.querySelector("#test-chart svg"); });
    const kept = () => page.evaluate(() => document.querySelector("#test-chart svg") === window.keptSvg);

    // Each set of points below gives the y axis -1 to 1.
    const first = await draw(live([[-4, 0.1], [-2, 0.8], [0, -0.5]]));
    await mark();
    await hoverAt(64);
    const again = await draw(live([[-3, -0.6], [-1, 0.9], [0, 0.4]]));
    assert.ok(await kept(), "the same axes keep the drawing");
    assert.notEqual(again.paths[0], first.paths[0]);
    assert.equal(again.paths[1], first.paths[1]);
    assert.equal(again.tipHidden, true, "a tooltip of the old lines is hidden");
    assert.deepEqual(again.children, first.children);
    assert.equal(again.legend.length, 2);

    // The same lines drawn fresh into an emptied box are the ones kept.
    const lines = again.paths;
    await page.evaluate(() => document.getElementById("test-chart").replaceChildren());
    const fresh = await draw(live([[-3, -0.6], [-1, 0.9], [0, 0.4]]));
    assert.ok(!(await kept()), "an emptied box is drawn anew");
    assert.deepEqual(fresh.paths, lines);
    await mark();

    // Hovering reads the new points.
    const x = 64 + (712 * 3) / 4;
    const h = await hoverAt(x);
    assert.deepEqual(h.tip, ["Seconds ago: -1", "Bx  0.90"]);
    await page.mouse.move(900, 700);
    await draw(live([[-3, 0.25], [-1, -0.75], [0, 0.9]]));
    assert.ok(await kept());
    assert.deepEqual((await hoverAt(x)).tip, ["Seconds ago: -1", "Bx  -0.75"]);
    await page.mouse.move(900, 700);

    // Each of these differs from the drawing before it in one thing only.
    const points = [[-3, -0.6], [-1, 0.9], [0, 0.4]];
    const changes = [
      ["another y label", live(points, { yLabel: "B" })],
      ["another width", live(points), 700],
      ["a wider x range", live([[-6, 0.25], ...points])],
      ["a y axis beyond the bounds", live([[-3, 2.5], ...points])],
      ["a series of marks", { ...live(points), series: [{ name: "Bx", color: "red", marks: true, points },
        { name: "Band", color: "blue", dash: "6 4", points: [[-4, 0.2], [0, 0.2]] }] }],
    ];
    for (const [what, spec, width] of changes) {
      await draw(live(points));
      await mark();
      const r = await draw(spec, width);
      assert.ok(!(await kept()), `${what} draws the chart anew`);
      assert.ok(r.viewBox, what);
    }
    // A series of marks drawn twice is drawn anew each time (its dots are not kept).
    const marks = changes[4][1];
    await draw(marks);
    await mark();
    await draw(marks);
    assert.ok(!(await kept()), "marks draw anew");
  });
