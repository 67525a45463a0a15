#!/usr/bin/env python3
"""A fleet of stations on one machine, every one publishing to one broker: each station
runs on the offscreen platform against its own simulated board streaming at line speed
(calvenor-board --stream, 960 characters a second), with remote logging on.

    bench/fleet.py [--stations 50] [--seconds 600] [--build build-bench] [--remote off]

After a warm-up, the run is measured for --seconds; then the boards stop, the backlogs
drain, and the stations end. It reports, for every station, the records logged (in its
brel.mdb) against the records the consumer received (distinct serial numbers, and those
that came twice), the CPU of every station and of the broker over the measured time, and
the latency from the append of a record (the moment the record log announced it) to its
arrival at the consumer (mosquitto_sub, QoS 1, on the same machine), as p50 and p99.
A station's CPU is given whole and for two of its threads: the user-interface thread,
which runs the receive path, and remote logging's network thread; per character is
divided by the characters its board sent in the measured time. With --remote off the
same fleet runs with remote logging off, for the CPU it costs; with --remote mixed every
second station has it off, so that the two are compared under the same load.

Run by hand; it is not part of the test suite. It needs the benchmarks built
(build-bench/bench/fleet_station) and the tools (build-bench/tools/calvenor-board).
Everything it starts is ended on the way out."""

import argparse
import collections
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--stations", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--warm-up", type=float, default=20)
    parser.add_argument("--drain", type=float, default=300,
                        help="at most this long for the backlogs to drain at the end")
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build-bench"))
    parser.add_argument("--folder", default=None,
                        help="where the stations' folders go (default: the build folder, so "
                             "the record files are on its disk)")
    parser.add_argument("--remote", choices=("on", "off", "mixed"), default="on")
    parser.add_argument("--json", default=None, help="also write the figures to this file")
    return parser.parse_args()


ARGS = parse_arguments()
BUILD = os.path.abspath(ARGS.build)
os.environ["CALVENOR_BOARD"] = os.path.join(BUILD, "tools", "calvenor-board")
STATION = os.path.join(BUILD, "bench", "fleet_station")

from broker import Broker  # noqa: E402  (needs the environment above)
from harness import Harness, wait_until  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid, thread=None):
    """User and system time so far of a process and all its threads, or of one thread."""
    path = f"/proc/{pid}/stat" if thread is None else f"/proc/{pid}/task/{thread}/stat"
    with open(path) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def thread_named(pid, name):
    for thread in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{thread}/comm") as comm:
            if comm.read().strip() == name:
                return int(thread)
    return None


def characters_sent(board):
    """What the board has sent so far: its log holds every frame, one a line."""
    with open(board.log, "rb") as log:
        data = log.read()
    return len(data) - data.count(b"\n")


def percentile(values, share):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, round(share * (len(ordered) - 1))))
    return ordered[index]


class FleetStation:
    def __init__(self, harness, broker, number):
        self.name = f"st-{number:02d}"
        self.publishing = broker is not None
        self.board = harness.board("--stream", "--seed", str(1000 + number))
        self.folder = harness.path(self.name)
        os.makedirs(self.folder)
        program = os.path.join(self.folder, "fleet_station")
        shutil.copy2(STATION, program)
        if broker:
            with open(os.path.join(self.folder, "calvenor.ini"), "w") as settings:
                settings.write(f"[remote]\nurl = {broker.url()}\nstation = {self.name}\n"
                               "autostart = true\n")
        self.appends = os.path.join(self.folder, "appends.txt")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", CALVENOR_COM1=self.board.device)
        self.process = harness.spawn([program, self.appends], log_name=f"{self.name}.log",
                                     cwd=self.folder, env=env, stdout=subprocess.DEVNULL)
        self.threads = {}

    def find_threads(self):
        """The user-interface thread (the process's first) and the network thread."""
        self.threads = {"ui": self.process.pid,
                        "network": thread_named(self.process.pid, "remote logging")}

    def cpu(self):
        found = {"all": cpu_seconds(self.process.pid)}
        for role, thread in self.threads.items():
            found[role] = cpu_seconds(self.process.pid, thread) if thread else 0.0
        found["sent"] = characters_sent(self.board)
        return found

    def stored_serials(self):
        import sqlite3
        with sqlite3.connect(f"file:{self.folder}/brel.mdb?mode=ro", uri=True,
                             timeout=30) as db:
            return [int(row[0]) for row in db.execute('SELECT "Sr No" FROM log ORDER BY rowid')]

    def append_times(self):
        """Serial number -> the moment (Unix time, seconds) its record was appended."""
        times = {}
        with open(self.appends) as lines:
            for line in lines:
                serial, nanoseconds = line.split()
                times[int(serial)] = int(nanoseconds) / 1e9
        return times

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=60)


def read_arrivals(path):
    """(station, serial) -> first arrival, and how many arrived twice or more."""
    first = {}
    repeated = collections.Counter()
    with open(path, errors="replace") as lines:
        for line in lines:
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) < 3 or not parts[1].endswith("/record"):
                continue
            station = parts[1].split("/")[1]
            try:
                serial = json.loads(parts[2])["sr_no"]
            except (ValueError, KeyError):
                continue
            key = (station, serial)
            if key in first:
                repeated[station] += 1
            else:
                first[key] = float(parts[0])
    return first, repeated


def distinct_received(path):
    received = collections.defaultdict(set)
    first, _ = read_arrivals(path)
    for station, serial in first:
        received[station].add(serial)
    return received


def main():
    folder = ARGS.folder or os.path.join(BUILD, "bench", "scratch")
    os.makedirs(folder, exist_ok=True)
    tempfile.tempdir = folder
    for needed in (STATION, os.environ["CALVENOR_BOARD"]):
        if not os.path.exists(needed):
            sys.exit(f"fleet.py: {needed} is missing; build the benchmarks first")

    remote = ARGS.remote != "off"
    with Harness() as harness:
        broker = Broker(harness, persistence=False).start() if remote else None
        arrivals = harness.path("arrivals.txt")
        consumer = None
        if remote:
            with open(arrivals, "wb") as sink:
                consumer = harness.spawn(
                    ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.reader_port), "-t",
                     "calvenor/+/record", "-q", "1", "-c", "-i", "fleet-consumer", "-F",
                     "%U %t %p"], log_name="consumer.log", stdout=sink)
            # The consumer is subscribed once a probe it is sent comes back.
            def subscribed():
                subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p",
                                str(broker.reader_port), "-t", "calvenor/probe/record", "-q",
                                "1", "-m", "{}"], check=True)
                time.sleep(0.2)
                with open(arrivals, errors="replace") as lines:
                    return "calvenor/probe/record" in lines.read()
            wait_until(subscribed, 60, "the consumer to subscribe")
        else:
            open(arrivals, "w").close()

        print(f"starting {ARGS.stations} stations in {harness.root}", flush=True)
        stations = [FleetStation(harness, broker if ARGS.remote == "on" or n % 2 == 0 else None, n)
                    for n in range(ARGS.stations)]
        time.sleep(ARGS.warm_up)
        for station in stations:
            if station.process.poll() is not None:
                sys.exit(f"fleet.py: {station.name} ended with status "
                         f"{station.process.returncode}")
            station.find_threads()

        others = [p for p in (broker.process if broker else None, consumer) if p]
        before = {s.name: s.cpu() for s in stations}
        before.update({p.pid: cpu_seconds(p.pid) for p in others})
        started = time.monotonic()
        window_start = time.time()
        while time.monotonic() - started < ARGS.seconds:
            time.sleep(min(30, ARGS.seconds - (time.monotonic() - started)))
            print(f"  {time.monotonic() - started:.0f} s", flush=True)
        elapsed = time.monotonic() - started
        window_end = time.time()
        after = {s.name: s.cpu() for s in stations}
        after.update({p.pid: cpu_seconds(p.pid) for p in others})

        for station in stations:
            station.board.finish()
        logged = {s.name: s.stored_serials() for s in stations}
        def drained():
            received = distinct_received(arrivals)
            return all(set(logged[s.name]) <= received[s.name] for s in stations if s.publishing)
        drain_started = time.monotonic()
        if remote:
            try:
                wait_until(drained, ARGS.drain, "every record to arrive")
            except AssertionError:
                pass
        drain_time = time.monotonic() - drain_started
        for station in stations:
            station.stop()
        report(stations, logged, arrivals, before, after, elapsed, window_start, window_end,
               broker, consumer, drain_time)


def report(stations, logged, arrivals, before, after, elapsed, window_start, window_end,
           broker, consumer, drain_time):
    remote = broker is not None
    first, repeated = read_arrivals(arrivals)
    received = collections.defaultdict(set)
    for station, serial in first:
        received[station].add(serial)

    def share(process):
        return 100 * (after[process.pid] - before[process.pid]) / elapsed

    latencies = []
    rows = []
    for s in stations:
        appended = s.append_times()
        missing = sorted(set(logged[s.name]) - received[s.name]) if s.publishing else []
        for serial, moment in appended.items():
            if window_start <= moment <= window_end and (s.name, serial) in first:
                latencies.append(first[(s.name, serial)] - moment)
        spent = {role: after[s.name][role] - before[s.name][role] for role in after[s.name]}
        sent = max(1, spent.pop("sent"))
        rows.append({
            "station": s.name, "publishing": s.publishing, "logged": len(logged[s.name]),
            "received": len(received[s.name] & set(logged[s.name])), "missing": len(missing),
            "twice": repeated[s.name],
            "cpu_percent": 100 * spent["all"] / elapsed,
            "us_per_char": {role: 1e6 * seconds / sent for role, seconds in spent.items()},
        })

    print()
    print("| station | remote | logged | received | missing | twice | CPU | µs/char: process "
          "| UI thread | network thread |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        per = r["us_per_char"]
        print(f"| {r['station']} | {'on' if r['publishing'] else 'off'} | {r['logged']} | "
              f"{r['received'] if r['publishing'] else '-'} | {r['missing']} | "
              f"{r['twice']} | {r['cpu_percent']:.2f} % | {per['all']:.2f} | {per['ui']:.2f} | "
              f"{per['network']:.2f} |")

    def spread(values):
        return {"min": round(min(values), 2), "median": round(statistics.median(values), 2),
                "max": round(max(values), 2)}

    total_logged = sum(r["logged"] for r in rows)
    total_missing = sum(r["missing"] for r in rows)
    summary = {
        "remote": ARGS.remote,
        "stations": len(stations),
        "measured_seconds": round(elapsed, 1),
        "records_logged": total_logged,
        "records_missing": total_missing,
        "records_received_twice": sum(r["twice"] for r in rows),
        "stations_complete": sum(1 for r in rows if r["missing"] == 0),
    }
    for group, publishing in (("publishing", True), ("not_publishing", False)):
        members = [r for r in rows if r["publishing"] == publishing]
        if members:
            summary[group] = {
                "stations": len(members),
                "cpu_percent": spread([r["cpu_percent"] for r in members]),
                "us_per_char": {role: spread([r["us_per_char"][role] for r in members])
                                for role in ("all", "ui", "network")},
            }
    if remote:
        summary.update({
            "broker_cpu_percent": round(share(broker.process), 2),
            "consumer_cpu_percent": round(share(consumer), 2),
            "latency_ms": {"samples": len(latencies),
                           "p50": round(1000 * percentile(latencies, 0.50), 2),
                           "p90": round(1000 * percentile(latencies, 0.90), 2),
                           "p95": round(1000 * percentile(latencies, 0.95), 2),
                           "p99": round(1000 * percentile(latencies, 0.99), 2),
                           "max": round(1000 * max(latencies), 2) if latencies else None},
        })
    print()
    print(json.dumps(summary, indent=2))
    if ARGS.json:
        with open(ARGS.json, "w") as out:
            json.dump({"summary": summary, "stations": rows}, out, indent=2)
    if total_missing:
        sys.exit(f"fleet.py: {total_missing} records logged were not received")


if __name__ == "__main__":
    main()
