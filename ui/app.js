// Skyvane's page: the state, the bridge to the back end, the helpers every view uses, the views
// and the start-up. Classic script, loaded after chart.js (lineChart) and help.js (HELP_HTML).
"use strict";

// ---- State ----

// The one state object of the page. The records it holds are the back end's replies as they came.
const S = {
  view: "board",
  ports: [],
  bootloader: [],
  connected: null,
  busy: false,
  polling: false,
  trail: [],
  lastChart: 0,
  logs: [],
  sel: null,
  flight: null,
  bearings: new Map(),
  zoom: "all",
  firmware: null,
  site: null,
  siteAsking: false,
  calibrating: false,
  calNote: "",
};

// ---- Bridge ----

// Calls a back-end command; resolves with its JSON reply, rejects with its error text.
function invoke(command, args) {
  try {
    return args === undefined ? window.skyvane.invoke(command) : window.skyvane.invoke(command, args);
  } catch (e) {
    return Promise.reject(String(e));
  }
}

// Subscribes to a back-end event for the life of the page; the handler gets {payload}.
function listen(event, handler) {
  return window.skyvane.listen(event, handler);
}

// ---- Helpers ----

function $(id) {
  return document.getElementById(id);
}

// The attributes `el` may set. Everything the back end says goes in as text, never as markup,
// and no element gets an event handler attribute: handlers are bound in script.
const EL_ATTRIBUTES = new Set([
  "id", "title", "type", "value", "name", "role", "tabindex", "disabled", "hidden", "selected", "checked",
  "for", "min", "max", "step", "placeholder", "colspan", "rowspan", "alt", "href", "autocomplete", "inputmode",
]);

function allowedAttribute(key, value) {
  if (EL_ATTRIBUTES.has(key)) return key !== "href" || /^#[A-Za-z][\w-]*$/.test(String(value));
  return /^(data|aria)-[a-z][a-z0-9-]*$/.test(key);
}

// Makes an HTML element: el("div", {class: "tile", title: "…", text: "…"}, child, "text", …).
// An attribute whose value is null, missing or false is left out; true sets it empty.
function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key === "class") node.className = String(value);
    else if (key === "text") node.textContent = String(value);
    else if (allowedAttribute(key, value)) node.setAttribute(key, value === true ? "" : String(value));
    else throw new Error(`el: the attribute ${key} is not one the page sets`);
  }
  for (const child of children) {
    if (!present(child)) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

const SVG_NS = "http://www.w3.org/2000/svg";

// Makes an SVG element with every attribute given (none skipped) and an optional text.
function svg(tag, attributes, text) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attributes || {})) {
    if (/^on/i.test(key) || /href$/i.test(key)) throw new Error(`svg: the attribute ${key} is not one the page sets`);
    node.setAttribute(key, String(value));
  }
  if (present(text)) node.textContent = String(text);
  return node;
}

// Fixed-point text with `digits` decimals, ties away from zero on the number's exact value;
// "–" for a missing or non-finite value.
function num(value, digits) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "–";
  const d = Math.min(100, Math.max(0, Math.trunc(digits) || 0));
  return value.toFixed(d);
}

// False for a member the back end left null (or left out).
function present(value) {
  return value !== null && value !== undefined;
}

// A whole number with the locale's digit grouping (262,144). Under a C or POSIX locale the web
// view takes the POSIX variant of en-US, which does not group at all; grouping is asked for there,
// so that the window groups as English locales do.
const GROUPED = new Intl.NumberFormat(undefined, {
  maximumFractionDigits: 0,
  ...(/-u-va-posix\b/.test(new Intl.NumberFormat().resolvedOptions().locale) ? { useGrouping: "always" } : {}),
});
function grouped(value) {
  return typeof value === "number" && Number.isFinite(value) ? GROUPED.format(value) : "–";
}

// Seconds as 7.5 s or 1:23.4; "–" for a missing value; a negative time gets U+2212 in front.
function clock(seconds) {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "–";
  const tenths = Math.round(Number(Math.abs(seconds).toFixed(1)) * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = ((tenths % 600) / 10).toFixed(1);
  const text = minutes === 0 ? `${rest} s` : `${minutes}:${rest.padStart(4, "0")}`;
  return seconds < 0 ? `\u2212${text}` : text;
}

// A UTC text such as 2026-11-18T19:05:07Z in the computer's time zone and the user's locale.
const WHEN = new Intl.DateTimeFormat(undefined, {
  year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit",
});
const WHEN_SECONDS = new Intl.DateTimeFormat(undefined, {
  year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit", second: "2-digit",
});
function when(text) {
  return dateText(text, WHEN);
}

// As `when`, with the seconds.
function whenToTheSecond(text) {
  return dateText(text, WHEN_SECONDS);
}

function dateText(text, format) {
  if (typeof text !== "string" || !/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z$/.test(text)) return text;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : format.format(date);
}

// The one error box: shows a text, replacing the one before.
function fail(error) {
  keepFieldInPlace(() => {
    const box = $("error");
    box.textContent = String(error);
    box.hidden = false;
  });
}

function clearError() {
  keepFieldInPlace(() => { $("error").hidden = true; });
}

// The error box stands above the views: showing or hiding it moves the view shown down or up by
// its height. A field being typed in (the bearing) keeps its place on screen instead: the view
// scrolls by that much, as far as it can with the field still in sight.
function keepFieldInPlace(change) {
  const field = document.activeElement;
  const view = field instanceof HTMLElement && field.matches("input, select, textarea") ? field.closest("section.view") : null;
  if (!view || view.hidden) {
    change();
    return;
  }
  const before = field.getBoundingClientRect().top;
  change();
  const after = field.getBoundingClientRect().top;
  const top = view.getBoundingClientRect().top + (parseFloat(getComputedStyle(view).paddingTop) || 0);
  view.scrollTop += after - Math.max(before, top);
}

// True for the texts after which the back end holds no connection.
function lostBoard(error) {
  const text = String(error);
  return text.startsWith("The board did not answer") || text.includes("No board is connected");
}

function showView(name) {
  S.view = name;
  for (const button of document.querySelectorAll("button.nav")) {
    button.classList.toggle("active", button.dataset.view === name);
  }
  for (const section of document.querySelectorAll("section.view")) {
    section.hidden = section.id !== `view-${name}`;
  }
  if (name === "flights") {
    loadLogs().catch(fail);
    // A flight may have been shown while another view was up, when its charts could not be sized.
    drawFlightCharts();
  }
  else if (name === "firmware") renderFirmware();
  else if (name === "board") drawLiveChart();
}

// ---- Firmware rules shared by the views ----

function versionText(version) {
  return `${version.major}.${version.minor}.${version.patch}`;
}

// Negative when a is older than b, zero when equal, positive when a is newer.
function versionOrder(a, b) {
  return a.major - b.major || a.minor - b.minor || a.patch - b.patch;
}

// The site's offer that fits the board in front of the user, or null.
function offerFor() {
  const offers = (S.site && S.site.offers) || [];
  if (S.connected) {
    const revision = S.connected.ident.firmware.hardware_rev;
    return offers.find((offer) => offer.board === revision) || null;
  }
  // A board waiting in its boot loader cannot tell its revision.
  return offers.length === 1 ? offers[0] : null;
}

// What Install would install: the hand-chosen file first, else the site's offer; or null.
function toInstall() {
  if (S.firmware) return { image: S.firmware.image, path: S.firmware.path };
  const offer = offerFor();
  return offer ? { image: offer.image, board: offer.board } : null;
}

function setDisabled(id, disabled) {
  $(id).disabled = disabled;
}

// Enables the action buttons from the state.
function updateButtons() {
  const connected = S.connected !== null;
  setDisabled("btn-download", !connected || S.busy);
  setDisabled("btn-erase", !connected || S.busy);
  setDisabled("btn-connect", S.busy);
  setDisabled("btn-pick", S.busy);
  setDisabled("btn-site", S.busy || S.siteAsking);
  const what = toInstall();
  setDisabled("btn-install", S.busy || what === null ||
    (!connected && S.bootloader.length === 0) ||
    (connected && what.image.firmware.hardware_rev !== S.connected.ident.firmware.hardware_rev));
  // Calibration waits for a job; the next live reply sets these again.
  if (S.busy) {
    setDisabled("btn-cal", true);
    setDisabled("btn-cal-save", true);
  }
}

// ---- Board view ----

// Connects and disconnects change what the back end holds. A `ports` reply asked before one of
// them finished describes the connection as it was, so it is not applied: `connectionMoves`
// counts the starts and ends of connects, disconnects and installs, `connectionMoving` the ones
// still under way.
let connectionMoves = 0;
let connectionMoving = 0;

async function moveConnection(call) {
  connectionMoving += 1;
  connectionMoves += 1;
  try {
    return await call();
  } finally {
    connectionMoving -= 1;
    connectionMoves += 1;
  }
}

// The port list, the boot drives and what the back end says is connected.
async function refreshPorts() {
  const asked = connectionMoves;
  const reply = await invoke("ports");
  if (asked !== connectionMoves || connectionMoving > 0) return;
  S.ports = reply.ports;
  S.bootloader = reply.bootloader;
  const list = $("port");
  const noted = list.value;
  const options = Array.from(list.options);
  const same = options.length === reply.ports.length &&
    reply.ports.every((p, i) => options[i].value === p.name && options[i].textContent === p.label);
  if (!same) list.replaceChildren(...reply.ports.map((p) => el("option", { value: p.name, text: p.label })));
  const names = reply.ports.map((p) => p.name);
  if (reply.connected && names.includes(reply.connected.port)) list.value = reply.connected.port;
  else if (names.includes(noted)) list.value = noted;
  setConnected(reply.connected);
}

// Applies a connection (a ConnectionSummary), or its loss (null), to the whole page.
function setConnected(summary) {
  S.connected = summary || null;
  const board = S.connected;
  const connect = $("btn-connect");
  connect.textContent = board ? "Disconnect" : "Connect";
  connect.classList.toggle("primary", !board);
  connect.title = board ? "Close the connection to the board." : "Connect to the board on the chosen port.";
  $("port").disabled = Boolean(board);
  $("btn-refresh").disabled = Boolean(board);
  $("board-empty").hidden = Boolean(board);
  $("board-live").hidden = !board;
  if (!board) {
    $("side-dot").className = "dot";
    $("side-board-text").textContent = "No board connected";
    S.trail = [];
    S.calibrating = false;
    S.calNote = "";
  } else {
    const firmware = board.ident.firmware;
    $("side-board-text").textContent = `ZEP rev ${firmware.hardware_rev}, firmware ${versionText(firmware.version)}`;
  }
  if (board && board.note) fail(board.note);
  renderFirmware();
  renderNews();
  updateButtons();
}

async function toggleConnection() {
  clearError();
  try {
    if (S.connected) {
      await moveConnection(() => invoke("disconnect"));
      setConnected(null);
      return;
    }
    const port = $("port").value;
    if (!port) {
      fail("No port is chosen. Plug the board in and press Refresh.");
      return;
    }
    const summary = await moveConnection(() => invoke("connect", { port }));
    setConnected(summary);
    await tick();
  } catch (error) {
    setConnected(null);
    fail(error);
  }
}

// One live poll; never two in flight. A reply for a connection the page has since left is
// dropped, so a poll that ends after a disconnect or a new connect changes nothing.
async function tick() {
  if (!S.connected || S.busy || S.polling) return;
  S.polling = true;
  const board = S.connected;
  try {
    const view = await invoke("live");
    if (S.connected === board) renderLive(view);
  } catch (error) {
    if (S.connected === board) {
      if (lostBoard(error)) {
        setConnected(null);
        refreshPorts().catch(() => {});
      }
      fail(error);
    }
  } finally {
    S.polling = false;
  }
}

// A text that is already shown is left alone: four readings a second otherwise lay out and
// paint the whole Board view each time.
function setText(id, text) {
  const node = $(id);
  if (node.textContent !== text) node.textContent = text;
}

// Sets the attributes that differ from the node's own.
function setAttributes(node, attributes) {
  for (const [key, value] of Object.entries(attributes)) {
    if (node.getAttribute(key) !== String(value)) node.setAttribute(key, String(value));
  }
}

function renderLive(v) {
  const st = v.status;
  $("side-dot").className = `dot ${v.light}`;
  $("t-dot").className = `dot ${v.light}`;

  setText("t-state", v.state_label);
  setText("t-state-s", v.state_meaning);
  setText("t-jumper", st.jumper ? "Fitted" : "Out");
  setText("t-jumper-s", st.jumper ? "The board can charge and fire." : "The output is disabled.");
  setText("t-battery", num(v.battery_v, 2));
  setText("t-battery-s", v.battery_v < 1 ? "No battery: running from USB" : "");
  setText("t-bank", num(v.bank_v, 2));
  let bank = "Empty";
  if (v.bank_v >= 10) bank = "Charged";
  else if (v.bank_v > 1) bank = st.jumper ? "Charging" : "Bleeding down";
  setText("t-bank-s", bank);
  setText("t-match", v.match_text);
  let match = `${num(v.match_v, 1)} V on the sense input`;
  if (v.match_text === "Not measured") match = "It can be told only with the bank charged.";
  else if (v.match_text === "Open") match = "No match, or one that has fired.";
  setText("t-match-s", match);
  setText("t-log", num(v.log_percent, v.log_percent < 10 ? 1 : 0));
  setText("t-log-s", st.log_capacity !== 0
    ? `${grouped(st.log_used)} of ${grouped(st.log_capacity)} records`
    : "This firmware does not report its log");

  setText("f-axial", num(v.axial, 3));
  let inBand = "Outside the firing band";
  if (!present(v.within_threshold)) inBand = "No reading";
  else if (v.within_threshold) inBand = "Inside the firing band";
  else if (v.pad_ok === false && st.calibrated !== null) inBand = "Outside the band, but the board would not arm here";
  setText("f-axial-s", inBand);
  setText("f-angle", num(v.angle_deg, 1));
  setText("f-mag", num(v.magnitude_mg, 0));
  const unusual = typeof v.magnitude_mg === "number" && (v.magnitude_mg < 220 || v.magnitude_mg > 670);
  setText("f-mag-s", unusual ? "Unusual for the Earth's field" : "");
  setText("f-xyz", v.field_mg ? v.field_mg.map((x) => num(x, 0)).join(", ") : "–");
  drawGauge(v.axial, v.threshold);
  drawCompass(v.north_deg);
  const dip = v.dip_if_vertical_deg;
  setText("compass-note", !present(dip)
    ? "No field reading."
    : "Right only while the board stands vertical, nose up. The arrow then points to magnetic north, " +
      `and the field dips ${num(Math.abs(dip), 0)}° ${dip >= 0 ? "below" : "above"} the horizon.`);

  const box = $("warnings");
  const shown = Array.from(box.children, (node) => node.textContent);
  const wanted = v.warnings || [];
  if (shown.length !== wanted.length || shown.some((text, i) => text !== wanted[i])) {
    box.replaceChildren(...wanted.map((text) => el("div", { class: "warn", text })));
  }

  renderCalibration(v);

  const now = Date.now();
  S.trail.push({ t: now, axial: v.axial });
  let drop = 0;
  while (drop < S.trail.length && now - S.trail[drop].t > 120000) drop += 1;
  if (drop > 0) S.trail.splice(0, drop);
  if (now - S.lastChart > 1000) drawLiveChart();
}

// The lines a live tile can show under its value: the back end's meanings of the board's states,
// and the page's own lines (renderLive) with their numbers at their widest.
const TILE_LINES = {
  "t-state-s": [
    "The jumper is out: the bank is disconnected and the output cannot fire.",
    "The jumper is in. The board waits 2 s before it charges the bank.",
    "The bank is charged or charging. The board fires when the rocket's long axis turns across the field.",
    "The output is switched on for a quarter of a second.",
    "The board has fired. It does nothing more until the jumper is taken out.",
    "The board found a fault and will not charge or fire. Take the jumper out to clear it.",
  ],
  "t-jumper-s": ["The board can charge and fire.", "The output is disabled."],
  "t-battery-s": ["No battery: running from USB"],
  "t-bank-s": ["Charged", "Charging", "Bleeding down", "Empty"],
  "t-match-s": ["It can be told only with the bank charged.", "No match, or one that has fired.",
    "88.8 V on the sense input"],
  "t-log-s": [`${grouped(262144)} of ${grouped(262144)} records`, "This firmware does not report its log"],
};

// Gives each live tile hidden copies of the lines it can show, beside the line it shows: the tile
// keeps room for the tallest of them, so that the tiles keep their size as the board's state changes.
function keepTileRoom() {
  for (const [id, lines] of Object.entries(TILE_LINES)) {
    $(id).after(...lines.map((text) => el("div", { class: "room", "aria-hidden": "true", text })));
  }
}

function mgFromCounts(counts) {
  return num((counts * 1000) / 16384, 0);
}

function renderCalibration(v) {
  const st = v.status;
  const run = v.calibrating || null;
  const stored = S.connected ? S.connected.calibration : null;
  S.calibrating = run !== null;

  const state = $("cal-state");
  state.className = st.calibrated === true ? "" : "todo";
  let text;
  if (!present(st.calibrated)) {
    text = "This board's firmware keeps no calibration. Install firmware 0.3.0 or later on the Firmware page first.";
  } else if (st.calibrated === false) {
    text = "Not calibrated. The board will not arm until it is.";
  } else {
    text = stored && stored.set
      ? `Stored on the board: its own field at the sensor is ${stored.bias.map(mgFromCounts).join(", ")} mG ` +
        "along X, Y and Z, and comes off every reading."
      : "A calibration is stored on the board.";
    if (S.calNote) text += ` ${S.calNote}`;
  }
  state.textContent = text;

  const start = $("btn-cal");
  start.hidden = run !== null;
  start.disabled = S.busy || !present(st.calibrated) || st.jumper;
  start.textContent = st.calibrated === true ? "Calibrate again…" : "Calibrate…";

  $("cal-run").hidden = run === null;
  if (!run) return;
  const sides = $("cal-sides");
  if (sides.children.length !== run.side_names.length) {
    sides.replaceChildren(...run.side_names.map((name) => el("span", { class: "side", text: name })));
  }
  Array.from(sides.children).forEach((chip, i) => chip.classList.toggle("seen", run.sides[i] === true));
  $("cal-fill").style.width = `${Math.min(100, (100 * run.readings) / run.wanted)}%`;
  setText("cal-count", run.readings === 1 ? "1 reading" : `${run.readings} readings`);
  const fit = $("cal-text");
  fit.className = run.ready ? "ok" : "";
  fit.textContent = run.ready
    ? `Ready to save. The board's own field is ${run.fit.bias_mg.map((x) => num(x, 0)).join(", ")} mG along X, Y ` +
      `and Z; the field it was turned in is ${num(run.fit.field_mg, 0)} mG, and the readings fit to within ` +
      `${num(run.fit.scatter_mg, 1)} mG. Turning it more makes the fit better.`
    : run.missing;
  $("btn-cal-save").disabled = !run.ready || S.busy;
}

async function calibrate(command) {
  clearError();
  try {
    const reply = await invoke(command);
    if (command === "calibrate_start") {
      S.calibrating = true;
      S.calNote = "";
    } else if (command === "calibrate_save") {
      S.calibrating = false;
      if (S.connected) S.connected.calibration = reply.calibration;
      S.calNote = `Saved just now from ${reply.readings} readings: the field the board was turned in measured ` +
        `${num(reply.field_mg, 0)} mG, and the readings fitted to within ${num(reply.scatter_mg, 1)} mG.`;
    } else {
      S.calibrating = false;
    }
    await tick();
  } catch (error) {
    if (lostBoard(error)) setConnected(null);
    fail(error);
  }
}

// Bx/|B| on a track from -1 to +1, with the firing band shaded. The track stays from one reading
// to the next (it is built again only for another band); a reading moves the needle.
let gaugeParts = null;
function drawGauge(axial, band) {
  const at = (value) => 26 + ((value + 1) / 2) * 508;
  if (!gaugeParts || gaugeParts.band !== band || !gaugeParts.root.isConnected) {
    const g = svg("svg", { viewBox: "0 0 560 84", role: "img",
      "aria-label": "Field along the long axis, from minus one to plus one" });
    g.append(svg("rect", { x: 26, y: 34, width: 508, height: 16, rx: 4, class: "g-track" }));
    g.append(svg("rect", { x: at(-band), y: 34, width: at(band) - at(-band), height: 16, class: "g-band" }));
    for (const edge of [-band, band]) {
      g.append(svg("line", { x1: at(edge), y1: 30, x2: at(edge), y2: 54, class: "g-band-edge" }));
    }
    // The label stands clear of the needle's head, which rises to y 24 with its stroke.
    g.append(svg("text", { x: at(0), y: 16, "text-anchor": "middle", class: "g-band-label" }, "fires in this band"));
    const ticks = [[-1, "\u22121  against it"], [-0.5, "\u22120.5"], [0, "0  across the field"], [0.5, "0.5"],
      [1, "+1  along it"]];
    for (const [value, label] of ticks) {
      g.append(svg("line", { x1: at(value), y1: 50, x2: at(value), y2: 56, class: "g-tick" }));
      g.append(svg("text", { x: at(value), y: 70, "text-anchor": "middle", class: "g-label" }, label));
    }
    $("gauge").replaceChildren(g);
    gaugeParts = { band, root: g, needle: svg("path") };
  }
  const { root, needle } = gaugeParts;
  if (typeof axial === "number" && Number.isFinite(axial)) {
    const x = at(Math.max(-1, Math.min(1, axial)));
    setAttributes(needle, {
      d: `M${x - 7} 25L${x + 7} 25L${x} 35ZM${x} 34L${x} 50`,
      class: Math.abs(axial) <= band ? "g-needle in" : "g-needle",
    });
    if (needle.parentNode !== root) root.append(needle);
  } else {
    needle.remove();
  }
}

// The board seen end on from above its nose, with the direction of magnetic north. The ring and
// the board stay from one reading to the next; a reading turns the arrow.
let compassParts = null;
function drawCompass(deg) {
  const cx = 120;
  const cy = 120;
  if (!compassParts || !compassParts.root.isConnected) {
    const c = svg("svg", { viewBox: "0 0 240 240", role: "img", "aria-label": "Direction of magnetic north round the board" });
    c.append(svg("circle", { cx, cy, r: 92, class: "c-ring" }));
    c.append(svg("rect", { x: 60, y: 114, width: 120, height: 12, rx: 3, class: "c-board" }));
    // The board's labels come after the arrow: their halo in the ring's colour keeps them readable
    // where the arrow passes under them.
    const labels = [
      svg("text", { x: 120, y: 106, "text-anchor": "middle", class: "c-label" }, "front (parts side)"),
      svg("text", { x: 120, y: 144, "text-anchor": "middle", class: "c-label" }, "back"),
      svg("text", { x: 184, y: 140, "text-anchor": "middle", class: "c-label" }, "+Y"),
    ];
    c.append(...labels);
    $("compass").replaceChildren(c);
    compassParts = {
      root: c,
      firstLabel: labels[0],
      arrow: [svg("line", { class: "c-arrow" }), svg("polygon", { class: "c-head" }),
        svg("text", { "text-anchor": "middle", class: "c-north" }, "N")],
    };
  }
  const { root, firstLabel, arrow } = compassParts;
  const [line, head, north] = arrow;
  if (typeof deg === "number" && Number.isFinite(deg)) {
    const a = (deg * Math.PI) / 180;
    const u = [Math.cos(a), -Math.sin(a)];
    const n = [-Math.sin(a), -Math.cos(a)];
    const tip = [cx + 74 * u[0], cy + 74 * u[1]];
    const point = (p) => `${p[0].toFixed(2)},${p[1].toFixed(2)}`;
    setAttributes(line, { x1: cx, y1: cy, x2: tip[0], y2: tip[1] });
    setAttributes(head, {
      points: [
        [tip[0] + 5 * u[0], tip[1] + 5 * u[1]],
        [tip[0] - 12 * u[0] + 6 * n[0], tip[1] - 12 * u[1] + 6 * n[1]],
        [tip[0] - 12 * u[0] - 6 * n[0], tip[1] - 12 * u[1] - 6 * n[1]],
      ].map(point).join(" "),
    });
    setAttributes(north, { x: cx + 104 * u[0], y: cy + 104 * u[1] + 5 });
    if (line.parentNode !== root) for (const part of arrow) root.insertBefore(part, firstLabel);
  } else {
    for (const part of arrow) part.remove();
  }
}

// Bx/|B| over the last two minutes, at most once a second while polling.
function drawLiveChart() {
  S.lastChart = Date.now();
  if (S.view !== "board" || !S.connected || S.trail.length < 2) return;
  const now = S.trail[S.trail.length - 1].t;
  const band = 0.22;
  lineChart($("live-chart"), {
    height: 230,
    series: [
      { name: "Bx/|B|", color: "var(--series-1)", points: S.trail.map((e) => [(e.t - now) / 1000, e.axial]) },
      {
        name: `Firing band (±${band})`, color: "var(--series-2)", dash: "6 4",
        points: [[-120, band], [0, band], [0, null], [-120, -band], [0, -band]],
      },
    ],
    xLabel: "Seconds ago",
    yLabel: "Bx/|B|",
    yBounds: [-1, 1],
    fmtX: (x) => String(Math.round(-x) + 0),
    fmtY: (y) => num(y, 2),
  });
}

// ---- end of Board view ----

// ---- Flights view ----

// Why a flight that did not fire ended, by the state it ended in.
const ENDED = {
  qualify: "The jumper came out before the board had armed.",
  armed: "The board was still armed when the jumper came out.",
  lockout: "The board was locked out.",
  fault: "The board was in fault.",
  safe: "The board stayed safe.",
};

// One `logs` read at a time: reading many large logs takes seconds. A call while a read is in
// flight shares that read; with `fresh` (a log was just saved) it waits for it and reads again,
// once for all such calls.
let logsRead = null;
let logsReadAgain = null;

function loadLogs(fresh = false) {
  if (logsRead === null) {
    logsRead = readLogs().finally(() => { logsRead = null; });
    return logsRead;
  }
  if (!fresh) return logsRead;
  logsReadAgain ??= logsRead.catch(() => {}).then(() => {
    logsReadAgain = null;
    return loadLogs();
  });
  return logsReadAgain;
}

async function readLogs() {
  const status = $("logs-reading");
  status.textContent = "Reading the downloaded logs…";
  $("logs").setAttribute("aria-busy", "true");
  try {
    S.logs = await invoke("logs");
    renderLogs();
  } finally {
    status.textContent = "";
    $("logs").setAttribute("aria-busy", "false");
  }
}

function renderLogs() {
  const list = $("logs");
  if (S.logs.length === 0) {
    list.replaceChildren(el("div", { class: "muted small",
      text: "Nothing downloaded yet. Connect to a board and press Download from board." }));
    return;
  }
  // The flight button that has the keyboard focus gets it back in the new list.
  const focused = list.contains(document.activeElement) ? document.activeElement.dataset : null;
  const headings = logHeadings(S.logs);
  list.replaceChildren(...S.logs.map((log, i) => {
    const item = el("div", { class: "log" }, el("div", { class: "when", text: headings[i] }));
    if (headings.some((heading, j) => j !== i && heading === headings[i])) {
      item.append(el("div", { class: "meta", text: log.file }));
    }
    if (present(log.problem)) {
      item.append(el("div", { class: "meta", text: log.file }), el("div", { class: "warn small", text: log.problem }));
      return item;
    }
    item.append(el("div", { class: "meta",
      text: `Board ${log.serial.slice(0, 8)}, firmware ${log.firmware}, ${grouped(log.records)} records` }));
    if (log.flights.length === 0) item.append(el("div", { class: "meta", text: "No flights in this log." }));
    for (const flight of log.flights) {
      const n = flight.index + 1;
      const active = S.sel !== null && S.sel.file === log.file && S.sel.index === flight.index;
      const button = el("button", {
        type: "button",
        class: active ? "flight active" : "flight",
        title: `Show flight ${n} of this log: ${grouped(flight.samples)} records over ${clock(flight.duration_s)}.`,
        "data-file": log.file,
        "data-index": flight.index,
      }, el("span", { text: `Flight ${n}` }), el("span", { class: "out", text: `${flight.outcome}, ${clock(flight.duration_s)}` }));
      button.addEventListener("click", () => { selectFlight(log.file, flight.index).then(revealFlight, fail); });
      item.append(button);
    }
    return item;
  }));
  if (focused && focused.file !== undefined) {
    const again = Array.from(list.querySelectorAll("button.flight"))
      .find((b) => b.dataset.file === focused.file && b.dataset.index === focused.index);
    if (again) again.focus({ preventScroll: true });
  }
}

// The heading of each log: when it was downloaded, to the minute, or to the second where two logs
// of the list fall in the same minute; the file name for a log that has no download time.
function logHeadings(logs) {
  const minutes = logs.map((log) => (log.downloaded ? when(log.downloaded) : log.file));
  return logs.map((log, i) => (log.downloaded && minutes.some((m, j) => j !== i && m === minutes[i])
    ? whenToTheSecond(log.downloaded) : minutes[i]));
}

// The key "{file}#{index}" of a chosen flight, by default the one shown (`S.sel`).
function flightKey(sel = S.sel) {
  return `${sel.file}#${sel.index}`;
}

// Only the answer to the latest question is shown: a reply (or refusal) for a flight the user
// has since left, or for an earlier bearing, never replaces what a later choice brought.
let flightAsked = 0;
// The flight of the latest question while its answer is awaited, else null. `S.sel` names the
// flight on screen and follows only an answer that is shown, so that a refused or overtaken
// choice leaves the highlighted entry and Export CSV with the flight the pane shows.
let flightWanted = null;
// The bearing the flight on screen was asked with.
let shownBearing = null;
// Edits of the bearing field so far. An answer writes its bearing into the field only when
// nothing was typed after its question, so that it never overwrites what the user typed since.
let bearingEdits = 0;

async function selectFlight(file, index) {
  clearError();
  const wanted = { file, index };
  const key = flightKey(wanted);
  const bearing = S.bearings.has(key) ? S.bearings.get(key) : null;
  const asked = ++flightAsked;
  flightWanted = wanted;
  const edits = bearingEdits;
  let reply;
  try {
    reply = await invoke("flight", { file, index, bearing });
  } catch (error) {
    forgetRefusedBearing(key, bearing);
    if (asked !== flightAsked) return;
    flightWanted = null;
    throw error;
  }
  if (asked !== flightAsked) return;
  flightWanted = null;
  reply.analysis.series = chartedSeries(reply.analysis.series);
  S.sel = wanted;
  S.flight = reply;
  shownBearing = bearing;
  if (edits === bearingEdits) $("fl-bearing").value = bearing === null ? "" : String(bearing);
  renderLogs();
  renderFlight();
}

// A bearing the back end refused is not kept: the flight on screen goes back to the bearing it
// is shown with, any other flight to none. One typed since the question stays.
function forgetRefusedBearing(key, bearing) {
  if (bearing === null || S.bearings.get(key) !== bearing) return;
  if (S.sel !== null && flightKey() === key && shownBearing !== null) S.bearings.set(key, shownBearing);
  else S.bearings.delete(key);
}

// Brings the chosen flight's pane into view when its title is out of sight, as after a choice
// far down a long list of logs; a pane already in view stays where it is.
function revealFlight() {
  const view = $("view-flights");
  if (view.hidden || S.flight === null) return;
  const box = view.getBoundingClientRect();
  const title = $("fl-title").getBoundingClientRect();
  if (title.top >= box.top && title.bottom <= box.bottom) return;
  const pad = parseFloat(getComputedStyle(view).paddingTop) || 0;
  view.scrollTop += $("flight-pane").getBoundingClientRect().top - box.top - pad;
}

function tile(key, value, sub, tooltip) {
  return el("div", { class: "tile", title: tooltip },
    el("div", { class: "k", text: key }), el("div", { class: "v", text: value }), el("div", { class: "s", text: sub || "" }));
}

function flightTiles(a) {
  const tiles = [];
  const fire = a.fire;
  tiles.push(a.fired
    ? tile("Outcome", `Fired at ${clock(fire ? fire.t_s : null)}`, "after the jumper was fitted",
      "Whether the board switched its output on, and when.")
    : tile("Outcome", "Did not fire", ENDED[a.ended_in] || "", "Whether the board switched its output on, and when."));
  if (present(fire)) {
    tiles.push(tile("Axis to field at firing", present(fire.angle_deg) ? `${num(fire.angle_deg, 1)}°` : "–",
      present(fire.axial) ? `Bx/|B| ${num(fire.axial, 3)}, threshold ±${a.threshold}` : "",
      "The angle between the long axis and the field line at the record where the board fired. The board fires within 12.7° of 90°."));
    const tiltTip = "How far from vertical the rocket was when the board fired. The field reading alone only gives limits; " +
      "with the flight's bearing it gives a value. Both take the rocket to have stood vertical when the jumper went in.";
    if (present(fire.tilt_deg)) {
      tiles.push(tile("Tilt from vertical at firing", `${num(fire.tilt_deg, 0)}°`, `for a bearing of ${num(a.bearing_deg, 0)}°`, tiltTip));
    } else if (present(fire.tilt_min_deg)) {
      tiles.push(tile("Tilt from vertical at firing", `${num(fire.tilt_min_deg, 0)}° to ${num(fire.tilt_max_deg, 0)}°`,
        present(a.bearing_deg) ? "No tilt fits that bearing." : "Depends on the bearing: type it in below.", tiltTip));
    } else {
      tiles.push(tile("Tilt from vertical at firing", "–", "Needs a field reading from the pad.", tiltTip));
    }
    const spinTip = "Roll rate at the moment the board fired, from the sideways field.";
    if (!present(fire.spin_rev_s)) {
      tiles.push(tile("Spin at firing", "–", "No sideways field to read it from.", spinTip));
    } else {
      const size = Math.abs(fire.spin_rev_s);
      let way = "Counter-clockwise seen from the tail.";
      if (size < 0.05) way = "Not spinning.";
      else if (fire.spin_rev_s > 0) way = "Clockwise seen from the tail.";
      tiles.push(tile("Spin at firing", `${num(size, 2)} rev/s`, way, spinTip));
    }
    tiles.push(tile("Bank before firing", `${num(fire.bank_v, 2)} V`, `Match sense ${num(fire.match_v, 1)} V`,
      "The firing bank's voltage at the last record before the output switched on, and the voltage on the match sense input: close to the bank's when a match was connected."));
  }
  const spin = a.spin;
  if (present(spin) && spin.peak_rev_s >= 0.1) {
    const turns = Math.floor(spin.turns + 0.5);
    tiles.push(tile("Fastest spin", `${num(spin.peak_rev_s, 2)} rev/s`,
      `${turns} ${turns === 1 ? "turn" : "turns"}, ${spin.clockwise ? "clockwise" : "counter-clockwise"} from the tail`,
      "The highest roll rate in the flight and the number of turns the rocket made."));
  }
  if (present(a.pad)) {
    tiles.push(tile("Field on the pad", `${num(a.pad.magnitude_mg, 0)} mG`, `Dips ${num(Math.abs(a.pad.dip_deg), 0)}° if the rocket stood vertical.`,
      "The field while the board waited out its 2 s delay after the jumper was fitted. Compare the dip with the known dip at the launch site: a difference of more than a few degrees means the rocket was not vertical, or something in it is magnetised."));
  }
  if (present(spin) && present(spin.offset_mg)) {
    tiles.push(tile("Airframe magnetism, sideways", `${num(Math.hypot(spin.offset_mg[0], spin.offset_mg[1]), 0)} mG`,
      "Found from the spin and taken out.",
      "The rocket's own magnetism across its length, seen as the centre of the circle the sideways readings draw while it spins."));
  }
  if (present(a.battery_min_v)) {
    tiles.push(tile("Battery, lowest", `${num(a.battery_min_v, 1)} V`,
      present(a.bank_max_v) ? `Bank reached ${num(a.bank_max_v, 2)} V` : "", "The lowest battery voltage recorded in the flight."));
  }
  tiles.push(present(a.bias_mg)
    ? tile("Board's own field", `${a.bias_mg.map((x) => num(x, 0)).join(", ")} mG`, "Taken off every reading by the board.",
      "The calibration the board held in this flight: the field its own parts put on the sensor, along X, Y and Z. The board took it off every reading before it decided anything, and the readings here are without it.")
    : tile("Board's own field", "Not taken off", "No calibration in this flight.",
      "The board had no calibration in this flight, or ran firmware from before 0.3.0, which kept none. The readings are as the sensor gave them, the board's own field included, so the firing point and the tilt are not to be trusted."));
  let recorded = `over ${clock(a.duration_s)}`;
  if (a.damaged !== 0) recorded += `; ${a.damaged} damaged records left out`;
  if (present(a.firmware)) recorded += `, firmware ${a.firmware}`;
  tiles.push(tile("Recorded", `${grouped(a.samples)} records`, recorded, "How many records this flight has and the time they cover."));
  return tiles;
}

function renderFlight() {
  const f = S.flight;
  $("flight-empty").hidden = f !== null;
  $("flight-body").hidden = f === null;
  if (f === null) return;
  const a = f.analysis;
  $("fl-title").textContent = `Flight ${f.index + 1}, board ${f.serial.slice(0, 8)}, downloaded ${when(f.downloaded)}`;
  $("fl-tiles").replaceChildren(...flightTiles(a));
  $("fl-bearing-note").textContent = present(a.pad) ? "" : "There is no pad reading in this flight, so a bearing cannot be used.";
  $("fl-events").replaceChildren(
    el("tr", {}, el("th", { text: "Time" }), el("th", { text: "What" })),
    ...a.events.map((e) => el("tr", {}, el("td", { text: clock(e.t_s) }), el("td", { text: e.text }))));
  drawFlightCharts();
}

// A flight's series as the page keeps them while the flight is shown, a quarter of a million
// samples each at most: the times as they came, the charted values in single precision (a missing
// one as NaN), and none of the series that are not charted.
function chartedSeries(series) {
  const kept = { t_s: Float64Array.from(series.t_s) };
  for (const name of ["axial", "spin_rev_s", "bank_v", "battery_v"]) {
    kept[name] = Float32Array.from(series[name], (v) => (v === null ? NaN : v));
  }
  return kept;
}

// The (t, value) pairs of one column inside the window; missing values stay in as gaps (null).
//
// A flight can hold a quarter of a million samples, far more than the chart has pixel columns.
// When there are more than eight samples to a column, each column keeps only the samples where
// the line enters it, its lowest, its highest and where it leaves, in time order: the line
// drawn through them covers the same pixels. A column with no value at all keeps one null, so
// that a gap a column wide or more still shows.
function columnPoints(times, column, from, to, t0, t1, pixels) {
  // A flight's times never go back: the window's ends are found by halving, not by walking.
  const first = firstIndex(times, 0, (t) => t >= from);
  const end = firstIndex(times, first, (t) => t > to);
  const points = [];
  if (end - first <= pixels * 8 || !(t1 > t0)) {
    for (let i = first; i < end; i += 1) points.push([times[i], Number.isFinite(column[i]) ? column[i] : null]);
    return points;
  }
  const scale = pixels / (t1 - t0);
  let bucket = -1;
  let enter = -1;
  let low = -1;
  let high = -1;
  let leave = -1;
  let empty = -1;
  const flush = () => {
    if (bucket < 0) return;
    if (enter < 0) {
      points.push([times[empty], null]);
      return;
    }
    const kept = [enter, low, high, leave].sort((a, b) => a - b);
    for (let k = 0; k < kept.length; k += 1) {
      if (k === 0 || kept[k] !== kept[k - 1]) points.push([times[kept[k]], column[kept[k]]]);
    }
  };
  for (let i = first; i < end; i += 1) {
    const at = Math.min(pixels - 1, Math.floor((times[i] - t0) * scale));
    if (at !== bucket) {
      flush();
      bucket = at;
      enter = low = high = leave = -1;
      empty = i;
    }
    const v = column[i];
    if (!Number.isFinite(v)) continue;
    if (enter < 0) enter = low = high = i;
    if (v < column[low]) low = i;
    if (v > column[high]) high = i;
    leave = i;
  }
  flush();
  return points;
}

// The first index from `start` whose time passes `test`, or the length when none does; `test`
// must fail for every time before the ones that pass it.
function firstIndex(times, start, test) {
  let low = start;
  let high = times.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (test(times[middle])) high = middle; else low = middle + 1;
  }
  return low;
}

// The width of a chart's plot in pixels, as the chart will draw it into this container.
function plotPixels(container) {
  const width = container.clientWidth || 800;
  return Math.max(320, width) - 88;
}

function oneDecimal(x) {
  return String(Math.round(x * 10) / 10 + 0);
}

function drawFlightCharts() {
  if (S.flight === null || S.view !== "flights") return;
  const a = S.flight.analysis;
  const s = a.series;
  const fire = a.fire;
  const tabs = Array.from(document.querySelectorAll("#fl-zoom button"));
  for (const button of tabs) {
    button.setAttribute("aria-selected", button.dataset.zoom === S.zoom ? "true" : "false");
    if (button.dataset.zoom === "fire") button.disabled = !present(fire);
  }
  // One stop for Tab in the tab list: the selected tab, or the first usable one while the selected is disabled.
  const stop = tabs.find((b) => b.dataset.zoom === S.zoom && !b.disabled) || tabs.find((b) => !b.disabled);
  for (const button of tabs) button.tabIndex = button === stop ? 0 : -1;
  const zoomed = S.zoom === "fire" && present(fire);
  const from = zoomed ? fire.t_s - 10 : -Infinity;
  const to = zoomed ? fire.t_s + 10 : Infinity;
  const times = s.t_s;
  const t0 = times.length ? Math.max(from, times[0]) : 0;
  const t1 = times.length ? Math.min(to, times[times.length - 1]) : 0;
  const marker = present(fire) ? { x: fire.t_s, label: "Fired" } : undefined;
  const armed = a.events.find((e) => e.state === "armed");
  const markers = armed && armed.t_s >= from ? [{ x: armed.t_s, label: "Armed" }] : undefined;
  const xLabel = "Seconds since the jumper was fitted";
  // The three charts share their time axis, so that they line up and tick alike.
  const xRange = [t0, t1];
  const band = a.threshold;
  const pixels = plotPixels($("fl-chart-axial"));

  lineChart($("fl-chart-axial"), {
    height: 300,
    series: [
      { name: "Bx/|B|", color: "var(--series-1)", points: columnPoints(times, s.axial, from, to, t0, t1, pixels) },
      { name: `Firing band (±${band})`, color: "var(--series-2)", dash: "6 4",
        points: [[t0, band], [t1, band], [t1, null], [t0, -band], [t1, -band]] },
    ],
    xLabel, yLabel: "Bx/|B|", xRange, yBounds: [-1, 1], fmtX: oneDecimal, fmtY: (y) => num(y, 2), marker, markers,
  });

  const spin = columnPoints(times, s.spin_rev_s, from, to, t0, t1, pixels);
  if (spin.some((p) => present(p[1]))) {
    lineChart($("fl-chart-spin"), {
      height: 230, yZero: true,
      series: [{ name: "Spin", color: "var(--series-3)", points: spin }],
      xLabel, yLabel: "Spin (rev/s)", xRange, fmtX: oneDecimal, fmtY: (y) => num(y, 2), marker,
    });
  } else {
    $("fl-chart-spin").replaceChildren(el("div", { class: "muted small",
      text: "No spin could be read: the sideways field was too small through this stretch." }));
  }

  lineChart($("fl-chart-volts"), {
    height: 230, yZero: true,
    series: [
      { name: "Firing bank", color: "var(--series-2)", points: columnPoints(times, s.bank_v, from, to, t0, t1, pixels) },
      { name: "Battery", color: "var(--series-4)", points: columnPoints(times, s.battery_v, from, to, t0, t1, pixels) },
    ],
    xLabel, yLabel: "Volts", xRange, fmtX: oneDecimal, fmtY: (y) => num(y, 1), marker,
  });
}

// The zoom tabs by keyboard, as tab lists go: the arrows move to the next or previous tab (round
// the ends), Home and End to the first and last, and the tab reached is chosen. Disabled tabs are
// passed over.
function zoomKeys(event) {
  const tabs = Array.from(document.querySelectorAll("#fl-zoom button")).filter((b) => !b.disabled);
  const at = tabs.indexOf(document.activeElement);
  if (at < 0 || tabs.length === 0) return;
  const to = {
    ArrowRight: (at + 1) % tabs.length,
    ArrowLeft: (at - 1 + tabs.length) % tabs.length,
    Home: 0,
    End: tabs.length - 1,
  }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  tabs[to].focus();
  tabs[to].click();
}

function progressBar(done, total, text) {
  $("flights-progress").hidden = false;
  $("flights-progress-fill").style.width = `${total ? Math.min(100, (100 * done) / total) : 0}%`;
  $("flights-progress-text").textContent = text;
}

// Runs one long board job (download, erase, install) at a time, after the live poll in flight.
// Its buttons are disabled while it runs, which takes the keyboard focus from them: at the end the
// focus goes back to the control that had it, or to `next` (an id) when that one is gone.
async function job(task, next) {
  if (S.busy) return;
  const focused = focusLost() ? null : document.activeElement;
  clearError();
  S.busy = true;
  updateButtons();
  try {
    while (S.polling) await new Promise((resolve) => setTimeout(resolve, 20));
    await task();
  } catch (error) {
    if (lostBoard(error)) setConnected(null);
    fail(error);
  } finally {
    S.busy = false;
    $("flights-progress").hidden = true;
    updateButtons();
    if (focused) keepFocus(focused, next && $(next));
  }
}

// True when the focus is nowhere a person can see it: on the page itself, or on a control that is
// hidden or disabled (an engine moves the focus off such a control only at its next update).
function focusLost(node = document.activeElement) {
  return !node || node === document.body || node === document.documentElement || node.disabled === true ||
    node.getClientRects().length === 0;
}

// When the focus is lost, gives it to the first of these controls that can take it, else to the
// sidebar button of the view shown.
function keepFocus(...controls) {
  if (!focusLost()) return;
  const usable = (node) => node instanceof HTMLElement && node.isConnected && !focusLost(node);
  const target = controls.find(usable) || document.querySelector("button.nav.active");
  if (target) target.focus({ preventScroll: true });
}

function download() {
  return job(async () => {
    $("flights-note").textContent = "";
    progressBar(0, 0, "Asking the board for its log…");
    const summary = await invoke("download");
    await loadLogs(true);
    const count = summary.flights.length;
    $("flights-note").textContent = `Downloaded ${grouped(summary.records)} records, ${count} ` +
      `${count === 1 ? "flight" : "flights"}, as ${summary.file}. The board still has its copy.`;
    if (count > 0) {
      await selectFlight(summary.file, summary.flights[count - 1].index);
      revealFlight();
    }
  }, "btn-download");
}

function erase() {
  return job(async () => {
    $("erase-confirm").hidden = true;
    progressBar(0, 64, "Erasing the board's log…");
    await invoke("erase");
    $("flights-note").textContent = "The board's log is erased. The logs on this computer are untouched.";
  }, "btn-erase");
}

// Press and hold: the action runs once the button has been held for `ms` milliseconds, by the
// pointer or by Space or Enter; the fill across the button follows `--held`.
function bindHold(button, ms, action) {
  let started = 0;
  let timer = 0;
  let frame = 0;
  let key = null;
  const paint = () => {
    button.style.setProperty("--held", `${Math.min(100, ((performance.now() - started) / ms) * 100)}%`);
    frame = requestAnimationFrame(paint);
  };
  const cancel = () => {
    if (!started) return;
    clearTimeout(timer);
    cancelAnimationFrame(frame);
    started = 0;
    key = null;
    button.style.setProperty("--held", "0%");
  };
  const begin = (pressed) => {
    if (started) return;
    started = performance.now();
    key = pressed;
    frame = requestAnimationFrame(paint);
    timer = setTimeout(() => {
      const held = key;
      cancel();
      if (held) swallowUntilUp(held);
      action();
    }, ms);
  };
  button.addEventListener("pointerdown", () => begin(null));
  button.addEventListener("keydown", (event) => {
    if ((event.key === " " || event.key === "Enter") && !event.repeat) begin(event.key);
  });
  for (const type of ["pointerup", "pointerleave", "pointercancel", "blur", "keyup"]) {
    button.addEventListener(type, cancel);
  }
}

// While the erase confirmation shows, the Erase button has no tooltip: it would stand over the
// strip just below the button.
function quietWhileConfirming(button, strip) {
  const title = button.title;
  new MutationObserver(() => { button.title = strip.hidden ? title : ""; })
    .observe(strip, { attributes: true, attributeFilter: ["hidden"] });
}

// A key still held after its hold ran the action repeats on whatever has the focus then: Space
// would scroll the view away from the outcome, and its release would press the next button.
// Its repeats and its release do nothing.
function swallowUntilUp(key) {
  const repeat = (event) => {
    if (event.key === key) event.preventDefault();
  };
  const end = () => {
    window.removeEventListener("keydown", repeat, true);
    window.removeEventListener("keyup", release, true);
    window.removeEventListener("blur", end);
  };
  const release = (event) => {
    if (event.key !== key) return;
    event.preventDefault();
    end();
  };
  window.addEventListener("keydown", repeat, true);
  window.addEventListener("keyup", release, true);
  window.addEventListener("blur", end);
}

// ---- end of Flights view ----

// ---- Firmware view ----

// The install steps in the order the installer reports them.
const STEPS = ["check", "restart", "drive", "copy", "verify"];

// Key/value rows; a row whose value is null is one wide line.
function kv(rows) {
  const nodes = [];
  for (const [key, value] of rows) {
    if (value === null) nodes.push(el("div", { class: "wide muted", text: key }));
    else nodes.push(el("div", { class: "k", text: key }), el("div", { text: value }));
  }
  return nodes;
}

function againstBoard(f) {
  const b = S.connected.ident.firmware;
  if (f.hardware_rev !== b.hardware_rev) {
    return `This firmware is for ZEP rev ${f.hardware_rev}, not the rev ${b.hardware_rev} board that is connected. ` +
      "It will not be installed.";
  }
  const order = versionOrder(f.version, b.version);
  if (order > 0) return "Newer than the firmware on the board.";
  if (order < 0) return "Older than the firmware on the board.";
  return "The same version as the firmware on the board.";
}

function nothingToInstall() {
  const site = S.site;
  const offers = site.offers || [];
  if (site.problem) return `${site.problem} Choose a firmware file, or check again.`;
  if (S.connected && offers.length > 0) {
    return `The maker's web site has no firmware for ZEP rev ${S.connected.ident.firmware.hardware_rev}. Choose a firmware file.`;
  }
  if (offers.length > 1) {
    return `The maker's web site has firmware for ${offers.map((o) => `ZEP rev ${o.board}`).join(" and ")}. ` +
      "A board waiting in its bootloader cannot say which it is: connect to the board, or choose the file for it " +
      `from ${offers[0].folder}.`;
  }
  return "The maker's web site lists no firmware yet. Choose a firmware file.";
}

// What To install shows of any image, a chosen file's or the site's.
function imageRows(image) {
  const f = image.firmware;
  return [
    ["Firmware", versionText(f.version)],
    ["For board", `ZEP rev ${f.hardware_rev}`],
    ["Protocol", String(f.protocol)],
    ["Program size", `${num(image.size / 1024, 0)} kB`],
  ];
}

function renderFirmware() {
  const c = S.connected;
  const fw = S.firmware;
  const site = S.site;
  const offer = fw ? null : offerFor();

  if (c) {
    const f = c.ident.firmware;
    $("fw-board").replaceChildren(...kv([
      ["Board", `ZEP rev ${f.hardware_rev}`],
      ["Firmware", versionText(f.version)],
      ["Protocol", String(f.protocol)],
      ["Serial number", c.ident.serial === "" ? "not reported" : c.ident.serial],
      ["Port", c.port === "sim" ? "simulated" : c.port],
    ]));
  } else {
    $("fw-board").replaceChildren(...kv([[S.bootloader.length
      ? "A board is waiting in its bootloader. It has no firmware running, so it cannot say what it is."
      : "No board connected. Connect on the Board page.", null]]));
  }

  const waiting = $("fw-bootloader");
  waiting.hidden = !(S.bootloader.length > 0 && !c);
  waiting.textContent = S.bootloader.length === 0 ? "" :
    `A board is waiting in its bootloader (drive ${S.bootloader.join(", ")}). ` +
    (fw || offer ? "Press Install on the board to put the firmware shown under To install on it."
      : "Choose a firmware file and press Install on the board.");

  let rows;
  if (fw) {
    rows = [
      ["From", "A file on this computer"],
      ["File", fw.name],
      ...imageRows(fw.image),
      ["Checks", "Whole, for the RP2040, clear of the calibration and the flight log, ZEP firmware. Not checked for a signature."],
    ];
    if (c) rows.push([againstBoard(fw.image.firmware), null]);
  } else if (offer) {
    rows = [
      ["From", "The maker's web site"],
      ...imageRows(offer.image),
      ["Published", offer.published ? when(offer.published) : "No date given"],
      ["Checks", "Signed by Tarnwick, whole, for the RP2040, clear of the calibration and the flight log"],
      ["Kept in", offer.folder],
    ];
    if (c) rows.push([againstBoard(offer.image.firmware), null]);
    if (site.problem) rows.push([site.from_site ? site.problem : `${site.problem} This is the firmware downloaded earlier.`, null]);
  } else {
    rows = [[!site || S.siteAsking ? "Asking the maker's web site for the latest firmware…" : nothingToInstall(), null]];
  }
  $("fw-file").replaceChildren(...kv(rows));
  $("fw-notes").textContent = offer ? offer.notes || "" : "";

  const button = $("btn-site");
  button.textContent = fw ? "Use the maker's web site's" : "Check again";
  button.title = fw
    ? "Put the chosen file aside and go back to the firmware from the maker's web site."
    : "Ask the maker's web site again for the latest firmware, and download it if this computer does not have it.";
  updateButtons();
}

// The newer-firmware line on the Board view and the dot on the sidebar's Firmware button.
function renderNews() {
  const offer = S.connected ? offerFor() : null;
  const board = S.connected ? S.connected.ident.firmware.version : null;
  const news = offer !== null && versionOrder(offer.image.firmware.version, board) > 0;
  $("fw-news").hidden = !news;
  if (news) {
    $("fw-news-text").textContent =
      `Firmware ${versionText(offer.image.firmware.version)} is available for this board, which runs ${versionText(board)}.`;
  }
  const nav = $("nav-firmware");
  nav.classList.toggle("news", news);
  nav.title = "See what firmware the board runs, and install the latest from the maker's web site or a file of your own." +
    (news ? " The dot: a newer firmware is ready for the connected board." : "");
}

async function askSite(ask) {
  if (S.siteAsking) return;
  S.siteAsking = true;
  renderFirmware();
  try {
    S.site = await invoke("published", { ask });
  } catch (error) {
    S.site = { from_site: false, offers: S.site ? S.site.offers : [], problem: String(error) };
  } finally {
    S.siteAsking = false;
    renderFirmware();
    renderNews();
  }
}

function siteButton() {
  clearError();
  $("fw-steps-card").hidden = true;
  if (S.firmware) {
    S.firmware = null;
    renderFirmware();
  } else {
    askSite(true);
  }
}

async function pickFirmware() {
  clearError();
  try {
    const pick = await invoke("pick_firmware");
    if (!present(pick)) return;
    S.firmware = pick;
    $("fw-steps-card").hidden = true;
    renderFirmware();
  } catch (error) {
    fail(error);
  }
}

function stepProgress(p) {
  const at = STEPS.indexOf(p.step);
  for (const item of $("fw-steps").children) {
    const position = STEPS.indexOf(item.dataset.step);
    let mark = "";
    if (at >= 0 && (position < at || (position === at && p.done >= p.total))) mark = "done";
    else if (at >= 0 && position === at) mark = "active";
    item.className = mark;
  }
  const result = $("fw-result");
  if (p.step === "copy" && p.done < p.total) {
    result.className = "muted";
    result.textContent = `Copying, ${p.done}%. Do not unplug the board.`;
  } else {
    result.textContent = "";
  }
}

function install() {
  return job(async () => {
    const what = toInstall();
    if (!what) return;
    $("fw-steps-card").hidden = false;
    for (const item of $("fw-steps").children) item.className = "";
    const result = $("fw-result");
    result.className = "muted";
    result.textContent = "";
    let summary;
    try {
      summary = await moveConnection(() => (what.path !== undefined
        ? invoke("install_firmware", { path: what.path })
        : invoke("install_published", { board: what.board })));
    } catch (error) {
      const active = $("fw-steps").querySelector("li.active");
      if (active) active.className = "failed";
      result.textContent = String(error);
      await refreshPorts().catch(() => {});
      throw error;
    }
    for (const item of $("fw-steps").children) item.className = "done";
    setConnected(summary);
    result.className = "ok";
    result.textContent = `The board now runs firmware ${versionText(summary.ident.firmware.version)}.`;
  });
}

// ---- end of Firmware view ----

// ---- Start-up ----

// The version line and the application's own update.
function bindUpdates() {
  invoke("app_version").then((version) => { $("app-version").textContent = String(version); }, () => {});
  invoke("check_update").then((info) => {
    if (!info) return;
    $("update-text").textContent = `Skyvane ${info.version} is available (this is ${info.current}).`;
    $("update-box").hidden = false;
  }, () => {});
  const button = $("update-install");
  button.addEventListener("click", () => {
    if (S.busy) {
      fail("Wait for the board to finish first.");
      return;
    }
    button.disabled = true;
    invoke("install_update").catch((error) => {
      $("update-text").textContent = String(error);
      button.disabled = false;
    });
  });
  listen("update-progress", (event) => {
    button.textContent = `Downloading… ${event.payload}%`;
  });
}

// The "progress" event: log jobs drive the Flights progress bar, install steps the step list.
function onProgress(event) {
  const report = event.payload;
  if (report.step === "download") {
    progressBar(report.done, report.total,
      `Downloading: ${grouped(report.done)} of ${grouped(report.total)} records`);
  } else if (report.step === "erase") {
    progressBar(report.done, report.total, `Erasing the board's log: block ${report.done} of ${report.total}`);
  } else {
    stepProgress(report);
  }
}

function on(id, type, handler) {
  $(id).addEventListener(type, handler);
}

// Shows a view that a person asked for (a sidebar button, the news line's Show). The view takes the
// focus, whether it was opened by the keyboard or the mouse, so that Page Down and the arrows
// scroll it at once; a view draws no focus ring.
function openView(name) {
  showView(name);
  $(`view-${name}`).focus({ preventScroll: true });
}

function bindPage() {
  for (const button of document.querySelectorAll("button.nav")) {
    button.addEventListener("click", () => openView(button.dataset.view));
  }
  // Help links anywhere open Help at their topic; the page's address stays as it is.
  document.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a.help-link") : null;
    if (!link) return;
    event.preventDefault();
    showView("help");
    const target = document.getElementById((link.getAttribute("href") || "").replace(/^#/, ""));
    if (target) target.scrollIntoView();
    // The link's own view is hidden now: the focus goes to the topic, from where the keys scroll
    // Help, or to Help's heading when there is no such topic.
    const topic = target || $("view-help").querySelector("h1");
    if (!topic.hasAttribute("tabindex")) topic.setAttribute("tabindex", "-1");
    topic.focus({ preventScroll: true });
  });
  on("btn-refresh", "click", () => {
    clearError();
    refreshPorts().catch(fail);
  });
  on("btn-connect", "click", () => toggleConnection());
  on("btn-download", "click", () => download());
  on("btn-folder", "click", () => { invoke("open_folder").catch(fail); });
  on("btn-erase", "click", () => {
    $("erase-confirm").hidden = false;
    $("btn-erase-hold").focus();
  });
  on("btn-erase-cancel", "click", () => { $("erase-confirm").hidden = true; });
  bindHold($("btn-erase-hold"), 1500, () => erase());
  quietWhileConfirming($("btn-erase"), $("erase-confirm"));
  on("btn-csv", "click", () => {
    clearError();
    if (!S.sel) return;
    invoke("export_csv", { file: S.sel.file, index: S.sel.index }).then((path) => {
      if (present(path)) $("flights-note").textContent = `Saved ${path}`;
    }, fail);
  });
  let bearingTimer = 0;
  on("fl-bearing", "input", (event) => {
    bearingEdits += 1;
    clearTimeout(bearingTimer);
    // A bearing belongs to the flight it was typed for, also when another is chosen within the
    // wait: the one on screen, or the one asked for while its answer is awaited.
    const target = flightWanted ?? S.sel;
    if (!target) return;
    const key = flightKey(target);
    const text = event.currentTarget.value.trim();
    bearingTimer = setTimeout(() => {
      if (text === "") S.bearings.delete(key);
      else S.bearings.set(key, Number(text));
      const now = flightWanted ?? S.sel;
      if (now && flightKey(now) === key) selectFlight(now.file, now.index).catch(fail);
    }, 400);
  });
  for (const button of document.querySelectorAll("#fl-zoom button")) {
    button.addEventListener("click", () => {
      S.zoom = button.dataset.zoom;
      drawFlightCharts();
    });
  }
  on("fl-zoom", "keydown", zoomKeys);
  on("btn-pick", "click", () => pickFirmware());
  on("btn-install", "click", () => install());
  on("btn-site", "click", () => siteButton());
  on("btn-fw-news", "click", () => openView("firmware"));
  on("btn-cal", "click", () => calibrate("calibrate_start"));
  on("btn-cal-save", "click", () => calibrate("calibrate_save"));
  on("btn-cal-cancel", "click", () => calibrate("calibrate_cancel"));
}

// A burst of resize events redraws the charts once, 150 ms after the last.
function bindResize() {
  let timer = 0;
  window.addEventListener("resize", () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      drawLiveChart();
      drawFlightCharts();
    }, 150);
  });
}

// Start-up; a failure is shown and the steps after it do not run.
async function init() {
  try {
    $("help-body").innerHTML = HELP_HTML;
    bindPage();
    listen("progress", onProgress);
    bindResize();
    bindUpdates();
    keepTileRoom();
    drawGauge(null, 0.22);
    drawCompass(null);
    renderFirmware();
    await refreshPorts();
    // The window does not wait for the maker's web site.
    askSite(true);
    setInterval(() => tick(), 250);
    setInterval(() => { if (S.calibrating) tick(); }, 100);
    setInterval(() => {
      if (!S.connected && !S.busy) refreshPorts().catch(() => {});
    }, 3000);
  } catch (error) {
    fail(error);
  }
}

document.addEventListener("DOMContentLoaded", init);
