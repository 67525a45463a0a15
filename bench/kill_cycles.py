#!/usr/bin/env python3
"""Kill cycles: the real station SIGKILLed again and again at random moments, and its
record file and its broker's consumer checked every time before it starts again.

    bench/kill_cycles.py [--cycles 1000] [--jobs 6] [--seed 1] [--build build]
                         [--folder DIR] [--keep DIR] [--json FILE] [--events FILE]
                         [--chain K]
    bench/kill_cycles.py --self-test [--cycles 10]

A chain is one station folder worked cycle after cycle, with a virtual display, a
mosquitto broker on free loopback ports and a consumer of its own (mosquitto_sub, QoS 1,
a persistent session, kept running for the whole chain). The station's calvenor.ini
ticks "Log Data to Remote Terminal" and "Log into Labview" at start-up. --jobs chains run
side by side, each in its own process; the cycles are shared out among them.

A cycle: a new calvenor-board streams at line speed (960 characters a second); the
station starts on the file the last cycle left, its window appears, the file must hold
what the last check found, and the record count it serves over Modbus must be the
file's; three mbpoll clients poll its input registers, holding registers and discrete
inputs; START. Then, at seeded random moments, any of: delete all (the button, then Yes),
`calvenor-log prune` (the records before the time of a random record of the file, with a
backup), `calvenor-log export` (CSV). A reader polls the file read-only all the while, as
a program beside the station would, each time in one read transaction: the records it
sees, and which of them the station counts as acknowledged by the broker (present in
table log and outside every range of remote_backlog). The station is SIGKILLed at a
moment drawn for the cycle's target phase: during start-up (on the file, or on none, so
that the start makes a new one), while streaming, with the delete's confirmation box open
or just after Yes, while prune runs, while export runs. The tools run to their end. The
seed fixes every cycle's choices; the moments drawn after a measured duration (the last
start-up, prune or export) vary with the machine.

Then, on the file as the kill and the tools left it (read-only, so that the next start is
the first to recover it):
  integrity           PRAGMA integrity_check is ok;
  calvenor-log check  its output is exactly what the file calls for: "ok" or, after a
                      prune, the serial numbers' restarts where the station numbered a
                      new run after the records it loaded, each one placed and verified
                      by the serial-number check below; nothing else;
  records kept        the records from before the cycle are all there, but those the
                      prune removed; every record the reader saw is still there;
  all or nothing      a delete all that was answered either removed every record that
                      was there before it, or none; the reader never saw the log emptied
                      without it, nor emptied more than once;
  serial numbers      the run's records are numbered on from the records loaded at its
                      start (from 1 after delete all), one by one;
  frames              the run's records are the board's frames in order, none missing or
                      changed: from its first frame, or a stretch of them after delete all;
  prune               prune succeeded, removed exactly the records from before its time
                      (fewer only when delete all took them first) and left none of them;
  acknowledged        every record the station counted as acknowledged, at any poll or in
                      the file, reached the consumer (within 30 s); copies counted.
A chain ends with a start that publishes whatever still waits: every record of the file
must then reach the consumer.

--self-test runs one chain and, after every cycle's checks passed, breaks copies of what
the cycle left (a damaged page, a record the reader saw removed, a record from before the
cycle removed, the run's first record renumbered, a value changed, the tally off by one,
a pruned record back, records from before delete all back, a record missing at the
consumer) and requires the check meant for each fault to find it.

A failing cycle stops its chain; the chain's folder (station, file as the kill left it,
logs, the reader's records, the consumer's messages) is kept under --keep. Run by hand;
it is not part of the test suite. It needs build/app/calvenor and build/tools/ (the build
the end-to-end tests run: scripts/build.sh calvenor calvenor_board calvenor_log).
"""

import argparse
import collections
import contextlib
import csv
import datetime
import json
import os
import queue
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from broker import Broker, Subscriber, accepts, free_port, payload_time  # noqa: E402
from frame_rules import expected_records  # noqa: E402
from harness import (DELETE_ALL_BUTTON, FIELDS, START_BUTTON, Harness,  # noqa: E402
                     end_process, find_window, press_key, stored_time, wait_until)

# Phases a cycle's kill is aimed at, and how often.
TARGETS = [("start-up", 0.12), ("new file", 0.05), ("streaming", 0.18), ("delete all", 0.25),
           ("prune", 0.20), ("export", 0.20)]
STARTING = ("start-up", "new file")
# Chances of each of the other actions in a cycle, at a random moment (if before the kill).
EXTRA = {"export": 0.35, "prune": 0.25, "delete all": 0.10}
ACKNOWLEDGED_WAIT = 30
TOOL_WAIT = 120
POLL_INTERVAL = 0.1
# A time before any record: a prune with it removes nothing.
BEFORE_EVERY_RECORD = "2000-01-01T00:00:00+00:00"

COLUMNS = "rowid, " + FIELDS + ", TimeMs"
IN_BACKLOG = ("EXISTS (SELECT 1 FROM remote_backlog b WHERE log.rowid >= b.first AND "
              "(b.last IS NULL OR log.rowid <= b.last))")

Row = collections.namedtuple("Row", "rowid sr_no time temps time_ms")


def row_of(values):
    return Row(values[0], values[1], values[2], tuple(values[3:11]), values[11])


def identity(row):
    """A record as the consumer receives it: serial number, time and readings."""
    return (int(row.sr_no), payload_time(row.time, row.time_ms), row.temps)


def shown(row):
    return f"Sr No {row.sr_no} of {row.time} (rowid {row.rowid})"


def read_only(store):
    return sqlite3.connect(f"file:{store}?mode=ro", uri=True, timeout=30, isolation_level=None)


def has_backlog(db):
    return db.execute("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
                      "name = 'remote_backlog'").fetchone() is not None


class FileState:
    """The record file at one moment, read in one transaction: every record in the order
    stored, those the station counts as acknowledged, and how many wait to be published."""

    def __init__(self, store):
        self.rows, self.acknowledged, self.pending = [], [], 0
        self.exists = os.path.exists(store)
        self.has_log = False
        self.has_tables = False
        if not self.exists:
            return
        with contextlib.closing(read_only(store)) as db:
            db.execute("BEGIN")
            self.has_tables = db.execute("SELECT 1 FROM sqlite_schema WHERE type = 'table'"
                                         ).fetchone() is not None
            self.has_log = db.execute("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
                                      "name = 'log'").fetchone() is not None
            if not self.has_log:
                # A new file the station was killed in before it made its tables.
                db.execute("COMMIT")
                return
            self.rows = [row_of(r) for r in db.execute(f"SELECT {COLUMNS} FROM log "
                                                       "ORDER BY rowid")]
            if has_backlog(db):
                self.acknowledged = [row_of(r) for r in db.execute(
                    f"SELECT {COLUMNS} FROM log WHERE NOT {IN_BACKLOG}")]
                self.pending = db.execute(
                    f"SELECT count(*) FROM log WHERE {IN_BACKLOG}").fetchone()[0]
            db.execute("COMMIT")


class FileReader:
    """A program reading the record file beside the station: every POLL_INTERVAL, in one
    read transaction, the records appended since its last look and those the station now
    counts as acknowledged. views holds what it saw, one dict (rowid -> Row) for the log
    as it was until delete all emptied it and one for each log seen after."""

    def __init__(self, store, earlier_rowids):
        self.store = store
        self.earlier_rowids = earlier_rowids  # the records of earlier runs, by rowid
        self.views = [{}]
        self.acknowledged = {}  # identity -> Row
        self.earlier_pending = 0  # records of earlier runs still to publish, last look
        self.polls = 0
        self.errors = collections.Counter()
        self._last = None
        self._floor = 0  # every record up to this rowid was seen acknowledged
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=60)

    def snapshot(self):
        with self._lock:
            return [dict(view) for view in self.views], dict(self.acknowledged)

    def _run(self):
        db = None
        while not self._stop.is_set():
            try:
                if db is None and os.path.exists(self.store):
                    db = read_only(self.store)
                if db is not None:
                    self._poll(db)
            except sqlite3.Error as error:
                # Before the station has made its tables, say; counted, and tried again.
                self.errors[str(error)] += 1
                with contextlib.suppress(sqlite3.Error):
                    db.close()
                db = None
            self._stop.wait(POLL_INTERVAL)
        if db is not None:
            db.close()

    def _poll(self, db):
        db.execute("BEGIN")
        try:
            with self._lock:
                if self._last is not None:
                    again = db.execute(f"SELECT {COLUMNS} FROM log WHERE rowid = ?",
                                       (self._last.rowid,)).fetchone()
                    # The newest record seen is never pruned: it is gone only when the
                    # log was emptied.
                    if again is None or row_of(again) != self._last:
                        self.views.append({})
                        self._last, self._floor = None, 0
                view = self.views[-1]
                after = self._last.rowid if self._last else 0
                for values in db.execute(f"SELECT {COLUMNS} FROM log WHERE rowid > ? "
                                         "ORDER BY rowid", (after,)):
                    row = row_of(values)
                    view[row.rowid] = row
                    self._last = row
                if has_backlog(db):
                    for values in db.execute(f"SELECT {COLUMNS} FROM log WHERE rowid > ? AND "
                                             f"NOT {IN_BACKLOG}", (self._floor,)):
                        row = row_of(values)
                        self.acknowledged[identity(row)] = row
                    first_pending = db.execute(f"SELECT min(rowid) FROM log WHERE rowid > ? "
                                               f"AND {IN_BACKLOG}", (self._floor,)).fetchone()[0]
                    self._floor = (first_pending - 1 if first_pending is not None
                                   else self._last.rowid if self._last else 0)
                    self.earlier_pending = 0 if len(self.views) > 1 else db.execute(
                        f"SELECT count(*) FROM log WHERE rowid <= ? AND {IN_BACKLOG}",
                        (self.earlier_rowids,)).fetchone()[0]
                self.polls += 1
        finally:
            db.execute("COMMIT")


class Arrivals:
    """The records the consumer received, by identity, with how often each came."""

    def __init__(self, subscriber, station):
        self._subscriber = subscriber
        self._topic = f"calvenor/{station}/record"
        self._read = 0
        self.counts = collections.Counter()

    def update(self):
        messages = self._subscriber.messages()
        for _, topic, payload, _ in messages[self._read:]:
            if topic == self._topic:
                record = json.loads(payload)
                self.counts[(record["sr_no"], record["time"], tuple(record["temps"]))] += 1
        self._read = len(messages)
        return self.counts

    def twice(self):
        return sum(count - 1 for count in self.counts.values())


class Plan:
    """What a cycle does, drawn from the chain's seeded generator before it starts."""

    def __init__(self, rng, estimates):
        self.target = rng.choices([t for t, _ in TARGETS], [w for _, w in TARGETS])[0]
        self.board_seed = rng.randrange(1, 2 ** 31)
        self.actions = {}  # action -> seconds after START
        self.box_open = False
        if self.target in STARTING:
            self.kill_after = rng.uniform(0, 1.5 * estimates["window"])
        elif self.target == "streaming":
            self.kill_after = rng.uniform(0.3, 8)
        else:
            self.actions[self.target] = rng.uniform(0.5, 5)
            if self.target == "delete all":
                self.box_open = rng.random() < 0.25
                if self.box_open:
                    self.kill_after = rng.uniform(0, 0.3)
                else:
                    self.kill_after = rng.uniform(0, 0.25 if rng.random() < 0.5 else 1.0)
            else:
                self.kill_after = rng.uniform(0, 1.3 * estimates[self.target])
        for action, chance in EXTRA.items():
            draw, at = rng.random(), rng.uniform(0.3, 8)
            if action != self.target and draw < chance:
                self.actions[action] = at
        self.prune_pick = rng.random()

    def describe(self):
        return {"target": self.target, "board_seed": self.board_seed, "actions": self.actions,
                "box_open": self.box_open, "kill_after": round(self.kill_after, 3)}


class Tool:
    """calvenor-log run beside the station, with the moment it ended."""

    def __init__(self, h, store, name, *arguments):
        self.name = name
        self.output = h.path(f"{name}.out")
        self.errors = h.path(f"{name}.log")
        with open(self.output, "wb") as out:
            self.process = h.spawn([harness.LOG_TOOL, "--file", store, name, *arguments],
                                   log_name=f"{name}.log", stdout=out)
        self.began = time.monotonic()
        self.ended = None
        threading.Thread(target=self._wait, daemon=True).start()

    def _wait(self):
        self.process.wait()
        self.ended = time.monotonic()

    def finish(self):
        """Waits for its end; it must have succeeded."""
        try:
            self.process.wait(timeout=TOOL_WAIT)
        except subprocess.TimeoutExpired:
            raise CycleFailure(self.name, f"calvenor-log {self.name} did not end within "
                                          f"{TOOL_WAIT} s") from None
        wait_until(lambda: self.ended is not None, TOOL_WAIT, "the tool's end")
        if self.process.returncode != 0:
            with open(self.errors, errors="replace") as log:
                raise CycleFailure(self.name, f"calvenor-log {self.name} failed with status "
                                              f"{self.process.returncode}: {log.read().strip()}")


class CycleFailure(Exception):
    def __init__(self, check, text):
        super().__init__(f"{check}: {text}")
        self.check = check


class Outcome:
    """What one cycle did and found."""

    def __init__(self, plan):
        self.plan = plan
        self.phase = None
        self.backlog_at_kill = 0
        self.killed_after = None
        self.deleted = None  # delete all: None if not answered, else whether it committed
        self.prune = None  # (cutoff, removed, expected)
        self.export_rows = None
        self.modbus_polls = 0
        self.messages = []
        self.reader_errors = {}
        self.stats = collections.Counter()

    def report(self):
        return {"phase": self.phase, "target": self.plan.target,
                "backlog_at_kill": self.backlog_at_kill,
                "killed_after": self.killed_after, "deleted": self.deleted,
                "prune": self.prune,
                "export_rows": self.export_rows, "modbus_polls": self.modbus_polls,
                "messages": self.messages, "reader_errors": self.reader_errors,
                "stats": dict(self.stats), "plan": self.plan.describe()}


def verify_records(base, views, answered, cutoff, final, frames, outcome):
    """The records of a cycle against what the file held before it, what the reader saw,
    delete all and prune: (check, text) for every fault found."""
    findings = []
    cutoff_time = stored_time(cutoff) if cutoff else None

    def kept(row):
        return cutoff_time is None or stored_time(row.time) >= cutoff_time

    base_set = set(base)
    final_set = set(final)
    kept_base = [r for r in base if kept(r)]
    seen_run = [r for _, r in sorted(views[0].items()) if r not in base_set]
    seen_later = [r for view in views[1:] for _, r in sorted(view.items())]
    if len(views) > 2:
        findings.append(("all or nothing", f"the reader saw the log emptied {len(views) - 1} "
                                           "times in one cycle, with one delete all"))
    if len(views) > 1 and not answered:
        findings.append(("records kept", "the reader saw the records it had seen vanish "
                                         "without delete all"))

    before_delete = kept_base + seen_run
    present = [r for r in before_delete if r in final_set]
    if answered and present and (len(views) > 1 or len(present) < len(before_delete)):
        findings.append(("all or nothing",
                         f"{len(present)} of the {len(before_delete)} records from before "
                         f"delete all are in the file after it"
                         f"{', which the reader saw emptied' if len(views) > 1 else ''}, the "
                         f"first {shown(present[0])}"))
    # Deleted, or nothing was there to delete: the log starts again from 1.
    deleted = answered and (len(views) > 1 or not present)
    if deleted:
        run, first, must = final, 1, seen_later
    else:
        head = final[:len(kept_base)]
        if head != kept_base:
            lost = [r for r in kept_base if r not in final_set]
            what = (f"{len(lost)} are gone, the first {shown(lost[0])}" if lost
                    else "they are not the first records of the file in their order")
            findings.append(("records kept", f"of the {len(kept_base)} records from before "
                                             f"the cycle that should be there, {what}"))
        run, first, must = final[len(kept_base):], len(base) + 1, seen_run + seen_later
    outcome.deleted = deleted if answered else None

    if not deleted:
        must = [r for r in views[0].values() if r in base_set and kept(r)] + must
    gone = [r for r in must if r not in final_set]
    if gone:
        findings.append(("records kept", f"{len(gone)} records the reader saw are gone, the "
                                         f"first {shown(gone[0])}"))
    outcome.stats["seen and found again"] += len(must) - len(gone)
    if deleted:
        outcome.stats["removed by delete all"] += len(before_delete)

    serials = [int(r.sr_no) for r in run]
    wanted = list(range(first, first + len(run)))
    if serials != wanted:
        place = next(i for i, (a, b) in enumerate(zip(serials, wanted)) if a != b)
        findings.append(("serial numbers", f"the run's record {place + 1}, {shown(run[place])}, "
                                           f"should have Sr No {wanted[place]}"))

    temps = [r.temps for r in run]
    if deleted:
        starts = range(len(seen_run), len(frames) - len(temps) + 1)
        if temps and not any(frames[j:j + len(temps)] == temps for j in starts):
            findings.append(("frames", f"the {len(temps)} records after delete all are not "
                                       "the board's frames one after another"))
    elif temps != frames[:len(temps)]:
        place = next((i for i, t in enumerate(temps) if i >= len(frames) or t != frames[i]),
                     len(temps))
        findings.append(("frames", f"the run's record {place + 1} ({shown(run[place])}) is "
                                   "not the board's frame of its place"))

    if cutoff_time is not None:
        older = [r for r in final if stored_time(r.time) < cutoff_time]
        if older:
            findings.append(("prune", f"{len(older)} records from before {cutoff} are left, "
                                      f"the first {shown(older[0])}"))
    outcome.stats["records in the file"] += len(final)
    outcome.stats["records logged"] += len(run) + (len(seen_run) if deleted else 0)
    return findings


def expected_check(store, state):
    """What calvenor-log check says of the file when it is sound: "ok", or each place
    where the serial numbers restart; of a new file without its tables, or of none, that."""
    if not state.exists:
        return 1, f"file: {store} does not exist\n", 0
    if not state.has_tables:
        return 0, (f"ok: {store} is a new, empty record file; its tables are made when the "
                   "station opens it\n"), 0
    if not state.has_log:
        return 1, "schema: there is no table log\n", 0
    final = state.rows
    restarts = []
    for place in range(1, len(final)):
        previous, serial = int(final[place - 1].sr_no), int(final[place].sr_no)
        if serial != previous + 1:
            restarts.append(f"sr no: record {place + 1} has Sr No {serial} after {previous}")
    if not restarts:
        return 0, f"ok: {len(final)} records\n", 0
    shown_lines = restarts[:20]
    if len(restarts) > 20:
        shown_lines.append(f"sr no: {len(restarts) - 20} more findings of this kind")
    return 1, "\n".join(shown_lines) + "\n", len(restarts)


def integrity(store):
    if not os.path.exists(store):
        return ["ok"]
    try:
        with contextlib.closing(read_only(store)) as db:
            return [row[0] for row in db.execute("PRAGMA integrity_check")]
    except sqlite3.DatabaseError as error:
        return [str(error)]


def modbus_count(port):
    """The record count the station serves (input registers 16 and 17), read by mbpoll."""
    result = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(port), "-0", "-1", "-o", "5",
                             "-t", "3:int", "-B", "-r", "16", "-c", "1", "127.0.0.1"],
                            capture_output=True, text=True, timeout=60)
    for line in result.stdout.splitlines():
        if line.startswith("[16]:"):
            return int(line.split()[1])
    raise CycleFailure("modbus", f"mbpoll read no record count: {result.stdout}"
                                 f"{result.stderr}")


# Modbus clients polling all the while: (table, first, count) for mbpoll.
POLLERS = [("3", 0, 21), ("4", 0, 24), ("1", 0, 16)]


class Chain:
    def __init__(self, number, seed, cycles, emit, self_test=False):
        self.number = number
        self.seed = seed
        self.cycles = cycles
        self.emit = emit
        self.self_test = self_test
        self.rng = random.Random(f"{seed}:{number}")
        self.name = f"kc-{number}"
        # How long the last start-up to the window, prune and export took.
        self.estimates = {"window": 0.4, "prune": 0.1, "export": 0.1}
        self.expected = []  # the file's records as the last check found them
        self.verified = set()  # the acknowledged records found at the consumer
        self.faults = collections.Counter()
        self.caught = collections.Counter()

    def run(self):
        with Harness() as h:
            self.h = h
            self.broker = Broker(h).start()
            self.subscriber = Subscriber(h, self.broker, client_id=f"{self.name}-consumer")
            self.subscriber.wait_until_subscribed()
            self.arrivals = Arrivals(self.subscriber, self.name)
            self.folder = h.station_folder()
            self.modbus_port = free_port()
            with open(os.path.join(self.folder.folder, "calvenor.ini"), "w") as settings:
                settings.write(f"[remote]\nurl = {self.broker.url()}\nstation = {self.name}\n"
                               f"autostart = true\n\n[modbus]\nport = {self.modbus_port}\n"
                               "autostart = true\n")
            self.emit({"type": "chain", "chain": self.number, "folder": h.root})
            for number in range(1, self.cycles + 1):
                plan = Plan(self.rng, self.estimates)
                outcome = Outcome(plan)
                try:
                    self.cycle(number, plan, outcome)
                except Exception as failure:
                    self.fail(number, outcome, failure)
                    return
                self.emit({"type": "cycle", "chain": self.number, "cycle": number,
                           "twice": self.arrivals.twice(), **outcome.report()})
            try:
                self.drain()
            except Exception as failure:
                self.fail("final start", None, failure)
                return
            self.emit({"type": "done", "chain": self.number, "twice": self.arrivals.twice(),
                       "records": len(self.expected), "faults": dict(self.faults),
                       "caught": dict(self.caught)})

    def fail(self, cycle, outcome, failure):
        keep = os.path.join(KEEP, f"chain-{self.number}-cycle-{cycle}")
        details = {"type": "failure", "chain": self.number, "cycle": cycle, "seed": self.seed,
                   "check": getattr(failure, "check", type(failure).__name__),
                   "text": str(failure), "folder": keep,
                   "traceback": traceback.format_exc(),
                   **(outcome.report() if outcome else {})}
        with contextlib.suppress(Exception):
            shutil.copytree(self.h.root, keep, symlinks=True)
            with open(os.path.join(keep, "failure.json"), "w") as out:
                json.dump(details, out, indent=2, default=str)
            with open(os.path.join(keep, "consumer.json"), "w") as out:
                json.dump([list(m) for m in self.subscriber.messages()], out)
            if hasattr(self, "reader"):
                views, acknowledged = self.reader.snapshot()
                with open(os.path.join(keep, "reader.json"), "w") as out:
                    json.dump({"views": [list(v.values()) for v in views],
                               "acknowledged": list(acknowledged.values()),
                               "expected_before": self.expected}, out)
        self.emit(details)

    # One cycle.

    def cycle(self, number, plan, outcome):
        h, folder = self.h, self.folder
        if plan.target == "new file":
            # The station starts without a record file and makes a new one.
            for suffix in ("", "-wal", "-shm"):
                with contextlib.suppress(FileNotFoundError):
                    os.remove(folder.store + suffix)
            self.expected = []
        base = self.expected
        board = h.board("--stream", "--seed", str(plan.board_seed))
        station = h.station(folder, board.device)
        spawned = time.monotonic()
        self.reader = FileReader(folder.store, base[-1].rowid if base else 0)
        pollers, tools = [], {}
        answered = False
        backup, export = h.path("backup.mdb"), h.path("export.csv")
        for path in (backup, export):
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)
        cutoff = None
        try:
            if plan.target in STARTING:
                time.sleep(max(0.0, spawned + plan.kill_after - time.monotonic()))
                outcome.phase = plan.target
            else:
                station.wait_for_window()
                self.estimates["window"] = time.monotonic() - spawned
                self.check_start(station, base)
                pollers = self.start_pollers()
                station.click(START_BUTTON)
                started = time.monotonic()
                deadline = started + plan.kill_after if plan.target == "streaming" else None
                for action, at in sorted(plan.actions.items(), key=lambda item: item[1]):
                    if deadline is not None and started + at >= deadline:
                        break
                    time.sleep(max(0.0, started + at - time.monotonic()))
                    targeted = action == plan.target
                    if action == "delete all":
                        answered, began = self.delete_all(station, plan.box_open and targeted)
                    elif action == "prune":
                        cutoff = self.cutoff(base, plan.prune_pick)
                        tools["prune"] = Tool(h, folder.store, "prune", "--before", cutoff,
                                              "--backup", backup)
                        began = tools["prune"].began
                    else:
                        tools["export"] = Tool(h, folder.store, "export", "-o", export)
                        began = tools["export"].began
                    if targeted:
                        deadline = began + plan.kill_after
                if deadline is None:
                    raise CycleFailure("plan", "no moment to kill at")
                time.sleep(max(0.0, deadline - time.monotonic()))
                outcome.phase = self.phase(plan, tools)
            outcome.killed_after = round(time.monotonic() - spawned, 3)
            outcome.backlog_at_kill = self.reader.earlier_pending
            if not station.alive():
                raise CycleFailure("station", f"the station ended by itself with status "
                                              f"{station.process.returncode} "
                                              f"({outcome.phase}): {station.messages()}")
            station.kill()
        finally:
            if station.alive():
                station.kill()
            self.reader.stop()
            for poller, log in pollers:
                poller.send_signal(signal.SIGINT)
                end_process(poller)
                outcome.modbus_polls += self.polls_answered(log)
            board.finish()
            outcome.messages = station.messages()

        for name, tool in tools.items():
            tool.finish()
            self.estimates[name] = tool.ended - tool.began
        self.keep_killed_file()
        frames = [temps for temps, _, _ in expected_records(board.frames())]
        views, acknowledged = self.reader.snapshot()
        outcome.stats["reader polls"] += self.reader.polls
        outcome.reader_errors = dict(self.reader.errors)
        run = CycleRun(plan.target, base, views, acknowledged, answered, cutoff, frames)
        findings = self.verify(folder.store, run, outcome, self.arrivals, ACKNOWLEDGED_WAIT)
        if "prune" in tools:
            findings += self.verify_prune(tools["prune"].output, base, run, outcome)
        if "export" in tools:
            findings += self.verify_export(export, outcome)
        if findings:
            raise CycleFailure(findings[0][0], "; ".join(f"{c}: {t}" for c, t in findings))
        new = set(run.acknowledged_all) - self.verified
        outcome.stats["acknowledged checked"] += len(new)
        self.verified |= new
        if self.self_test and run.final.has_log:
            self.break_copies(run, outcome)
        self.expected = run.final.rows

    def check_start(self, station, base):
        """The station started on the file the last cycle left: the file still holds
        exactly those records, and the station serves their count."""
        found = FileState(self.folder.store).rows
        if found != base:
            raise CycleFailure("start-up", f"the file holds {len(found)} records after the "
                                           f"start, the last check found {len(base)}")
        try:
            wait_until(lambda: accepts(self.modbus_port), 30, "the Modbus server")
        except AssertionError:
            raise CycleFailure("modbus", f"the Modbus server does not listen on port "
                                         f"{self.modbus_port}: {station.messages()}") from None
        served = modbus_count(self.modbus_port)
        if served != len(base):
            raise CycleFailure("start-up", f"the station serves a record count of {served}, "
                                           f"the file holds {len(base)}")

    def start_pollers(self):
        pollers = []
        for table, first, count in POLLERS:
            log = self.h.path(self.h.unique_name("mbpoll", ".out"))
            with open(log, "wb") as out:
                process = self.h.spawn(
                    ["stdbuf", "-oL", "mbpoll", "-m", "tcp", "-p", str(self.modbus_port), "-0",
                     "-t", table, "-r", str(first), "-c", str(count), "-l", "100", "-o", "1",
                     "127.0.0.1"], log_name=self.h.unique_name("mbpoll", ".log"), stdout=out)
            pollers.append((process, (log, first + count - 1)))
        return pollers

    @staticmethod
    def polls_answered(log):
        path, last = log
        with open(path, errors="replace") as out:
            return sum(1 for line in out if line.startswith(f"[{last}]:"))

    def delete_all(self, station, leave_box_open):
        station.click(DELETE_ALL_BUTTON)
        box = find_window(station, "^Confirmation Box$")
        if leave_box_open:
            return False, time.monotonic()
        press_key(station, box, "y")
        return True, time.monotonic()

    @staticmethod
    def cutoff(base, pick):
        """The time of a record of the file from before the cycle: prune removes the
        records before it. With no such record, a time before them all."""
        if not base:
            return BEFORE_EVERY_RECORD
        return base[min(int(pick * len(base)), len(base) - 1)].time

    @staticmethod
    def phase(plan, tools):
        if plan.target == "delete all":
            return "delete all"
        for name in ("prune", "export"):
            if name in tools and tools[name].ended is None:
                return name
        return "streaming"

    def keep_killed_file(self):
        """A copy of the record file as the kill and the tools left it, which the checks
        of the self-test break."""
        copy = self.h.path("killed")
        os.makedirs(copy, exist_ok=True)
        for suffix in ("", "-wal", "-shm"):
            source = self.folder.store + suffix
            target = os.path.join(copy, "brel.mdb" + suffix)
            if os.path.exists(source):
                shutil.copyfile(source, target)
            else:
                with contextlib.suppress(FileNotFoundError):
                    os.remove(target)

    # The checks.

    def verify(self, store, run, outcome, arrivals, wait):
        findings = []
        found = integrity(store)
        if found != ["ok"]:
            return [("integrity", "; ".join(found[:5]))]
        try:
            state = FileState(store)
        except sqlite3.Error as error:
            return [("records kept", f"the records cannot be read: {error}")]

        if not (state.exists and state.has_log) and run.target != "new file":
            findings.append(("records kept", "the record file or its table log is gone"))
        outcome.stats["new file without its tables"] += state.exists and not state.has_log
        status, text, restarts = expected_check(store, state)
        check = subprocess.run([harness.LOG_TOOL, "--file", store, "check"],
                               capture_output=True, text=True, timeout=TOOL_WAIT)
        if (check.returncode, check.stdout) != (status, text):
            findings.append(("calvenor-log check", f"status {check.returncode}: "
                                                   f"{check.stdout.strip()} {check.stderr}"
                                                   f" (the file calls for {text.strip()!r})"))
        outcome.stats["check with restarts"] += 1 if restarts else 0

        findings += verify_records(run.base, run.views, run.answered, run.cutoff, state.rows,
                                   run.frames, outcome)

        acknowledged = dict(run.acknowledged)
        acknowledged.update((identity(r), r) for r in state.acknowledged)
        deadline = time.monotonic() + wait
        while True:
            received = arrivals.update()
            missing = [r for key, r in acknowledged.items() if received[key] == 0]
            if not missing or time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        run.acknowledged_all = acknowledged
        outcome.stats["pending at the kill"] += state.pending
        outcome.stats["acknowledged missing"] += len(missing)
        if missing:
            findings.append(("acknowledged", f"{len(missing)} records the station counted as "
                                             f"acknowledged never reached the consumer, the "
                                             f"first {shown(min(missing))}"))
        run.final = state
        return findings

    def verify_prune(self, output, base, run, outcome):
        with open(output) as out:
            text = out.read()
        last = text.strip().splitlines()[-1] if text.strip() else ""
        try:
            removed = int(last.split()[0])
        except (IndexError, ValueError):
            return [("prune", f"prune printed {text!r}")]
        cutoff = stored_time(run.cutoff)
        older = sum(1 for r in base if stored_time(r.time) < cutoff)
        outcome.prune = (run.cutoff, removed, older)
        if removed == older or (outcome.deleted and removed < older):
            outcome.stats["removed by prune"] += removed
            return []
        return [("prune", f"prune removed {removed} records from before {run.cutoff}, the "
                          f"file held {older} of them before the cycle")]

    def verify_export(self, output, outcome):
        with open(output, newline="") as out:
            rows = list(csv.reader(out))
        if not rows or rows[0][0] != "Sr No" or any(len(row) != 10 for row in rows):
            return [("export", f"the export is not a table of the records: {rows[:2]}")]
        outcome.export_rows = len(rows) - 1
        return []

    # The checks' own test: copies of what the cycle left, each broken in one way.

    def break_copies(self, run, outcome):
        final = run.final.rows
        final_set = set(final)
        base_set = set(run.base)
        run_rows = [r for r in final if r not in base_set]
        faults = [("a damaged page", "integrity", damage_log_page)]
        seen = [r for r in run.views[-1].values() if r in final_set]
        if seen:
            newest = max(seen)
            faults.append(("the newest record the reader saw removed", "records kept",
                           change("DELETE FROM log WHERE rowid >= ?", newest.rowid)))
        kept_base = [r for r in final if r in base_set]
        if kept_base:
            faults.append(("a record from before the cycle removed", "records kept",
                           change("DELETE FROM log WHERE rowid = ?", kept_base[0].rowid)))
        if run_rows:
            first, last = run_rows[0], run_rows[-1]
            faults.append(("the run's first record renumbered", "serial numbers",
                           change('UPDATE log SET "Sr No" = ? WHERE rowid = ?',
                                  str(int(first.sr_no) + 1), first.rowid)))
            faults.append(("a value of the run's last record changed", "frames",
                           change("UPDATE log SET Temp3 = Temp3 + 0.5 WHERE rowid = ?",
                                  last.rowid)))
        faults.append(("the tally off by one", "calvenor-log check",
                       change("UPDATE log_tally SET records = records + 1")))
        if outcome.prune and outcome.prune[2] and not outcome.deleted:
            cutoff = stored_time(run.cutoff)
            pruned = next(r for r in run.base if stored_time(r.time) < cutoff)
            faults.append(("a pruned record back", "prune",
                           change(f"INSERT INTO log ({COLUMNS}) VALUES ({PLACES}, ?)",
                                  pruned.rowid, pruned.sr_no, pruned.time, *pruned.temps,
                                  pruned.time_ms)))
        taken = {r.rowid for r in final}
        gone = [r for r in run.base + list(run.views[0].values())
                if r not in final_set and r.rowid not in taken]
        if outcome.deleted and gone:
            faults.append(("a record from before delete all left", "all or nothing",
                           change(f"INSERT INTO log ({COLUMNS}) VALUES ({PLACES}, ?)",
                                  gone[-1].rowid, gone[-1].sr_no, gone[-1].time,
                                  *gone[-1].temps, gone[-1].time_ms)))
        for name, check, fault in faults:
            self.try_fault(name, check, run, fault=fault)
        acknowledged = dict(run.acknowledged)
        acknowledged.update((identity(r), r) for r in run.final.acknowledged)
        if acknowledged:
            short = Arrivals(self.subscriber, self.name)
            short.counts = collections.Counter(self.arrivals.counts)
            del short.counts[max(acknowledged)]
            short.update = lambda: short.counts
            self.try_fault("an acknowledged record missing at the consumer", "acknowledged",
                           run, arrivals=short)

    def try_fault(self, name, check, run, fault=None, arrivals=None):
        """The checks on a copy of the file as the kill left it, broken by `fault`, or
        against a consumer that lacks a record: the check meant for it must find it."""
        copy_folder = tempfile.mkdtemp(prefix="broken-", dir=self.h.root)
        store = os.path.join(copy_folder, "brel.mdb")
        for suffix in ("", "-wal", "-shm"):
            source = os.path.join(self.h.path("killed"), "brel.mdb" + suffix)
            if os.path.exists(source):
                shutil.copyfile(source, store + suffix)
        if fault is not None:
            fault(store)
        again = CycleRun(run.target, run.base, run.views, run.acknowledged, run.answered,
                         run.cutoff, run.frames)
        findings = self.verify(store, again, Outcome(None), arrivals or self.arrivals, 0)
        self.faults[name] += 1
        if any(found == check for found, _ in findings):
            self.caught[name] += 1
        else:
            self.emit({"type": "uncaught", "chain": self.number, "fault": name,
                       "check": check, "findings": findings})
        shutil.rmtree(copy_folder, ignore_errors=True)

    # The chain's last start.

    def drain(self):
        """A start with nothing to log: whatever still waits is published, and every
        record of the file must reach the consumer."""
        station = self.h.station(self.folder, "/dev/null")
        station.wait_for_window()
        self.check_start(station, self.expected)
        try:
            wait_until(lambda: FileState(self.folder.store).pending == 0, TOOL_WAIT,
                       "the backlog to be published")
        except AssertionError:
            raise CycleFailure("acknowledged", f"{FileState(self.folder.store).pending} "
                                               f"records still wait to be published after "
                                               f"{TOOL_WAIT} s: {station.messages()}") from None
        station.exit()
        state = FileState(self.folder.store)
        deadline = time.monotonic() + ACKNOWLEDGED_WAIT
        while True:
            received = self.arrivals.update()
            missing = [r for r in state.rows if received[identity(r)] == 0]
            if not missing or time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        if missing:
            raise CycleFailure("acknowledged", f"{len(missing)} records of the file never "
                                               f"reached the consumer, the first "
                                               f"{shown(missing[0])}")
        if integrity(self.folder.store) != ["ok"]:
            raise CycleFailure("integrity", "after the last start")


PLACES = ", ".join(["?"] * 11)


def change(statement, *parameters):
    """A fault: one statement run on a copy of the record file."""
    def run(store):
        with contextlib.closing(sqlite3.connect(store)) as db:
            db.execute(statement, parameters)
            db.commit()
    return run


def damage_log_page(store):
    """A fault: the first page of table log overwritten with bytes no page can hold."""
    with contextlib.closing(sqlite3.connect(store)) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        page_size = db.execute("PRAGMA page_size").fetchone()[0]
        root = db.execute("SELECT rootpage FROM sqlite_schema WHERE name = 'log'").fetchone()[0]
    with open(store, "r+b") as file:
        file.seek((root - 1) * page_size)
        file.write(b"\xff" * page_size)


class CycleRun:
    """What a cycle's checks take: the file before it, what the reader saw, the delete
    and the prune it did, and the board's frames."""

    def __init__(self, target, base, views, acknowledged, answered, cutoff, frames):
        self.target = target
        self.base = base
        self.views = views
        self.acknowledged = acknowledged
        self.answered = answered
        self.cutoff = cutoff
        self.frames = frames
        self.final = None
        self.acknowledged_all = {}


# The parent: chains in worker processes, progress and summary.

def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cycles", type=int, default=None,
                        help="cycles in all (default 1000; 10 with --self-test)")
    parser.add_argument("--jobs", type=int, default=1, help="chains run side by side")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--folder", default=None,
                        help="where the chains' folders go (default: BUILD/kill-cycles)")
    parser.add_argument("--keep", default=None,
                        help="where a failing chain's folder is kept "
                             "(default: out/kill-cycles-<time>)")
    parser.add_argument("--json", default=None, help="also write the summary to this file")
    parser.add_argument("--events", default=None,
                        help="write every cycle's outcome to this file, one JSON a line")
    parser.add_argument("--chain", type=int, default=None,
                        help="run only this chain of the --jobs chains (to repeat one)")
    parser.add_argument("--self-test", action="store_true",
                        help="one chain, whose checks are shown to find broken copies")
    parser.add_argument("--worker", type=int, default=None, help=argparse.SUPPRESS)
    parser.add_argument("--worker-cycles", type=int, default=None, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.cycles is None:
        args.cycles = 10 if args.self_test else 1000
    if args.self_test:
        args.jobs = 1
    return args


ARGS = parse_arguments()
BUILD = os.path.abspath(ARGS.build)
harness.STATION = os.path.join(BUILD, "app", "calvenor")
harness.BOARD = os.path.join(BUILD, "tools", "calvenor-board")
harness.LOG_TOOL = os.path.join(BUILD, "tools", "calvenor-log")
KEEP = os.path.abspath(ARGS.keep or os.path.join(
    ROOT, "out", "kill-cycles-" + datetime.datetime.now().strftime("%Y%m%d-%H%M%S")))


def worker():
    """One chain, its events as JSON lines on standard output."""
    lock = threading.Lock()

    def emit(event):
        with lock:
            sys.stdout.write(json.dumps(event, default=str) + "\n")
            sys.stdout.flush()
    Chain(ARGS.worker, ARGS.seed, ARGS.worker_cycles, emit, ARGS.self_test).run()


def share(cycles, jobs, chain):
    return cycles // jobs + (1 if chain < cycles % jobs else 0)


class Summary:
    def __init__(self, total):
        self.total = total
        self.done = 0
        self.phases = collections.Counter()
        self.targets = collections.Counter()
        self.delete = collections.Counter()
        self.backlog = 0
        self.stats = collections.Counter()
        self.modbus = 0
        self.exports = 0
        self.prunes = 0
        self.messages = collections.Counter()
        self.reader_errors = collections.Counter()
        self.failures = []
        self.uncaught = []
        self.chains = {}
        self.faults = collections.Counter()
        self.caught = collections.Counter()

    def take(self, event):
        kind = event["type"]
        if kind == "cycle":
            self.done += 1
            self.phases[event["phase"]] += 1
            self.targets[event["target"]] += 1
            if event["phase"] == "delete all":
                self.delete["box open" if event["deleted"] is None else
                            "after the delete" if event["deleted"] else
                            "before the delete"] += 1
            self.backlog += 1 if event["backlog_at_kill"] else 0
            self.stats.update(event["stats"])
            self.modbus += event["modbus_polls"]
            self.exports += event["export_rows"] is not None
            self.prunes += event["prune"] is not None
            self.messages.update(re.sub(r"\d+", "N", m) for m in event["messages"])
            self.reader_errors.update(event["reader_errors"])
            self.chains.setdefault(event["chain"], {})["twice"] = event["twice"]
            stats = event["stats"]
            print(f"[{self.done:4}/{self.total}] chain {event['chain']} cycle "
                  f"{event['cycle']:3}: {event['phase']:<10} killed at "
                  f"{event['killed_after']:5.2f} s; {stats.get('records logged', 0)} logged, "
                  f"{stats.get('records in the file', 0)} in the file, "
                  f"{stats.get('seen and found again', 0)} seen and found again, "
                  f"{stats.get('acknowledged checked', 0)} newly acknowledged: ok", flush=True)
        elif kind == "failure":
            self.failures.append(event)
            self.stats.update(event.get("stats", {}))
            print(f"FAILED chain {event['chain']} cycle {event['cycle']} "
                  f"({event.get('phase')}): {event['text']}\n  kept in {event['folder']}",
                  flush=True)
        elif kind == "uncaught":
            self.uncaught.append(event)
            print(f"NOT CAUGHT: {event['fault']} ({event['check']}): {event['findings']}",
                  flush=True)
        elif kind == "done":
            self.chains.setdefault(event["chain"], {}).update(event)
            self.faults.update(event["faults"])
            self.caught.update(event["caught"])
        elif kind == "chain":
            print(f"chain {event['chain']} in {event['folder']}", flush=True)

    def figures(self, seconds):
        return {
            "cycles": self.done, "of": self.total, "seed": ARGS.seed, "jobs": ARGS.jobs,
            "seconds": round(seconds), "kills_aimed_at": dict(self.targets),
            "kills_by_phase": dict(self.phases),
            "delete_all_kills": dict(self.delete),
            "kills_with_earlier_records_still_to_publish": self.backlog,
            "records_logged": self.stats["records logged"],
            "records_in_the_file_at_the_checks": self.stats["records in the file"],
            "records_seen_by_the_reader_and_found_again": self.stats["seen and found again"],
            "records_removed_by_delete_all": self.stats["removed by delete all"],
            "records_removed_by_prune": self.stats["removed by prune"],
            "acknowledged_records_checked": self.stats["acknowledged checked"],
            "records_received_twice": sum(c.get("twice", 0) for c in self.chains.values()),
            "acknowledged_records_lost": self.stats["acknowledged missing"],
            "checks_with_serial_restarts": self.stats["check with restarts"],
            "new_files_left_without_tables": self.stats["new file without its tables"],
            "reader_polls": self.stats["reader polls"],
            "reader_errors": dict(self.reader_errors),
            "modbus_polls_answered": self.modbus, "exports": self.exports,
            "prunes": self.prunes,
            "station_messages": dict(self.messages.most_common()),
            "chains_drained_complete": sum(1 for c in self.chains.values() if "records" in c),
            "failures": [{k: f.get(k) for k in ("chain", "cycle", "phase", "check", "text",
                                                "folder", "seed", "plan")}
                         for f in self.failures],
            "faults_caught": {name: f"{self.caught[name]} of {count}"
                              for name, count in self.faults.items()},
        }


def main():
    if ARGS.worker is not None:
        worker()
        return
    for program in (harness.STATION, harness.BOARD, harness.LOG_TOOL):
        if not os.access(program, os.X_OK):
            sys.exit(f"kill_cycles.py: no program {program}: build it first "
                     "(scripts/build.sh calvenor calvenor_board calvenor_log)")
    folder = os.path.abspath(ARGS.folder or os.path.join(BUILD, "kill-cycles"))
    os.makedirs(folder, exist_ok=True)
    chains = [ARGS.chain] if ARGS.chain is not None else list(range(ARGS.jobs))
    counts = {k: share(ARGS.cycles, ARGS.jobs, k) for k in chains}
    summary = Summary(sum(counts.values()))
    events = queue.Queue()
    workers = []
    began = time.monotonic()
    environment = dict(os.environ, TMPDIR=folder, PYTHONDONTWRITEBYTECODE="1")
    for chain in chains:
        command = [sys.executable, os.path.abspath(__file__), "--worker", str(chain),
                   "--worker-cycles", str(counts[chain]), "--seed", str(ARGS.seed),
                   "--build", BUILD, "--keep", KEEP] + (["--self-test"] if ARGS.self_test
                                                        else [])
        process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True, env=environment)
        workers.append(process)

        def read(process=process, chain=chain):
            for line in process.stdout:
                events.put(json.loads(line))
            process.wait()
            events.put({"type": "ended", "chain": chain, "status": process.returncode})
        threading.Thread(target=read, daemon=True).start()
    print(f"kill cycles: {summary.total} in {len(chains)} chains, seed {ARGS.seed}, "
          f"folders in {folder}", flush=True)
    ended = 0
    log = open(ARGS.events, "w") if ARGS.events else None
    try:
        while ended < len(workers):
            event = events.get()
            if log:
                log.write(json.dumps(event) + "\n")
                log.flush()
            if event["type"] == "ended":
                ended += 1
                if event["status"] != 0:
                    summary.failures.append({"chain": event["chain"], "check": "worker",
                                             "text": f"ended with status {event['status']}"})
                continue
            summary.take(event)
    except KeyboardInterrupt:
        for process in workers:
            process.send_signal(signal.SIGTERM)
        for process in workers:
            process.wait()
        raise
    figures = summary.figures(time.monotonic() - began)
    print()
    print(json.dumps(figures, indent=2))
    if ARGS.json:
        with open(ARGS.json, "w") as out:
            json.dump(figures, out, indent=2)
    if summary.failures or summary.uncaught or summary.done < summary.total:
        sys.exit(1)


if __name__ == "__main__":
    main()
