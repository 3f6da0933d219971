// Writes a log file whose only flight fills the whole board log: a header record and 262,141
// samples 14 ms apart (the board's 262,144 records less the header and two spare), turning
// slowly so that the field, the spin and the voltages all change along the flight. With fewer
// samples and another download time it is a short log of the same flight (writeFlightLogs).
//
//   node long_flight_log.mjs LOGS_FOLDER [SAMPLES]
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const CRC_TABLE = (() => {
  const table = new Uint8Array(256);
  for (let i = 0; i < 256; i += 1) {
    let c = i;
    for (let b = 0; b < 8; b += 1) c = (c & 0x80 ? (c << 1) ^ 0x07 : c << 1) & 0xff;
    table[i] = c;
  }
  return table;
})();

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, "0"));

// One 16-byte record (little-endian fields, CRC-8 with start value 0x5A in byte 15) as hex.
function record(t, w0, w1, w2, w3, b12, b13, flags) {
  const bytes = new Uint8Array(16);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, t >>> 0, true);
  view.setUint16(4, w0 & 0xffff, true);
  view.setUint16(6, w1 & 0xffff, true);
  view.setUint16(8, w2 & 0xffff, true);
  view.setUint16(10, w3 & 0xffff, true);
  bytes[12] = b12;
  bytes[13] = b13;
  bytes[14] = flags;
  let crc = 0x5a;
  for (let i = 0; i < 15; i += 1) crc = CRC_TABLE[crc ^ bytes[i]];
  bytes[15] = crc;
  let text = "";
  for (const b of bytes) text += HEX[b];
  return text;
}

export function longFlightLog(samples = 262141, downloaded = "2024-05-01T12:30:45Z") {
  const t0 = 1000;
  const parts = [record(t0, 0x0300, 2 << 8, 220, 120, 20, 30, 1 << 5)];
  for (let i = 0; i < samples; i += 1) {
    const turn = i * 0.3;
    const by = Math.round(400 * Math.cos(turn));
    const bz = Math.round(400 * Math.sin(turn));
    const state = i < Math.floor(samples / 3) ? 1 : i < Math.floor(samples / 2) ? 2 : i === Math.floor(samples / 2) ? 3 : 4;
    const last = i + 1 === samples;
    const valid = i % 7 !== 3;
    const flags = state | (last ? 0 : 0x08) | (valid ? 0x10 : 0);
    parts.push(record(t0 + 50 + i * 14, 300, by, bz, 9000 + (3 * i) % 3000, 79, 78, flags));
  }
  return JSON.stringify({
    format: "tarnwick.skyvane.log", version: 1, generator: "Skyvane 0.3.0", downloaded,
    board: { firmware: { hardware_rev: "B", version: { major: 0, minor: 3, patch: 0 }, protocol: 2 }, serial: "51A0B0A2D00C0FFE" },
    records: parts.join(""),
  }) + "\n";
}

// One log of `samples` records per download time (UTC texts such as 2024-05-01T12:30:45Z) in the
// Logs folder of `documents`, named as the back end names them; returns the file names.
export function writeFlightLogs(documents, times, samples = 600) {
  const folder = join(documents, "Tarnwick", "ZEP", "Logs");
  mkdirSync(folder, { recursive: true });
  return times.map((downloaded) => {
    const file = `${downloaded.slice(0, 10)} ${downloaded.slice(11, 19).replaceAll(":", "")} 51A0B0A2.zeplog`;
    writeFileSync(join(folder, file), longFlightLog(samples, downloaded));
    return file;
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const folder = process.argv[2];
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "2024-05-01 123045 51A0B0A2.zeplog"), longFlightLog(Number(process.argv[3] || 262141)));
}
