// Loaded after app.js in the watched window (skyvane-watched-window), never in the product: four
// squares in the bottom right corner of the page tell a window test what it cannot ask the page.
//   1: what has the keyboard focus (FOCUS below; "page" when it has fallen to the page)
//   2: the Flights note: empty, or which note it shows and whether it is in sight
//   3: the board: none connected, connected with its jumper out or fitted, or a job running
//   4: the focus moves so far, counted round four greys: a key's effect has been drawn
//   5: the digits of the Flight log tile's record counts: grouped, not grouped, or not shown yet
// The colours are the ones tests/platform/keyboard_window.test.sh looks for.
"use strict";

(() => {
  const FOCUS = [
    ["page", "#ff0000", (n) => !n || n === document.body || n === document.documentElement],
    ["flight-chosen", "#0000ff", (n) => n.matches("button.flight.active")],
    ["flight", "#4040ff", (n) => n.matches("button.flight")],
    ["download", "#00ff00", (n) => n.id === "btn-download"],
    ["erase", "#ff00ff", (n) => n.id === "btn-erase"],
    ["hold", "#ffff00", (n) => n.id === "btn-erase-hold"],
    ["help-link", "#00ffff", (n) => n.matches("a.help-link")],
    ["help-topic", "#008080", (n) => n.matches("#view-help h1, #help-body h2")],
    ["tab-all", "#808000", (n) => n.matches('#fl-zoom [data-zoom="all"]')],
    ["tab-fire", "#800080", (n) => n.matches('#fl-zoom [data-zoom="fire"]')],
    ["nav-board", "#000080", (n) => n.matches('button.nav[data-view="board"]')],
    ["nav-flights", "#0000a0", (n) => n.matches('button.nav[data-view="flights"]')],
    ["connect", "#004000", (n) => n.id === "btn-connect"],
    ["other", "#808080", () => true],
  ];

  const MOVES = ["#101010", "#202020", "#303030", "#404040"];
  let moves = 0;
  let last = document.activeElement;

  const squares = [0, 1, 2, 3, 4].map((i) => {
    const square = document.createElement("div");
    Object.assign(square.style, {
      position: "fixed", bottom: "0", right: `${(4 - i) * 20}px`, width: "20px", height: "20px",
      zIndex: "2147483647", pointerEvents: "none",
    });
    document.body.append(square);
    return square;
  });

  function inSight(node) {
    const view = node.closest("section.view");
    if (!view || view.hidden) return false;
    const box = view.getBoundingClientRect();
    const r = node.getBoundingClientRect();
    return r.height > 0 && r.top >= box.top && r.bottom <= box.bottom;
  }

  function noteColour() {
    const note = document.getElementById("flights-note");
    const text = note.textContent;
    if (text === "") return "#808080";
    const erased = text.startsWith("The board's log is erased.");
    if (inSight(note)) return erased ? "#00c000" : "#0000c0";
    return erased ? "#c00000" : "#c000c0";
  }

  function boardColour() {
    const connect = document.getElementById("btn-connect");
    if (connect.disabled) return "#ffff00";
    if (connect.textContent !== "Disconnect") return "#ff0000";
    return document.getElementById("t-jumper").textContent === "Fitted" ? "#008000" : "#00ff00";
  }

  setInterval(() => {
    const node = document.activeElement;
    if (node !== last) moves += 1;
    last = node;
    squares[0].style.background = FOCUS.find(([, , test]) => test(node))[1];
    squares[1].style.background = noteColour();
    squares[2].style.background = boardColour();
    squares[3].style.background = MOVES[moves % MOVES.length];
    const counts = document.getElementById("t-log-s").textContent;
    squares[4].style.background = counts.includes("262,144") ? "#00ff00" : counts.includes("262144") ? "#ff0000" : "#808080";
  }, 50);
})();
