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
    if (child === null || child === undefined) continue;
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
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

// Fixed-point text with `digits` decimals, ties away from zero on the number's exact value;
// "–" for a missing or non-finite value.
function num(value, digits) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "–";
  const d = Math.min(100, Math.max(0, Math.trunc(digits) || 0));
  return value.toFixed(d);
}

// A whole number with the locale's digit grouping (262,144).
const GROUPED = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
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
function when(text) {
  if (typeof text !== "string" || !/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z$/.test(text)) return text;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : WHEN.format(date);
}

// The one error box: shows a text, replacing the one before.
function fail(error) {
  const box = $("error");
  box.textContent = String(error);
  box.hidden = false;
}

function clearError() {
  $("error").hidden = true;
}

// True for the texts after which the back end holds no connection.
function lostBoard(error) {
  const text = String(error);
  return text.startsWith("The board did not answer") || text.includes("No board is connected");
}

// The functions of the views are called only once they are there.
function defined(name) {
  return typeof globalThis[name] === "function";
}

function showView(name) {
  S.view = name;
  for (const button of document.querySelectorAll("button.nav")) {
    button.classList.toggle("active", button.dataset.view === name);
  }
  for (const section of document.querySelectorAll("section.view")) {
    section.hidden = section.id !== `view-${name}`;
  }
  if (name === "flights" && defined("loadLogs")) Promise.resolve(loadLogs()).catch(fail);
  else if (name === "firmware" && defined("renderFirmware")) renderFirmware();
  else if (name === "board" && defined("drawLiveChart")) drawLiveChart();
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
  const button = $(id);
  if (button) button.disabled = disabled;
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

// ---- end of Board view ----

// ---- Flights view ----

// ---- end of Flights view ----

// ---- Firmware view ----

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
    call("progressBar", report.done, report.total,
      `Downloading: ${grouped(report.done)} of ${grouped(report.total)} records`);
  } else if (report.step === "erase") {
    call("progressBar", report.done, report.total, `Erasing the board's log: block ${report.done} of ${report.total}`);
  } else {
    call("stepProgress", report);
  }
}

// Binds a handler when the element is on the page.
function on(id, type, handler) {
  const node = $(id);
  if (node) node.addEventListener(type, handler);
}

// Calls a view function by name once it exists; what it returns is passed on.
function call(name, ...args) {
  return defined(name) ? globalThis[name](...args) : undefined;
}

function bindPage() {
  for (const button of document.querySelectorAll("button.nav")) {
    button.addEventListener("click", () => showView(button.dataset.view));
  }
  // Help links anywhere open Help at their topic; the page's address stays as it is.
  document.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a.help-link") : null;
    if (!link) return;
    event.preventDefault();
    showView("help");
    const target = document.getElementById((link.getAttribute("href") || "").replace(/^#/, ""));
    if (target) target.scrollIntoView();
  });
  on("btn-refresh", "click", () => {
    clearError();
    Promise.resolve(call("refreshPorts")).catch(fail);
  });
  on("btn-connect", "click", () => call("toggleConnection"));
  on("btn-download", "click", () => call("download"));
  on("btn-folder", "click", () => { invoke("open_folder").catch(fail); });
  on("btn-erase", "click", () => {
    $("erase-confirm").hidden = false;
    $("btn-erase-hold").focus();
  });
  on("btn-erase-cancel", "click", () => { $("erase-confirm").hidden = true; });
  if ($("btn-erase-hold") && defined("bindHold")) bindHold($("btn-erase-hold"), 1500, () => call("erase"));
  on("btn-csv", "click", () => {
    clearError();
    if (!S.sel) return;
    invoke("export_csv", { file: S.sel.file, index: S.sel.index }).then((path) => {
      if (path !== null && path !== undefined) $("flights-note").textContent = `Saved ${path}`;
    }, fail);
  });
  let bearingTimer = 0;
  on("fl-bearing", "input", (event) => {
    clearTimeout(bearingTimer);
    const field = event.currentTarget;
    bearingTimer = setTimeout(() => {
      if (!S.sel) return;
      const text = field.value.trim();
      if (text === "") S.bearings.delete(call("flightKey"));
      else S.bearings.set(call("flightKey"), Number(text));
      Promise.resolve(call("selectFlight", S.sel.file, S.sel.index)).catch(fail);
    }, 400);
  });
  for (const button of document.querySelectorAll("#fl-zoom button")) {
    button.addEventListener("click", () => {
      S.zoom = button.dataset.zoom;
      call("drawFlightCharts");
    });
  }
  on("btn-pick", "click", () => call("pickFirmware"));
  on("btn-install", "click", () => call("install"));
  on("btn-site", "click", () => call("siteButton"));
  on("btn-fw-news", "click", () => showView("firmware"));
  on("btn-cal", "click", () => call("calibrate", "calibrate_start"));
  on("btn-cal-save", "click", () => call("calibrate", "calibrate_save"));
  on("btn-cal-cancel", "click", () => call("calibrate", "calibrate_cancel"));
}

// A burst of resize events redraws the charts once, 150 ms after the last.
function bindResize() {
  let timer = 0;
  window.addEventListener("resize", () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      call("drawLiveChart");
      call("drawFlightCharts");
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
    call("drawGauge", null, 0.22);
    call("drawCompass", null);
    call("renderFirmware");
    await call("refreshPorts");
    // The window does not wait for the maker's web site.
    call("askSite", true);
    setInterval(() => call("tick"), 250);
    setInterval(() => { if (S.calibrating) call("tick"); }, 100);
    setInterval(() => {
      if (!S.connected && !S.busy) Promise.resolve(call("refreshPorts")).catch(() => {});
    }, 3000);
  } catch (error) {
    fail(error);
  }
}

document.addEventListener("DOMContentLoaded", init);
