#!/usr/bin/env python3
"""`logs` at scale: libraries of 200 and 800 logs of 5,000 records each (two flights a log),
listed by skyvane-probe, beside a plain Python parse of the same files (the JSON, then the
records' hexadecimal digits into bytes) run in the same minute.

  python3 bench/logs_scale.py [BUILD_DIR] [RUNS] [report]

For each library, interleaved RUNS times: the plain parse pinned to one core, the probe pinned
to the same core, and the probe on every core. Each probe answers `logs` three times in one
process; the first answer (which also pays for the start) is left out. Prints the medians: wall
and processor milliseconds, the one-core ratio to the plain parse (processor time, which the
other work on a busy machine disturbs least; wall time beside it), the speed-up on every core,
and the probe's peak resident memory. Target: within 1.5 times the plain parse on one core (the
speed-up on every core is reported beside it). Without "report" a miss fails.
"""
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PLAIN_PARSE = r"""
import json, os, sys, time
folder = sys.argv[1]
for _ in range(int(sys.argv[2])):
    wall = time.perf_counter(); cpu = time.process_time()
    for name in sorted(os.listdir(folder), reverse=True):
        if not name.lower().endswith(".zeplog"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            log = json.load(f)
        bytes.fromhex(log["records"])
    print("%.2f %.2f" % ((time.perf_counter() - wall) * 1000, (time.process_time() - cpu) * 1000), flush=True)
"""


def crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = ((c << 1) ^ 0x07) & 0xFF if c & 0x80 else (c << 1) & 0xFF
        table.append(c)
    return table


CRC = crc_table()


def record(t_ms, w0, w1, w2, w3, b12, b13, flags):
    b = bytearray(16)
    b[0:4] = (t_ms & 0xFFFFFFFF).to_bytes(4, "little")
    for k, w in enumerate((w0, w1, w2, w3)):
        b[4 + 2 * k:6 + 2 * k] = (w & 0xFFFF).to_bytes(2, "little")
    b[12], b[13], b[14] = b12, b13, flags
    crc = 0x5A
    for x in b[:15]:
        crc = CRC[crc ^ x]
    b[15] = crc
    return b.hex()


def flight(records, start_ms):
    """A recording like the board's: header, vector, calibration, then samples every 14 ms on the
    pad, armed, fired, locked out while spinning, the jumper out at the end."""
    out = [record(start_ms, 0x0300, 0x0200, 220, 120, 20, 30, 1 << 5),
           record(start_ms, 310, -95, 12, 0, 0, 0, 2 << 5),
           record(start_ms, 509, 2480, -30, 0, 0, 0, 3 << 5)]
    samples = records - 3
    roll = 0.0
    for i in range(samples):
        state = 1 if i < 200 else 2 if i < 500 else 3 if i < 518 else 4
        roll += 2.5 * 2 * math.pi * 0.014
        tilt = math.fmod(i * 0.014, 90.0) * 0.02
        x = 462.2 * math.cos(tilt) + 14
        y = 215.5 * math.cos(roll) + 22
        z = 215.5 * math.sin(roll) - 17
        flags = state | (0x08 if i + 1 < samples else 0) | 0x10
        out.append(record(start_ms + i * 14, round(x / 0.244140625), round(y / 0.244140625),
                          round(z / 0.244140625), 11600 if state == 2 else 300, 79, 78, flags))
    return out


def log_text(records, seed):
    half = records // 2
    text = "".join(flight(half, seed) + flight(records - half, 10_000_000 + seed))
    return ('{"format":"tarnwick.skyvane.log","version":1,"generator":"Skyvane 0.3.0",'
            '"downloaded":"2024-05-01T12:30:45Z","board":{"firmware":{"hardware_rev":"B",'
            '"version":{"major":0,"minor":3,"patch":0},"protocol":2},"serial":"51A0B0A2D00C0FFE"},'
            '"records":"' + text + '"}\n')


def make_library(documents, logs, records):
    folder = os.path.join(documents, "Tarnwick", "ZEP", "Logs")
    os.makedirs(folder)
    texts = [log_text(records, seed) for seed in range(4)]
    for i in range(logs):
        name = "2024-%02d-%02d %06d 51A0B0A2.zeplog" % (1 + i // 28 % 12, 1 + i % 28, i)
        with open(os.path.join(folder, name), "w") as f:
            f.write(texts[i % 4])
    return folder


def cpu_ms(pid):
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e6


def peak_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def probe_logs(probe, documents, cpus, calls=3):
    """(wall ms, cpu ms) of each `logs` answer after the first, and the probe's peak memory."""
    command = [probe, "--documents", documents]
    if cpus is not None:
        command = ["taskset", "-c", cpus] + command
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    times = []
    for _ in range(calls):
        cpu, wall = cpu_ms(proc.pid), time.perf_counter()
        proc.stdin.write(b"logs\n")
        proc.stdin.flush()
        answer = proc.stdout.readline()
        times.append(((time.perf_counter() - wall) * 1000, cpu_ms(proc.pid) - cpu))
        if not answer.startswith(b"ok "):
            raise SystemExit("the probe did not answer logs: %r" % answer[:200])
    peak = peak_mb(proc.pid)
    proc.stdin.close()
    proc.wait()
    return times[1:], peak


def plain_parse(folder, cpu):
    out = subprocess.run(["taskset", "-c", cpu, sys.executable, "-c", PLAIN_PARSE, folder, "2"],
                         capture_output=True, text=True, check=True).stdout.split("\n")
    wall, processor = out[1].split()  # the second pass, as the probe's later answers
    return float(wall), float(processor)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    report = len(sys.argv) > 3 and sys.argv[3] == "report"
    probe = os.path.join(build, "skyvane-probe")
    cpu = str(sorted(os.sched_getaffinity(0))[-1])
    missed = []
    work = tempfile.mkdtemp(prefix="skyvane-logs-scale-")
    try:
        for logs in (200, 800):
            documents = os.path.join(work, "%d" % logs)
            folder = make_library(documents, logs, 5000)
            plain, one, every, peaks = [], [], [], []
            for _ in range(runs):
                plain.append(plain_parse(folder, cpu))
                times, _ = probe_logs(probe, documents, cpu)
                one += times
                times, peak = probe_logs(probe, documents, None)
                every += times
                peaks.append(peak)
            med = lambda values, k: statistics.median(v[k] for v in values)
            ratio_cpu = med(one, 1) / med(plain, 1)
            ratio_wall = med(one, 0) / med(plain, 0)
            speedup = med(one, 0) / med(every, 0)
            print("logs, %d logs x 5,000 records (ms, wall/cpu): plain parse %.0f/%.0f; probe on one core %.0f/%.0f "
                  "(%.2fx the plain parse, %.2fx by wall); probe on every core %.0f/%.0f (%.2fx faster than one core); "
                  "peak %.0f MB; target 1.5x" % (logs, med(plain, 0), med(plain, 1), med(one, 0), med(one, 1),
                                                 ratio_cpu, ratio_wall, med(every, 0), med(every, 1), speedup,
                                                 max(peaks)))
            if ratio_cpu > 1.5:
                missed.append("%d logs: %.2fx the plain parse on one core" % (logs, ratio_cpu))
            shutil.rmtree(documents)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if missed and not report:
        print("over the target: " + "; ".join(missed), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
