#!/usr/bin/env python3
"""Whole-process CPU of the real station per received character, on a virtual X display.

The station built here runs on Xvfb with port 1 on calvenor-board, which streams frames
at the speed of 9600 baud (960 characters a second). After START and a warm-up, the
station's CPU time (user and system, every thread) is read over the measured window and
divided by the characters the board sent in it. Idle is the same station with the port
open on a line that sends nothing. With --records the record file holds that many records
of an earlier run before the station starts.

  bench/line_cpu.py [--seconds 60] [--warm-up 5] [--idle 10] [--records N] [--callgrind]
                    [--strace] [--without-window]
                    [--keep FOLDER] [--pairs N | --headless N | --compare N --other PROGRAM]
                    [--station build-bench/app/calvenor]
                    [--board build-bench/tools/calvenor-board]
                    [--limit build-bench/bench/durable_limit]

With --callgrind the station runs under valgrind's callgrind with instrumentation off;
it is switched on for the measured window only, and the report is the instructions the
process executed per character received in it (repeatable for one binary and input,
whatever else the machine does). Under callgrind the station may fall behind the line;
the characters counted are then those of the frames it logged in the window.

With --strace the station's system calls over the measured window are traced (strace -f)
and counted per record logged: the syncs, the page writes to the write-ahead log and to
the file, the stats, polls and futex calls. The tracing slows the station, so no CPU
figure is given then. With --warm-up 0 the window starts right after the first records.

With --without-window the station measured (alone, with --callgrind or with --strace) is
calvenor --headless, which opens its port itself and draws nothing.

With --pairs N the station is measured against the least a durable station does
(bench/durable_limit.c: one read a frame, one SQLite commit with synchronous=FULL a frame,
the heater letters in one write), each on a board of its own, in turn: N pairs of runs of
--seconds each, the first of a pair alternating between the two. The report is the CPU per
character of each and the ratio station / limit of each pair, min / median / max, and how
often each went to sleep of its own accord (every thread's voluntary context switches a
second: a poll, a sync, a wait for a lock or for the X server).
With --headless N the station with its window and the station without one (calvenor
--headless, which opens its port itself and draws nothing) are measured in turn on the
same kind of stream: N pairs, the first of each pair alternating.
With --compare N --other PROGRAM the station and another build of it (a change being tried),
each with its window, are measured in turn the same way.
"""

import argparse
import contextlib
import glob
import os
import re
import signal
import sqlite3
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def each_thread(pid, file, read):
    """The sum of read(the open file) over the named /proc file of every thread of the
    process; a thread that ended meanwhile counts nothing."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/{file}"):
        try:
            with open(path) as source:
                total += read(source)
        except OSError:
            pass
    return total


def cpu_seconds(pid):
    """User and system time of every thread of the process, from the scheduler's own
    nanosecond counts."""
    return each_thread(pid, "schedstat", lambda source: int(source.read().split()[0])) / 1e9


def sleeps(pid):
    """How often the process went to sleep of its own accord (in a poll, a sync, a lock),
    every thread, from the kernel's count of voluntary context switches."""
    return each_thread(pid, "status", lambda source: sum(
        int(line.split()[1]) for line in source if line.startswith("voluntary_ctxt_switches:")))


def user_and_system(pid):
    """User and system seconds of the process, every thread, from /proc/PID/stat."""
    with open(f"/proc/{pid}/stat") as source:
        fields = source.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / TICKS, int(fields[12]) / TICKS


def frame_lengths(board):
    return [len(frame) for frame in board.frames()]


def fill_store(path, records):
    """A record file holding records of an earlier run, written as the station writes them."""
    with contextlib.closing(sqlite3.connect(path)) as db:
        db.execute('CREATE TABLE log ("Sr No" TEXT, TimeAndDate DATETIME, Temp1 REAL, '
                   "Temp2 REAL, Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, Temp7 REAL, "
                   "Temp8 REAL)")
        rows = ((str(n), "2026-12-01 10:00:00+00:00", 20.5, 21.0, 22.5, 23.0, 24.5, 25.0,
                 26.5, 27.0) for n in range(1, records + 1))
        db.executemany("INSERT INTO log VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
        db.commit()


def records_in(folder):
    """The records in the station's file, none while it is still being made (a station
    slowed by callgrind makes its tables later)."""
    try:
        return folder.count()
    except sqlite3.OperationalError:
        return 0


def measure_line(h, args, folder_name="station", headless=False, program=None):
    """The station on the board's stream: its window on the virtual display, or with
    headless the station without a window (calvenor --headless), which opens the port
    itself. program names another build of the station to run instead of the one given."""
    folder = h.station_folder(folder_name, program)
    if args.records:
        fill_store(folder.store, args.records)
    board = h.board("--stream", "--seed", "7")
    command = None
    out = None
    if args.callgrind:
        out = h.path("callgrind.out")
        command = ["valgrind", "--tool=callgrind", "--instr-atstart=no",
                   f"--callgrind-out-file={out}", folder.program]
    if headless:
        station = harness.Station(h, folder, board.device, headless=True,
                                  command=command and command + ["--headless"])
    else:
        station = harness.Station(h, folder, board.device, command=command)
        station.start()
    harness.wait_until(lambda: records_in(folder) >= args.records + 20,
                       harness.STARTUP_TIMEOUT * 4, "the first records")
    time.sleep(args.warm_up)

    if args.callgrind:
        subprocess.run(["callgrind_control", "--zero", str(station.pid)], check=True,
                       capture_output=True)
        subprocess.run(["callgrind_control", "-i", "on", str(station.pid)], check=True,
                       capture_output=True)
    trace = None
    if args.strace:
        trace_file = h.path(h.unique_name("strace", ".txt"))
        trace = subprocess.Popen(["strace", "-f", "-qq", "-y", "-o", trace_file, "-e",
                                  "trace=" + ",".join(TRACED), "-p", str(station.pid)],
                                 stderr=subprocess.DEVNULL)
        time.sleep(1)
    records_before = folder.count()
    frames_before = len(board.frames())
    cpu_before = cpu_seconds(station.pid)
    split_before = user_and_system(station.pid)
    sleeps_before = sleeps(station.pid)
    time.sleep(args.seconds)
    cpu_after = cpu_seconds(station.pid)
    split_after = user_and_system(station.pid)
    sleeps_after = sleeps(station.pid)
    frames_after = len(board.frames())
    records_after = folder.count()
    if trace:
        trace.terminate()
        trace.wait(timeout=harness.EVENT_TIMEOUT)
    if args.callgrind:
        subprocess.run(["callgrind_control", "-i", "off", str(station.pid)], check=True,
                       capture_output=True)
        subprocess.run(["callgrind_control", "--dump", str(station.pid)], check=True,
                       capture_output=True)

    lengths = frame_lengths(board)
    sent = sum(lengths[frames_before:frames_after])
    logged = sum(lengths[records_before - args.records:records_after - args.records])
    report = {
        "seconds": args.seconds,
        "characters sent": sent,
        "records logged": records_after - records_before,
        "characters logged": logged,
        "cpu seconds": cpu_after - cpu_before,
    }
    if trace:
        report.update(traced_calls(trace_file, records_after - records_before))
    elif not args.callgrind:
        report["cpu per character (us)"] = 1e6 * (cpu_after - cpu_before) / max(sent, 1)
        report["of it user (us)"] = 1e6 * (split_after[0] - split_before[0]) / max(sent, 1)
        report["of it system (us)"] = 1e6 * (split_after[1] - split_before[1]) / max(sent, 1)
        report["sleeps a second"] = (sleeps_after - sleeps_before) / args.seconds
    else:
        dumps = sorted(glob.glob(out + "*"), key=os.path.getmtime)
        instructions = 0
        for dump in dumps:
            with open(dump) as source:
                for line in source:
                    match = re.match(r"^(?:summary|totals): (\d+)", line)
                    if match:
                        instructions = max(instructions, int(match.group(1)))
        report["instructions"] = instructions
        report["instructions per character"] = instructions / max(logged, 1)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        for dump in glob.glob(out + "*") if out else []:
            os.replace(dump, os.path.join(args.keep, os.path.basename(dump)))
    if headless:
        os.kill(station.pid, signal.SIGTERM)
        station.wait_for_end()
    else:
        station.exit()
    board.finish()
    return report


TRACED = ["pwrite64", "fdatasync", "fsync", "newfstatat", "stat", "lstat", "fstat", "statx",
          "poll", "ppoll", "futex", "read", "write"]


def traced_calls(trace_file, records):
    """System calls per record from strace's lines: each kind, and the page writes (4096
    bytes) to the write-ahead log and to the record file."""
    counts = {}
    wal_pages = file_pages = 0
    call = re.compile(r"^\d+\s+(\w+)\((\d+)?(?:<([^>]*)>)?(.*)")
    with open(trace_file, errors="replace") as source:
        for line in source:
            match = call.match(line)
            if not match or "resumed>" in line:
                continue
            name, path, rest = match.group(1), match.group(3) or "", match.group(4)
            counts[name] = counts.get(name, 0) + 1
            if name == "pwrite64" and re.search(r", 4096, \d+\)", rest):
                if path.endswith("-wal"):
                    wal_pages += 1
                elif path.endswith(".mdb"):
                    file_pages += 1
    per = max(records, 1)
    report = {f"{name} a record": round(count / per, 3) for name, count in sorted(counts.items())}
    report["log pages a record"] = round(wal_pages / per, 3)
    report["file pages a record"] = round(file_pages / per, 3)
    return report


def stored_records(store):
    """The records in a file the durable limit program writes, read beside it."""
    if not os.path.exists(store):
        return 0
    with contextlib.closing(sqlite3.connect(f"file:{store}?mode=ro", uri=True,
                                            timeout=30)) as db:
        try:
            return db.execute("SELECT count(*) FROM log").fetchone()[0]
        except sqlite3.OperationalError:
            return 0


def measure_limit(h, args):
    """The durable limit program on a board of its own, measured as the station is."""
    board = h.board("--stream", "--seed", "7")
    store = h.path(h.unique_name("limit", ".db"))
    limit = h.spawn([args.limit, board.device, store], log_name=h.unique_name("limit", ".log"),
                    stdout=subprocess.DEVNULL)
    harness.wait_until(lambda: stored_records(store) >= 20, harness.STARTUP_TIMEOUT,
                       "the limit program's first records")
    time.sleep(args.warm_up)
    frames_before = len(board.frames())
    cpu_before = cpu_seconds(limit.pid)
    sleeps_before = sleeps(limit.pid)
    time.sleep(args.seconds)
    cpu_after = cpu_seconds(limit.pid)
    sleeps_after = sleeps(limit.pid)
    frames_after = len(board.frames())
    if limit.poll() is not None:
        raise AssertionError(f"the limit program ended with status {limit.returncode}")
    limit.terminate()
    limit.wait(timeout=harness.EVENT_TIMEOUT)
    board.finish()
    sent = sum(frame_lengths(board)[frames_before:frames_after])
    return {"characters sent": sent,
            "cpu per character (us)": 1e6 * (cpu_after - cpu_before) / max(sent, 1),
            "sleeps a second": (sleeps_after - sleeps_before) / args.seconds}


def spread(values):
    return f"{min(values):.2f} / {statistics.median(values):.2f} / {max(values):.2f}"


def alternate(args, count, first, second, measure, ratio=None):
    """count pairs of runs of measure(name) for the two names, the first of each pair
    alternating between them, each pair printed as it ends; the report is each name's CPU a
    character and sleeps a second over the pairs, and the ratio (over, under) of their CPU
    figures if given."""
    measured = {first: ([], []), second: ([], [])}
    for pair in range(count):
        for name in ((first, second) if pair % 2 == 0 else (second, first)):
            report = measure(name)
            measured[name][0].append(report["cpu per character (us)"])
            measured[name][1].append(report["sleeps a second"])
        line = ", ".join(f"{name} {cpu[-1]:.2f} us" for name, (cpu, _) in measured.items())
        if ratio:
            over, under = ratio
            line += f", ratio {measured[over][0][-1] / measured[under][0][-1]:.2f}"
        line += "; sleeps a second: " + ", ".join(
            f"{name} {slept[-1]:.1f}" for name, (_, slept) in measured.items())
        print(f"pair {pair + 1}: {line}", flush=True)

    report = {"pairs": count, "seconds each": args.seconds}
    for name, (cpu, _) in measured.items():
        report[f"{name} cpu per character (us), min / median / max"] = spread(cpu)
    if ratio:
        over, under = ratio
        report[f"ratio {over} / {under}, min / median / max"] = spread(
            [a / b for a, b in zip(measured[over][0], measured[under][0])])
    for name, (_, slept) in measured.items():
        report[f"{name} sleeps a second, min / median / max"] = spread(slept)
    return report


def measure_pairs(h, args):
    """The station and the limit program in turn, the first of each pair alternating."""
    return alternate(args, args.pairs, "station", "limit", lambda name: (
        measure_line(h, args, h.unique_name("station", "")) if name == "station"
        else measure_limit(h, args)), ("station", "limit"))


def measure_headless_pairs(h, args):
    """The station with its window and without, in turn, the first of each pair alternating."""
    return alternate(args, args.headless, "window", "headless", lambda name: measure_line(
        h, args, h.unique_name(name, ""), headless=name == "headless"))


def measure_compare_pairs(h, args):
    """The station and another build of it, each with its window, in turn, the first of each
    pair alternating."""
    return alternate(args, args.compare, "station", "other", lambda name: measure_line(
        h, args, h.unique_name(name, ""), program=args.other if name == "other" else None),
        ("other", "station"))


def measure_idle(h, args):
    folder = h.station_folder("idle")
    line = h.line()
    station = harness.Station(h, folder, line.device)
    station.start()
    harness.wait_until(line.station_present, harness.STARTUP_TIMEOUT, "the port opened")
    time.sleep(2)
    before = cpu_seconds(station.pid)
    time.sleep(args.idle)
    after = cpu_seconds(station.pid)
    station.exit()
    return {"idle seconds": args.idle, "idle cpu seconds": after - before,
            "idle cpu share (%)": 100 * (after - before) / args.idle}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--warm-up", type=float, default=5)
    parser.add_argument("--idle", type=float, default=10)
    parser.add_argument("--records", type=int, default=0)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--strace", action="store_true")
    parser.add_argument("--without-window", action="store_true",
                        help="measure calvenor --headless alone")
    parser.add_argument("--keep", metavar="FOLDER",
                        help="with --callgrind, move the callgrind output there")
    parser.add_argument("--pairs", type=int, default=0,
                        help="measure the station against the durable limit program, in turn")
    parser.add_argument("--headless", type=int, default=0, metavar="PAIRS",
                        help="measure the station with its window and without, in turn")
    parser.add_argument("--compare", type=int, default=0, metavar="PAIRS",
                        help="measure the station against the build named by --other, in turn")
    parser.add_argument("--other", metavar="PROGRAM", help="with --compare, the other build")
    parser.add_argument("--station", default=os.path.join(HERE, "..", "build-bench", "app",
                                                          "calvenor"))
    parser.add_argument("--board", default=os.path.join(HERE, "..", "build-bench", "tools",
                                                        "calvenor-board"))
    parser.add_argument("--limit", default=os.path.join(HERE, "..", "build-bench", "bench",
                                                        "durable_limit"))
    args = parser.parse_args()
    if args.pairs and args.callgrind:
        sys.exit("line_cpu.py: --pairs measures processor time, not instructions")
    if args.strace and (args.pairs or args.callgrind):
        sys.exit("line_cpu.py: --strace counts system calls alone")
    if args.without_window and (args.pairs or args.headless or args.compare):
        sys.exit("line_cpu.py: --without-window measures one station alone")
    if bool(args.compare) != bool(args.other):
        sys.exit("line_cpu.py: --compare and --other go together")
    if args.compare and (args.pairs or args.headless or args.callgrind or args.strace):
        sys.exit("line_cpu.py: --compare measures processor time of two builds alone")
    harness.STATION = os.path.abspath(args.station)
    harness.BOARD = os.path.abspath(args.board)
    args.limit = os.path.abspath(args.limit)
    args.other = args.other and os.path.abspath(args.other)
    for program in ((harness.STATION, harness.BOARD) + ((args.limit,) if args.pairs else ()) +
                    ((args.other,) if args.compare else ())):
        if not os.access(program, os.X_OK):
            sys.exit(f"line_cpu.py: no program {program}: build it first (docs/performance.md)")

    with harness.Harness() as h:
        if args.pairs:
            report = measure_pairs(h, args)
        elif args.headless:
            report = measure_headless_pairs(h, args)
        elif args.compare:
            report = measure_compare_pairs(h, args)
        else:
            report = measure_line(h, args, headless=args.without_window)
            if (not args.callgrind and not args.strace and not args.without_window and
                    args.idle > 0):
                report.update(measure_idle(h, args))
    width = max(len(key) for key in report)
    for key, value in report.items():
        shown = f"{value:.3f}" if isinstance(value, float) else str(value)
        print(f"{key:<{width}}  {shown}")


if __name__ == "__main__":
    main()
