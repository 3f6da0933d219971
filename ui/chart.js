// Line charts drawn as SVG: lineChart(container, spec) replaces the container's content with the
// chart. A chart drawn again in the same container with the same axes, labels and series (a live
// chart, once a second) keeps its drawing and takes the new lines only. It uses nothing else of
// the page; only lineChart leaves this file.
"use strict";

const lineChart = (() => {
  const SVG_NS = "http://www.w3.org/2000/svg";
  const LEFT = 64, RIGHT = 24, TOP = 14, BOTTOM = 44;

  function make(tag, attributes, text) {
    const node = document.createElementNS(SVG_NS, tag);
    for (const key in attributes) node.setAttribute(key, String(attributes[key]));
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function div(className, text) {
    const node = document.createElement("div");
    node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Two decimals, shortest form; anything that rounds to zero is "0".
  function defaultFormat(value) {
    const rounded = Number(value.toFixed(2));
    return rounded === 0 ? "0" : String(rounded);
  }

  function tenth(value) {
    return Math.round(value * 10) / 10;
  }

  // Ticks of a linear axis from lo to hi, about n of them, on steps of 1, 2, 2.5 or 5 times a power of ten.
  // A wanted step a rounding error above a nice one (2.5000000000000004) takes the nice one.
  function niceTicks(lo, hi, n) {
    if (lo === hi) {
      lo -= 1;
      hi += 1;
    }
    const raw = (hi - lo) / n;
    const mag = Math.pow(10, Math.floor(Math.log10(raw)));
    let step = 10 * mag;
    for (const m of [1, 2, 2.5, 5, 10]) {
      if (m * mag >= raw * (1 - 1e-9)) {
        step = m * mag;
        break;
      }
    }
    const start = Math.floor(lo / step + 1e-9) * step;
    const end = Math.ceil(hi / step - 1e-9) * step;
    const ticks = [];
    for (let k = 0; ; k++) {
      const t = start + k * step;
      if (t > end + step * 1e-6) break;
      ticks.push(Math.abs(t) < step * 1e-9 ? 0 : t);
    }
    return ticks;
  }

  function power(m, k) {
    return k < 0 ? m / Math.pow(10, -k) : m * Math.pow(10, k);
  }

  // Ticks of a logarithmic axis whose range lo to hi is given in decades; the ticks are real values.
  function logTicks(lo, hi) {
    const pick = (multipliers) => {
      const ticks = [];
      for (let k = Math.floor(lo) - 1; k <= Math.ceil(hi); k++) {
        for (const m of multipliers) {
          const value = power(m, k);
          const decade = Math.log10(value);
          if (decade >= lo - 1e-9 && decade <= hi + 1e-9) ticks.push(value);
        }
      }
      return ticks;
    };
    let ticks = pick([1, 2, 5]);
    if (ticks.length < 3) ticks = pick([1, 1.5, 2, 3, 4, 5, 6, 8]);
    if (ticks.length > 9) ticks = pick([1]);
    return ticks;
  }

  // A point counts when its x and y are finite numbers (above 0 on a logarithmic axis).
  function usable(x, y, logX, logY) {
    if (typeof x !== "number" || typeof y !== "number" || x - x !== 0 || y - y !== 0) return false;
    return (!logY || y > 0) && (!logX || x > 0);
  }

  // The text of a path's d attribute, written as ASCII bytes: a flight's chart has hundreds of
  // thousands of points, and number-to-text conversions dominate the drawing otherwise.
  let pathBytes = new Uint8Array(1 << 16);
  const ascii = new TextDecoder("latin1");
  class PathText {
    constructor() {
      this.at = 0;
    }
    // Command M (77) or L (76) and the point, each coordinate with one decimal: "M64.0 120.5".
    point(command, x, y) {
      if (this.at + 64 > pathBytes.length) {
        const bigger = new Uint8Array(pathBytes.length * 2);
        bigger.set(pathBytes.subarray(0, this.at));
        pathBytes = bigger;
      }
      pathBytes[this.at++] = command;
      this.number(x);
      pathBytes[this.at++] = 32;
      this.number(y);
    }
    number(value) {
      if (!(Math.abs(value) < 1e15)) {
        for (const c of value.toFixed(1)) pathBytes[this.at++] = c.charCodeAt(0);
        return;
      }
      const tenths = Math.round(Math.abs(value) * 10);
      if (value < 0 && tenths !== 0) pathBytes[this.at++] = 45;
      const decimal = tenths % 10;
      let whole = (tenths - decimal) / 10;
      const start = this.at;
      do {
        const digit = whole % 10;
        pathBytes[this.at++] = 48 + digit;
        whole = (whole - digit) / 10;
      } while (whole > 0);
      for (let a = start, b = this.at - 1; a < b; a++, b--) {
        const t = pathBytes[a];
        pathBytes[a] = pathBytes[b];
        pathBytes[b] = t;
      }
      pathBytes[this.at++] = 46;
      pathBytes[this.at++] = 48 + decimal;
    }
    text() {
      return ascii.decode(pathBytes.subarray(0, this.at));
    }
  }

  function dashParts(dash) {
    const parts = String(dash).split(/[\s,]+/).filter((p) => p !== "").map(Number);
    const on = parts[0] || 0;
    return [on, parts.length > 1 ? parts[1] : on];
  }

  function swatch(series) {
    const i = document.createElement("i");
    i.style.background = series.color;
    if (series.marks) {
      i.style.borderRadius = "50%";
    } else if (series.dash) {
      const [on, off] = dashParts(series.dash);
      i.style.width = "18px";
      i.style.height = "3px";
      i.style.borderRadius = "0";
      i.style.verticalAlign = "middle";
      i.style.background =
        `repeating-linear-gradient(to right, ${series.color} 0px, ${series.color} ${on}px, ` +
        `transparent ${on}px, transparent ${on + off}px)`;
    }
    return i;
  }

  function innerWidth(container) {
    const style = getComputedStyle(container);
    const width = container.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
    return width > 0 ? width : 0;
  }

  // The chart each container shows, for drawing it again: { key, wrap, paths, hide, data }.
  const drawn = new WeakMap();

  // Works out the hover positions of what a chart shows (the distinct x of every valid point,
  // ascending) once the browser is idle after drawing, unless the first mouse move came first.
  function hoverWhenIdle(data, wrap, valid) {
    (window.requestIdleCallback || setTimeout)(() => {
      if (data.positions === null && wrap.isConnected) data.positions = hoverPositions(data.series, valid);
    });
  }

  // The d attribute of a series' line; a point that is not usable lifts the pen.
  function linePath(points, X, Y, logX, logY) {
    const d = new PathText();
    let pen = false;
    for (let i = 0; i < points.length; i++) {
      const p = points[i];
      if (!usable(p[0], p[1], logX, logY)) {
        pen = false;
        continue;
      }
      d.point(pen ? 76 : 77, X(p[0]), Y(p[1]));
      pen = true;
    }
    return d.text();
  }

  function lineChart(container, spec) {
    const series = spec.series || [];
    const logX = !!spec.logX, logY = !!spec.logY;
    const fmtX = spec.fmtX || defaultFormat, fmtY = spec.fmtY || defaultFormat;
    const tx = logX ? Math.log10 : (v) => v;
    const ty = logY ? Math.log10 : (v) => v;
    const valid = (p) => usable(p[0], p[1], logX, logY);

    // The data ranges, in one pass over the points.
    // Also notes which series are in x order, so that hovering can look their points up quickly.
    let x0 = Infinity, x1 = -Infinity, yLo = Infinity, yHi = -Infinity, count = 0;
    const ordered = series.map(() => true);
    series.forEach((s, n) => {
      const points = s.points;
      let last = -Infinity;
      for (let i = 0; i < points.length; i++) {
        const p = points[i];
        if (ordered[n] && !(p[0] >= last)) ordered[n] = false;
        last = p[0];
        if (!usable(p[0], p[1], logX, logY)) continue;
        const x = tx(p[0]), y = ty(p[1]);
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < yLo) yLo = y;
        if (y > yHi) yHi = y;
        count++;
      }
    });
    if (count === 0) {
      container.replaceChildren();
      drawn.delete(container);
      return;
    }
    if (spec.yZero && !logY) {
      yLo = Math.min(yLo, 0);
      yHi = Math.max(yHi, 0);
    }
    // xRange [from, to]: a linear x axis spans this instead of the data's own range, so that
    // charts of one stretch of time line up and share their ticks.
    const xRange = spec.xRange;
    if (!logX && xRange && Number.isFinite(xRange[0]) && Number.isFinite(xRange[1]) && xRange[1] >= xRange[0]) {
      x0 = xRange[0];
      x1 = xRange[1];
    }

    const W = Math.max(320, innerWidth(container) || 800);
    const H = spec.height || 360;
    const pw = W - LEFT - RIGHT, ph = H - TOP - BOTTOM;

    // The x axis.
    let xTicks;
    if (logX) {
      const widen = x1 > x0 ? (x1 - x0) * 0.06 : 0.1;
      x0 -= widen;
      x1 += widen;
      xTicks = logTicks(x0, x1);
    } else if (x0 === x1) {
      xTicks = [x0];
    } else {
      xTicks = niceTicks(x0, x1, 8).filter((t) => t >= x0 - 1e-9 && t <= x1 + 1e-9);
    }

    // The y axis.
    let yTicks;
    if (logY) {
      const widen = yHi > yLo ? (yHi - yLo) * 0.12 : 0.1;
      yLo -= widen;
      yHi += widen;
      yTicks = logTicks(yLo, yHi);
    } else {
      let pad = (yHi - yLo) * 0.04;
      if (pad === 0) pad = Math.abs(yHi) * 0.02;
      if (pad === 0) pad = 1;
      let lo = yLo >= 0 ? Math.max(0, yLo - pad) : yLo - pad;
      let hi = yHi + pad;
      // yBounds [least, greatest]: the values the quantity can take. The padding stops there
      // (Bx/|B| within ±1 keeps an axis of ±1), though data beyond them still shows.
      const bounds = spec.yBounds;
      if (bounds && Number.isFinite(bounds[0])) lo = Math.max(lo, Math.min(yLo, bounds[0]));
      if (bounds && Number.isFinite(bounds[1])) hi = Math.min(hi, Math.max(yHi, bounds[1]));
      yTicks = niceTicks(lo, hi, 5);
      yLo = yTicks[0];
      yHi = yTicks[yTicks.length - 1];
    }

    const xSpan = x1 === x0 ? 1 : x1 - x0;
    const ySpan = yHi - yLo;
    const X = (x) => LEFT + (tx(x) - x0) / xSpan * pw;
    const Y = (y) => TOP + (1 - (ty(y) - yLo) / ySpan) * ph;
    const right = W - RIGHT, bottom = TOP + ph;

    // What the drawing depends on besides the lines. The same again in the same container: the
    // lines are replaced and everything else stays.
    const key = JSON.stringify([
      W, H, x0, x1, yLo, yHi, logX, logY, xTicks.map(fmtX), yTicks.map(fmtY), spec.xLabel, spec.yLabel,
      spec.band || null, spec.marker || null, spec.markers || null, spec.peak || null,
      series.map((s) => [s.name, s.color, s.dash || null, !!s.marks]),
    ]);
    // The series shown, which a drawing again replaces, and their hover positions once known.
    const data = { series, ordered, fmtX, fmtY, positions: null };
    const before = drawn.get(container);
    if (before && before.key === key && before.wrap.parentNode === container && !series.some((s) => s.marks)) {
      before.hide();
      series.forEach((s, n) => before.paths[n].setAttribute("d", linePath(s.points, X, Y, logX, logY)));
      before.data = data;
      hoverWhenIdle(data, before.wrap, valid);
      return;
    }

    // The new chart is built aside and takes the old one's place at the end, so the container
    // never stands empty in a layout: a view scrolled down to the chart stays where it is.
    const parts = [];
    if (series.length >= 2) {
      const legend = div("legend");
      for (const s of series) {
        const entry = document.createElement("span");
        entry.append(swatch(s), String(s.name));
        legend.append(entry);
      }
      parts.push(legend);
    }
    const wrap = div("chart-wrap");
    const root = make("svg", {
      viewBox: `0 0 ${W} ${H}`, width: "100%", role: "img", "aria-label": `${spec.yLabel} versus ${spec.xLabel}`,
    });

    for (const t of yTicks) {
      const y = tenth(Y(t));
      root.append(make("line", { class: "grid", x1: LEFT, y1: y, x2: right, y2: y }));
      root.append(make("text", { class: "tick", x: LEFT - 8, y: tenth(y + 4), "text-anchor": "end" }, fmtY(t)));
    }
    for (const t of xTicks) {
      const x = tenth(X(t));
      if (logX) root.append(make("line", { class: "grid", x1: x, y1: TOP, x2: x, y2: bottom }));
      root.append(make("text", { class: "tick", x, y: H - 26, "text-anchor": "middle" }, fmtX(t)));
    }
    root.append(make("line", { class: "axis", x1: LEFT, y1: bottom, x2: right, y2: bottom }));
    root.append(make("text", { class: "axis-label", x: LEFT + pw / 2, y: H - 6, "text-anchor": "middle" },
      String(spec.xLabel)));
    const yTitle = { x: TOP, y: TOP + ph / 2 };
    root.append(make("text", {
      class: "axis-label", x: yTitle.x, y: yTitle.y, "text-anchor": "middle",
      transform: `rotate(-90 ${yTitle.x} ${yTitle.y})`,
    }, String(spec.yLabel)));

    // The band: a shaded stretch of the x axis.
    const band = spec.band;
    if (band && Number.isFinite(band.from)) {
      const start = logX ? Math.pow(10, x0) : x0;
      const end = logX ? Math.pow(10, x1) : x1;
      const left = Math.max(LEFT, X(Math.max(band.from, start)));
      const edge = Math.min(right, X(Number.isFinite(band.to) ? band.to : end));
      if (edge > left) {
        root.append(make("rect", { class: "band", x: tenth(left), y: TOP, width: tenth(edge - left), height: ph }));
        if (band.label) {
          root.append(make("text", {
            class: "tick band-label", x: tenth(edge - 6), y: bottom - 8, "text-anchor": "end",
          }, String(band.label)));
        }
      }
    }

    // Vertical markers; their labels stack 14 apart.
    const markers = [spec.marker, ...(spec.markers || [])].filter((m) => {
      if (!m || !Number.isFinite(m.x)) return false;
      const t = tx(m.x);
      return t >= x0 && t <= x1;
    });
    markers.forEach((m, n) => {
      const x = tenth(X(m.x));
      root.append(make("line", { class: "marker", x1: x, y1: TOP, x2: x, y2: bottom }));
      if (m.label !== undefined && m.label !== null && m.label !== "") {
        const onRight = X(m.x) > LEFT + 0.7 * pw;
        root.append(make("text", {
          class: "tick", x: tenth(onRight ? x - 6 : x + 6), y: TOP + 12 + 14 * n, "text-anchor": onRight ? "end" : "start",
        }, String(m.label)));
      }
    });

    // Lines, then dots.
    const paths = [];
    for (const s of series) {
      if (s.marks) continue;
      const path = make("path", {
        d: linePath(s.points, X, Y, logX, logY), fill: "none", "stroke-width": 2, "stroke-linejoin": "round",
        "stroke-linecap": s.dash ? "butt" : "round",
      });
      path.style.stroke = s.color;
      if (s.dash) path.setAttribute("stroke-dasharray", String(s.dash));
      root.append(path);
      paths.push(path);
    }
    for (const s of series) {
      if (!s.marks) continue;
      for (const p of s.points) {
        if (!valid(p)) continue;
        const dot = make("circle", { class: "dot", cx: X(p[0]).toFixed(1), cy: Y(p[1]).toFixed(1), r: 5 });
        dot.style.fill = s.color;
        root.append(dot);
      }
    }

    // The peak: a ringed point with an optional label.
    const peak = spec.peak;
    if (peak && Number.isFinite(peak.x) && Number.isFinite(peak.y)) {
      const px = X(peak.x), py = Y(peak.y);
      if (Number.isFinite(px) && Number.isFinite(py)) {
        root.append(make("circle", { class: "peak", cx: tenth(px), cy: tenth(py), r: 6, fill: "none" }));
        if (peak.label !== undefined && peak.label !== null && peak.label !== "") {
          const anchor = px > LEFT + 0.75 * pw ? "end" : px < LEFT + 0.25 * pw ? "start" : "middle";
          root.append(make("text", {
            class: "tick peak-label", x: tenth(px), y: tenth(py - TOP < 26 ? py + 20 : py - 12), "text-anchor": anchor,
          }, String(peak.label)));
        }
      }
    }

    // Hover: the crosshair, a dot per series and the tooltip.
    const cross = make("line", { class: "cross", x1: 0, y1: TOP, x2: 0, y2: bottom, display: "none" });
    root.append(cross);
    const hoverDots = series.map((s) => {
      const dot = make("circle", { class: "dot", cx: 0, cy: 0, r: s.marks ? 7 : 4.5, display: "none" });
      dot.style.fill = s.color;
      root.append(dot);
      return dot;
    });
    const tip = div("tip");
    tip.hidden = true;
    wrap.append(root, tip);
    container.replaceChildren(...parts, wrap);

    const hide = () => {
      tip.hidden = true;
      cross.setAttribute("display", "none");
      for (const dot of hoverDots) dot.setAttribute("display", "none");
    };
    const chart = { key, wrap, paths, hide, data };
    drawn.set(container, chart);
    hoverWhenIdle(data, wrap, valid);
    root.addEventListener("mouseleave", hide);
    root.addEventListener("mousemove", (event) => {
      const box = root.getBoundingClientRect();
      if (box.width <= 0) return;
      const at = (event.clientX - box.left) / box.width * W;
      if (at < LEFT - 4 || at > right + 4) {
        hide();
        return;
      }
      const shown = chart.data;
      if (shown.positions === null) shown.positions = hoverPositions(shown.series, valid);
      const x = nearest(shown.positions, X, at);
      const cx = X(x);
      cross.setAttribute("x1", cx.toFixed(1));
      cross.setAttribute("x2", cx.toFixed(1));
      cross.removeAttribute("display");

      const rows = [div("tip-head", `${spec.xLabel}: ${shown.fmtX(x)}`)];
      shown.series.forEach((s, n) => {
        const p = firstAt(s.points, x, shown.ordered[n]);
        if (!p || !valid(p)) {
          hoverDots[n].setAttribute("display", "none");
          return;
        }
        hoverDots[n].setAttribute("cx", cx.toFixed(1));
        hoverDots[n].setAttribute("cy", Y(p[1]).toFixed(1));
        hoverDots[n].removeAttribute("display");
        const row = document.createElement("div");
        const value = document.createElement("b");
        value.textContent = shown.fmtY(p[1]);
        const label = typeof p[2] === "string" && p[2] !== "" ? p[2] : String(s.name);
        row.append(swatch({ color: s.color }), `${label}  `, value);
        rows.push(row);
      });
      tip.replaceChildren(...rows);
      tip.hidden = false;
      const left = cx / W * box.width;
      tip.style.left = `${left > 0.65 * box.width ? left - tip.offsetWidth - 12 : left + 12}px`;
      tip.style.top = `${Math.max(0, event.clientY - box.top - 20)}px`;
    });
  }

  // Sorted distinct x of the valid points of all series. Series that are each in x order (as
  // every flight is) are merged; others are sorted.
  function hoverPositions(series, valid) {
    const lists = series.map((s) => {
      const xs = new Float64Array(s.points.length);
      let n = 0, ordered = true;
      for (let i = 0; i < s.points.length; i++) {
        const p = s.points[i];
        if (!valid(p)) continue;
        if (n > 0 && p[0] < xs[n - 1]) ordered = false;
        xs[n++] = p[0];
      }
      return { xs: xs.subarray(0, n), ordered };
    });
    let merged;
    if (lists.every((l) => l.ordered)) {
      merged = lists.reduce((a, b) => mergeSorted(a, b.xs), new Float64Array(0));
    } else {
      merged = new Float64Array(lists.reduce((n, l) => n + l.xs.length, 0));
      let at = 0;
      for (const l of lists) {
        merged.set(l.xs, at);
        at += l.xs.length;
      }
      merged.sort();
    }
    let k = 0;
    for (let i = 0; i < merged.length; i++) if (k === 0 || merged[i] !== merged[k - 1]) merged[k++] = merged[i];
    return merged.subarray(0, k);
  }

  function mergeSorted(a, b) {
    if (a.length === 0) return b.slice();
    const out = new Float64Array(a.length + b.length);
    let i = 0, j = 0, k = 0;
    while (i < a.length && j < b.length) out[k++] = a[i] <= b[j] ? a[i++] : b[j++];
    while (i < a.length) out[k++] = a[i++];
    while (j < b.length) out[k++] = b[j++];
    return out;
  }

  // The position whose X is nearest to at; of two equally near, the smaller.
  function nearest(positions, X, at) {
    let lo = 0, hi = positions.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (X(positions[mid]) < at) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0 && Math.abs(at - X(positions[lo - 1])) <= Math.abs(X(positions[lo]) - at)) return positions[lo - 1];
    return positions[lo];
  }

  // The first point whose x is exactly x: found by halving when the points are in x order.
  function firstAt(points, x, ordered) {
    if (!ordered) {
      for (let i = 0; i < points.length; i++) if (points[i][0] === x) return points[i];
      return null;
    }
    let lo = 0, hi = points.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (points[mid][0] < x) lo = mid + 1;
      else hi = mid;
    }
    return lo < points.length && points[lo][0] === x ? points[lo] : null;
  }

  return lineChart;
})();
