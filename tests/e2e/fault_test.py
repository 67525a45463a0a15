"""Faults on the real station program: killed while logging, a record file that is
locked, full, read-only or not a record file at all, the line lost in the middle of a
frame, and a line that sends nothing but noise as fast as it can; the record file removed,
replaced, locked at start-up, damaged, on a small file system that fills up, and emptied by
delete all on a large log; a second program reading the port."""

import contextlib
import errno
import os
import random
import re
import resource
import select
import shutil
import sqlite3
import time
import unittest

from frame_rules import expected_records
from harness import (DELETE_ALL_BUTTON, EVENT_TIMEOUT, HEATER_OFF, HEATER_ON,
                     PORT_SELECTOR_UP_ONE, START_BUTTON, STATION, STOP_BUTTON, STORE_SCHEMA,
                     Harness, SmallFileSystem, StationFolder, build_store, damage_leaf,
                     exclusive_lock, find_window, press_key, station_folder_on, wait_until)

LETTERS = set(HEATER_ON + HEATER_OFF)


def frame(values):
    return ("N" + "".join(f"{v:.1f}," for v in values)).encode()


def cycling_frames():
    """A source of frames whose readings move through 20.0 to 29.9, each channel apart."""
    count = 0

    def next_frame():
        nonlocal count
        count += 1
        return frame([20.0 + (count + 7 * channel) % 100 / 10 for channel in range(8)])
    return next_frame


def letters_sent(line):
    return sum(line.letters().values())


class StationChecks:
    def assertNumberedFromOne(self, records):
        self.assertEqual([r.sr_no for r in records],
                         [str(n) for n in range(1, len(records) + 1)])

    def assertOnlyHeaterLetters(self, line):
        self.assertLessEqual(set(line.letters()), LETTERS)


class KilledWhileLogging(StationChecks, unittest.TestCase):
    ROUNDS = 5

    def test_every_acknowledged_record_survives_repeated_kills(self):
        with Harness() as harness:
            folder = harness.station_folder()
            logged_by_earlier_rounds = []
            for round_number in range(1, self.ROUNDS + 1):
                with self.subTest(round=round_number):
                    board = harness.board("--stream", "--unpaced", "--seed", str(round_number))
                    station = harness.station(folder, board.device)
                    station.start()
                    before = len(logged_by_earlier_rounds)
                    wait_until(lambda: folder.count() >= before + 50, EVENT_TIMEOUT,
                               "records of this round")
                    acknowledged = folder.count()
                    station.kill()
                    board.finish()

                    self.assertEqual(folder.integrity(), ["ok"])
                    records = folder.records()
                    self.assertGreaterEqual(len(records), acknowledged)
                    self.assertNumberedFromOne(records)
                    self.assertEqual(records[:before], logged_by_earlier_rounds)
                    # What this round logged is the start of what its board sent, frame for frame.
                    expected = [temps for temps, _, _ in expected_records(board.frames())]
                    self.assertEqual([r.temps for r in records[before:]],
                                     expected[:len(records) - before])
                    logged_by_earlier_rounds = records

            # The station starts on the file again, and goes on numbering.
            board = harness.board("--stream", "--frames", "3")
            station = harness.station(folder, board.device)
            station.start()
            board.wait_for_end()
            count = len(logged_by_earlier_rounds)
            wait_until(lambda: folder.count() >= count + 3, EVENT_TIMEOUT, "records after restart")
            self.assertNumberedFromOne(folder.records())
            self.assertEqual(station.exit(), 0)


class StoreFailsWhileRunning(StationChecks, unittest.TestCase):
    """The record file stops taking records while frames keep coming: the station says so
    once, naming the file, keeps supervising the channels, and logs again once the file
    takes records again, with no gap in the numbering."""

    def run_with_store_fault(self, fault, reason, station_options=None):
        with Harness() as harness:
            folder = harness.station_folder()
            line = harness.line()
            line.feed(cycling_frames(), characters_per_second=960)
            station = harness.station(folder, line.device, **(station_options or {}))
            station.start()
            wait_until(lambda: folder.count() >= 10, EVENT_TIMEOUT, "the first records")

            with fault(harness, station, folder):
                report = station.wait_for_message(reason)
                self.assertIn(folder.store, report)
                stored_during_fault = folder.count()
                # Monitoring goes on at the line's pace: the characters that arrive during
                # the failure still get their passes, each with up to eight heater letters,
                # as with a working file (a station stalled on the file would answer a
                # whole line's worth of characters with a few send buffers' worth).
                sent, letters = line.sent(), letters_sent(line)
                wait_until(lambda: line.sent() >= sent + 5000, EVENT_TIMEOUT,
                           "characters sent while the file fails")
                arrived = line.sent() - sent
                self.assertGreaterEqual(letters_sent(line) - letters, arrived // 2)
                self.assertTrue(station.alive())
                self.assertEqual(folder.count(), stored_during_fault)
            wait_until(lambda: folder.count() >= stored_during_fault + 10, EVENT_TIMEOUT,
                       "logging again once the file takes records")
            news = station.wait_for_message(r"resumed at .*; \d+ frames? (was|were) not stored")
            self.assertIn(folder.store, news)
            self.assertTrue(station.alive())
            self.assertEqual(len([m for m in station.messages() if reason in m]), 1,
                             "one report for the whole failure")
            self.assertNumberedFromOne(folder.records())
            self.assertOnlyHeaterLetters(line)
            self.assertEqual(station.exit(), 0)
            self.assertEqual(folder.integrity(), ["ok"])

    def test_locked_by_another_program(self):
        def locked(harness, station, folder):
            return exclusive_lock(harness, folder.store)
        self.run_with_store_fault(locked, "another program keeps the file locked")

    def test_out_of_space(self):
        # The file system's reason for a write past the limit is "File too large".
        self.run_with_store_fault(FileSizeLimit, "reading or writing the file failed",
                                  {"file_size_signal_ignored": True})


class FileSizeLimit:
    """A file-size limit on the station alone: its writes past the limit fail (EFBIG) as on
    a full disk, until the limit is lifted. The limit lies a little above what the station
    has reported so far, so that its reports still reach their file, and far below the
    record file and the size its log keeps between checkpoints, whose writes past the
    first few pages fail at once. Only the soft limit is lowered, so that it can be raised
    again without privileges."""

    def __init__(self, harness, station, folder):
        self.pid = station.pid
        self.reports = harness.path(station.log_name)
        self.original = resource.prlimit(self.pid, resource.RLIMIT_FSIZE)

    def __enter__(self):
        limit = os.path.getsize(self.reports) + 16 * 1024
        resource.prlimit(self.pid, resource.RLIMIT_FSIZE, (limit, self.original[1]))

    def __exit__(self, *failure):
        resource.prlimit(self.pid, resource.RLIMIT_FSIZE, self.original)


def random_bytes(size):
    return random.Random(5).randbytes(size)


def access_database(size):
    header = b"\x00\x01\x00\x00Standard Jet DB\x00"
    return header + random.Random(6).randbytes(size - len(header))


def read_only_sqlite_store(path):
    """A good record file that its user may only read."""
    import sqlite3
    with sqlite3.connect(path) as db:
        db.execute('CREATE TABLE log ("Sr No" TEXT, TimeAndDate DATETIME, Temp1 REAL, '
                   'Temp2 REAL, Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, Temp7 REAL, '
                   'Temp8 REAL)')
        db.execute("INSERT INTO log VALUES ('1', '2024-06-11 10:00:00', 1, 2, 3, 4, 5, 6, 7, 8)")
    db.close()
    os.chmod(path, 0o444)


class StoreRefusedAtStart(StationChecks, unittest.TestCase):
    """A record file the station cannot use is refused at start with a message naming it,
    the program ends with a failure status, and the file is left exactly as it was."""

    CASES = [
        # (name, makes the file, reason reported, run as an ordinary user: root may write
        # any file)
        ("random bytes", lambda p: write(p, random_bytes(8192)), "not an SQLite database",
         False),
        ("an Access database", lambda p: write(p, access_database(8192)),
         "Microsoft Access", False),
        ("read-only to its user", read_only_sqlite_store, "read-only", True),
    ]

    def test_refused_and_left_as_it_is(self):
        with Harness() as harness:
            for name, make, reason, ordinary in self.CASES:
                with self.subTest(store=name):
                    folder = harness.station_folder(name.replace(" ", "-"))
                    make(folder.store)
                    before = read(folder.store)
                    files_before = sorted(os.listdir(folder.folder))
                    user = harness.ordinary_user() if ordinary else None
                    station = harness.station(folder, "/dev/null", offscreen=True, user=user)
                    status = station.wait_for_end()
                    self.assertNotEqual(status, 0)
                    self.assertLess(status, 128, "ended by a signal")
                    messages = station.messages()
                    self.assertEqual(len(messages), 1, messages)
                    self.assertIn(folder.store, messages[0])
                    self.assertIn(reason, messages[0])
                    self.assertEqual(read(folder.store), before)
                    self.assertEqual(sorted(os.listdir(folder.folder)), files_before)


class DanglingLinkAtStart(StationChecks, unittest.TestCase):
    def test_refused_saying_where_it_points(self):
        with Harness() as harness:
            folder = harness.station_folder()
            target = os.path.join(folder.folder, "archive", "brel.mdb")
            os.symlink(target, folder.store)
            station = harness.station(folder, "/dev/null", offscreen=True)
            self.assertEqual(station.wait_for_end(), 1)
            messages = station.messages()
            self.assertEqual(len(messages), 1, messages)
            self.assertIn(f"it is a symbolic link to {target}, which does not exist", messages[0])
            self.assertEqual(os.readlink(folder.store), target)
            self.assertFalse(os.path.exists(target))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class LineLostMidFrame(StationChecks, unittest.TestCase):
    def test_reported_port_closed_and_the_partial_frame_not_logged(self):
        with Harness() as harness:
            folder = harness.station_folder()
            line = harness.line()
            second_line = harness.line()
            station = harness.station(folder, line.device, more_ports={2: second_line.device})
            station.start()
            complete = [frame([20.0 + channel for channel in range(8)]) for _ in range(5)]
            for f in complete:
                line.send(f)
            wait_until(lambda: folder.count() == len(complete), EVENT_TIMEOUT,
                       "the complete frames")
            # Two values of the next frame arrive, above the set point, then the line dies.
            line.send(b"N30.0,31.0,2")
            wait_until(lambda: line.letters()["b"] and line.letters()["d"], EVENT_TIMEOUT,
                       "heater-off letters for the partial frame's two values")
            reports = len(station.messages())
            line.close()

            lost = station.wait_for_message("lost", after=reports)
            self.assertIn(line.device, lost)
            self.assertTrue(station.alive())
            # STOP gives up waiting for the port; START answers again, and the vanished
            # device cannot be opened.
            station.click(STOP_BUTTON)
            station.click(START_BUTTON)
            failure = station.wait_for_message("Could not open", after=reports + 1)
            self.assertIn(line.device, failure)
            self.assertEqual(folder.count(), len(complete))

            # On another port, the next frames are logged as sent: the broken frame is not
            # finished with their values.
            station.click(PORT_SELECTOR_UP_ONE)
            station.click(START_BUTTON)
            wait_until(second_line.station_present, EVENT_TIMEOUT, "port 2 to open")
            fresh = [frame([40.0 + channel for channel in range(8)]) for _ in range(3)]
            for f in fresh:
                second_line.send(f)
            wait_until(lambda: folder.count() >= len(complete) + len(fresh), EVENT_TIMEOUT,
                       "the frames on port 2")
            records = folder.records()
            self.assertEqual([r.temps for r in records[len(complete):]],
                             [tuple(40.0 + channel for channel in range(8))] * len(fresh))
            self.assertNumberedFromOne(records)
            self.assertEqual(station.exit(), 0)


class BoardKilledWhileSending(StationChecks, unittest.TestCase):
    def test_reported_port_closed_and_no_broken_frame_logged(self):
        with Harness() as harness:
            folder = harness.station_folder()
            board = harness.board("--stream", "--seed", "11")
            station = harness.station(folder, board.device)
            station.start()
            # Frames go out back to back, character by character: the board dies inside one.
            wait_until(lambda: folder.count() >= 40, EVENT_TIMEOUT, "records before the board dies")
            board.kill()

            lost = station.wait_for_message("lost")
            self.assertIn(board.device, lost)
            self.assertTrue(station.alive())
            reports = len(station.messages())
            station.click(STOP_BUTTON)
            station.click(START_BUTTON)
            self.assertIn(board.device, station.wait_for_message("Could not open", after=reports))
            # Only whole frames are logged: the records are the start of what the board
            # finished sending, frame for frame.
            records = folder.records()
            expected = [temps for temps, _, _ in expected_records(board.frames())]
            self.assertEqual([r.temps for r in records], expected[:len(records)])
            self.assertNumberedFromOne(records)
            self.assertEqual(station.exit(), 0)


class GarbageFlood(StationChecks, unittest.TestCase):
    SECONDS = int(os.environ.get("CALVENOR_FLOOD_SECONDS", "60"))
    WARM_UP = 10
    # Growth allowed after warm-up: the queues are bounded, so any steady leak shows.
    RSS_GROWTH_KIB = 4 * 1024

    def test_memory_stays_bounded_and_the_window_answers(self):
        with Harness() as harness:
            folder = harness.station_folder()
            line = harness.line()
            noise = random.Random(9)
            line.feed(lambda: noise.randbytes(4096))
            station = harness.station(folder, line.device)
            station.start()
            wait_until(lambda: line.sent() > 0, EVENT_TIMEOUT, "the flood to start")

            began = time.monotonic()
            samples = []
            while time.monotonic() - began < self.SECONDS:
                self.assertTrue(station.alive(), "the station ended during the flood")
                samples.append((time.monotonic() - began, station.rss_kib()))
                time.sleep(1)
            settled = [rss for at, rss in samples if at >= self.WARM_UP]
            self.assertTrue(settled)
            self.assertLess(max(settled) - settled[0], self.RSS_GROWTH_KIB, samples)
            self.assertGreater(line.sent(), 100_000, "the flood reached the station")

            # The window still answers while the flood goes on: STOP closes the line.
            station.click(STOP_BUTTON)
            wait_until(lambda: not line.station_present(), EVENT_TIMEOUT,
                       "the station to close the line after STOP")
            self.assertOnlyHeaterLetters(line)
            self.assertGreater(letters_sent(line), 0)
            self.assertEqual(station.exit(), 0)



def cycling_values(count):
    """The readings of the count-th frame of cycling_frames(), as stored."""
    return tuple(float(f"{20.0 + (count + 7 * channel) % 100 / 10:.1f}") for channel in range(8))


class FramesInOrder:
    def assertFramesInOrder(self, records):
        """Every record holds the next frame the line sent: none lost, none broken."""
        self.assertTrue(records)
        first = next(count for count in range(1, 101)
                     if cycling_values(count) == records[0].temps)
        self.assertEqual([r.temps for r in records],
                         [cycling_values(first + n) for n in range(len(records))])


def logging_station(harness, folder):
    """The station in `folder` logging the frames of cycling_frames() at the line's pace."""
    line = harness.line()
    source = cycling_frames()
    line.feed(source, characters_per_second=960)
    station = harness.station(folder, line.device)
    station.start()
    return line, source, station


def removed_but_open(pid, store):
    """The removed files among the record file's and its logs' that the process keeps open."""
    removed = []
    for descriptor in os.listdir(f"/proc/{pid}/fd"):
        with contextlib.suppress(FileNotFoundError):
            target = os.readlink(f"/proc/{pid}/fd/{descriptor}")
            if target.startswith(store) and target.endswith(" (deleted)"):
                removed.append(target)
    return removed


@contextlib.contextmanager
def line_paused(line, source):
    """No frame is on its way while the block runs: the test changes files between two, and
    hears what the station says of it before the next frame comes."""
    line.feed(None)
    wait_until(line.drained, EVENT_TIMEOUT, "the frame in progress to go out")
    time.sleep(0.2)
    try:
        yield
    finally:
        line.feed(source, characters_per_second=960)


class RecordFileRemovedOrReplaced(StationChecks, FramesInOrder, unittest.TestCase):
    """The record file removed, or replaced by another file, while the station logs: the
    station says so once, writes its records back (to the path, or beside the file that took
    its place, which it never writes into) and logs on without a gap."""

    def test_removed_with_its_log_files_is_written_back(self):
        with Harness() as harness:
            folder = harness.station_folder()
            line, source, station = logging_station(harness, folder)
            wait_until(lambda: folder.count() >= 20, EVENT_TIMEOUT, "the first records")
            with line_paused(line, source):
                before = folder.count()
                for suffix in ("", "-wal", "-shm"):
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(folder.store + suffix)
                notice = station.wait_for_message("was removed while the station was logging")
            self.assertIn(folder.store, notice)
            self.assertIn(f"Its {before} records have been written back", notice)
            wait_until(lambda: folder.count() >= before + 20, EVENT_TIMEOUT,
                       "records logged after the file came back")
            # The removed files give their space back once their records are written back.
            self.assertEqual(removed_but_open(station.pid, folder.store), [])
            self.assertEqual(station.exit(), 0)

            records = folder.records()
            self.assertNumberedFromOne(records)
            self.assertFramesInOrder(records)
            self.assertEqual(folder.integrity(), ["ok"])
            self.assertEqual(len([m for m in station.messages() if "was removed" in m]), 1)
            self.assertOnlyHeaterLetters(line)

    def test_replaced_is_left_alone_and_the_records_are_kept_beside_it(self):
        with Harness() as harness:
            folder = harness.station_folder()
            line, source, station = logging_station(harness, folder)
            wait_until(lambda: folder.count() >= 20, EVENT_TIMEOUT, "the first records")
            other = os.path.join(folder.folder, "other.mdb")
            with contextlib.closing(sqlite3.connect(other)) as db:
                db.execute(STORE_SCHEMA[0])
                db.execute("INSERT INTO log (\"Sr No\") VALUES ('foreign 1'), ('foreign 2')")
                db.commit()
            foreign = read(other)
            with line_paused(line, source):
                before = folder.count()
                os.rename(other, folder.store)
                notice = station.wait_for_message("was replaced by another file")
            kept = re.search(r"have been kept in (\S+), and logging", notice).group(1)
            self.assertEqual(os.path.dirname(kept), folder.folder)
            self.assertRegex(os.path.basename(kept), r"^brel-kept-\d{8}-\d{6}\.mdb$")
            self.assertIn(f"{before} records", notice)
            kept_folder = StationFolder(folder.folder)
            kept_folder.store = kept
            wait_until(lambda: kept_folder.count() >= before + 20, EVENT_TIMEOUT,
                       "records logged into the kept file")
            # No log of the station's stands beside the file that took the place, for
            # SQLite to apply to it.
            self.assertFalse(os.path.exists(folder.store + "-wal"))
            self.assertFalse(os.path.exists(folder.store + "-shm"))
            self.assertEqual(station.exit(), 0)

            self.assertEqual(read(folder.store), foreign)
            self.assertEqual(folder.integrity(), ["ok"])
            self.assertEqual([r.sr_no for r in folder.records()], ["foreign 1", "foreign 2"])
            records = kept_folder.records()
            self.assertNumberedFromOne(records)
            self.assertFramesInOrder(records)
            self.assertEqual(kept_folder.integrity(), ["ok"])
            self.assertEqual(len([m for m in station.messages() if "replaced" in m]), 1)


class AnotherProgramReadsThePort(StationChecks, unittest.TestCase):
    """A second program reads the station's serial device: that is no lost line. The port
    stays open, the operator is told once, and logging goes on once the other program has
    stopped."""

    def test_the_port_stays_open_and_the_operator_is_told_once(self):
        with Harness() as harness:
            folder = harness.station_folder()
            line, _, station = logging_station(harness, folder)
            wait_until(lambda: folder.count() >= 10, EVENT_TIMEOUT, "the first records")
            try:
                reader = os.open(line.device, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
            except OSError as error:
                if error.errno == errno.EBUSY:
                    self.skipTest("the station holds its port exclusively; only root may "
                                  "open it a second time")
                raise
            taken = 0
            try:
                until = time.monotonic() + 3
                while time.monotonic() < until:
                    ready, _, _ = select.select([reader], [], [], 0.1)
                    if ready:
                        with contextlib.suppress(BlockingIOError):
                            taken += len(os.read(reader, 4096))
            finally:
                os.close(reader)
            self.assertGreater(taken, 0, "the other program read nothing")

            notice = station.wait_for_message("Another program seems to be using serial port 1")
            self.assertIn(line.device, notice)
            self.assertTrue(line.station_present(), "the station closed its port")
            count = folder.count()
            wait_until(lambda: folder.count() >= count + 10, EVENT_TIMEOUT,
                       "records once the other program has gone")
            messages = station.messages()
            self.assertFalse([m for m in messages if "was lost" in m], messages)
            self.assertEqual(len([m for m in messages if "Another program" in m]), 1)
            self.assertNumberedFromOne(folder.records())
            self.assertOnlyHeaterLetters(line)
            self.assertEqual(station.exit(), 0)


class SmallFileSystemFillsAndEmpties(StationChecks, unittest.TestCase):
    """The record file on a file system of a few hundred KiB that fills up while the
    station logs: records go on fitting until the disk is really full, the log stays short,
    the failure is told once, and logging resumes, with the news of what was lost, once
    room returns."""

    LOG_LIMIT = 1024 * 1024

    def test_logs_to_the_last_pages_and_resumes_when_room_returns(self):
        with Harness() as harness:
            small = SmallFileSystem(harness, "small",
                                    os.path.getsize(STATION) + 768 * 1024)
            folder = station_folder_on(harness, small.path)
            line, _, station = logging_station(harness, folder)
            wait_until(lambda: folder.count() >= 30, EVENT_TIMEOUT, "the first records")

            small.fill(leave=64 * 1024)
            self.assertLessEqual(small.free(), 64 * 1024)
            count = folder.count()
            wait_until(lambda: folder.count() >= count + 40, EVENT_TIMEOUT,
                       "records with 64 KiB left")
            self.assertFalse([m for m in station.messages() if "could not be stored" in m])
            self.assertLessEqual(os.path.getsize(folder.store + "-wal"), self.LOG_LIMIT)

            small.fill_up()
            failure = station.wait_for_message("could not be stored")
            self.assertIn(folder.store, failure)
            self.assertIn("the disk is full", failure)
            stored = folder.count()

            small.empty()
            news = station.wait_for_message(r"resumed at .*; \d+ frames? (was|were) not stored")
            self.assertIn(f"Logging to {folder.store} resumed", news)
            wait_until(lambda: folder.count() >= stored + 10, EVENT_TIMEOUT,
                       "records once room returned")
            self.assertTrue(station.alive())
            self.assertEqual(station.exit(), 0)

            messages = station.messages()
            self.assertEqual(len([m for m in messages if "could not be stored" in m]), 1)
            self.assertNumberedFromOne(folder.records())
            self.assertEqual(folder.integrity(), ["ok"])
            self.assertOnlyHeaterLetters(line)


def another_programs_store(path, records):
    """A record file another program made, in SQLite's own journal mode: its lock keeps
    readers out as well."""
    build_store(path, records, write_ahead=False)


class RecordFileLockedAtStart(StationChecks, unittest.TestCase):
    """Another program holds the record file locked when the station starts: the station
    shows at once that it waits for the file and why, starts once the file is free, and
    lets the operator give up."""

    def test_waits_and_starts_once_the_file_is_free(self):
        with Harness() as harness:
            folder = harness.station_folder()
            another_programs_store(folder.store, 3)
            line = harness.line()
            with exclusive_lock(harness, folder.store):
                station = harness.station(folder, line.device)
                waiting = station.wait_for_message("is locked by another program")
                self.assertIn(folder.store, waiting)
                self.assertIn("waits for it and starts as soon as it is free", waiting)
                find_window(station, "waiting for the record file")
                self.assertTrue(station.alive())
            station.start()
            for _ in range(3):
                line.send(frame([20.0 + channel for channel in range(8)]))
            wait_until(lambda: folder.count() >= 6, EVENT_TIMEOUT, "records after the wait")
            self.assertNumberedFromOne(folder.records())
            self.assertEqual(station.exit(), 0)

    def test_giving_up_ends_the_station_with_a_failure_status(self):
        with Harness() as harness:
            folder = harness.station_folder()
            another_programs_store(folder.store, 3)
            before = read(folder.store)
            with exclusive_lock(harness, folder.store):
                station = harness.station(folder, "/dev/null")
                station.wait_for_message("is locked by another program")
                box = find_window(station, "waiting for the record file")
                press_key(station, box, "Return")
                self.assertEqual(station.wait_for_end(), 1)
            self.assertEqual(read(folder.store), before)
            self.assertIn("given up", station.messages()[-1])


class DeleteAllOnALargeLog(StationChecks, unittest.TestCase):
    """Delete all on a log of a million records: the log is emptied at once without the
    write-ahead log growing, it is all or nothing when the station is killed while it
    deletes, and it is refused whole when the disk is full."""

    RECORDS = int(os.environ.get("CALVENOR_DELETE_RECORDS", "1000000"))
    LOG_GROWTH = 1024 * 1024

    def delete_all(self, station):
        station.click(DELETE_ALL_BUTTON)
        box = find_window(station, "^Confirmation Box$")
        press_key(station, box, "y")

    def test_empties_the_log_without_growing_its_write_ahead_log(self):
        with Harness() as harness:
            folder = harness.station_folder()
            build_store(folder.store, self.RECORDS)
            line = harness.line()
            station = harness.station(folder, line.device)
            station.wait_for_window()
            self.assertEqual(folder.count(), self.RECORDS)
            log_before = os.path.getsize(folder.store + "-wal")
            self.delete_all(station)
            wait_until(lambda: folder.count() == 0, EVENT_TIMEOUT, "the log to be emptied")
            self.assertLess(os.path.getsize(folder.store + "-wal") - log_before,
                            self.LOG_GROWTH)

            station.click(START_BUTTON)
            for _ in range(3):
                line.send(frame([20.0 + channel for channel in range(8)]))
            wait_until(lambda: folder.count() >= 3, EVENT_TIMEOUT, "records after delete all")
            self.assertNumberedFromOne(folder.records())
            self.assertEqual(station.exit(), 0)
            self.assertEqual(folder.integrity(), ["ok"])

    def test_killed_while_deleting_leaves_all_or_nothing(self):
        with Harness() as harness:
            pristine = harness.path("pristine.mdb")
            build_store(pristine, self.RECORDS)

            def station_on_a_copy(name):
                folder = harness.station_folder(name)
                shutil.copyfile(pristine, folder.store)
                station = harness.station(folder, "/dev/null")
                station.wait_for_window()
                return folder, station

            # How long the whole delete takes from the answer on, so that the kills below
            # fall before, during and after its commit.
            folder, station = station_on_a_copy("measured")
            began = time.monotonic()
            self.delete_all(station)
            wait_until(lambda: folder.count() == 0, EVENT_TIMEOUT, "the log to be emptied")
            took = time.monotonic() - began
            station.kill()

            for share in (0.3, 0.6, 0.8, 0.9, 1.0, 1.2):
                with self.subTest(kill_after=f"{share:.0%} of the delete"):
                    folder, station = station_on_a_copy(f"killed-at-{int(share * 100)}")
                    began = time.monotonic()
                    self.delete_all(station)
                    time.sleep(max(0.0, began + share * took - time.monotonic()))
                    station.kill()
                    self.assertIn(folder.count(), (0, self.RECORDS))
                    self.assertEqual(folder.integrity(), ["ok"])

    def test_refused_whole_when_the_disk_is_full(self):
        with Harness() as harness:
            small = SmallFileSystem(harness, "small",
                                    os.path.getsize(STATION) + 16 * 1024 * 1024)
            folder = station_folder_on(harness, small.path)
            build_store(folder.store, 20000)
            station = harness.station(folder, "/dev/null")
            station.wait_for_window()
            small.fill_up()
            self.delete_all(station)
            failure = station.wait_for_message("could not be deleted")
            self.assertIn(folder.store, failure)
            self.assertIn("the disk is full", failure)
            self.assertTrue(failure.endswith("Nothing was deleted."), failure)
            self.assertEqual(folder.count(), 20000)

            small.empty()
            self.delete_all(station)
            wait_until(lambda: folder.count() == 0, EVENT_TIMEOUT, "the log to be emptied")
            self.assertEqual(station.exit(), 0)
            self.assertEqual(folder.integrity(), ["ok"])


class DamagedRecordFile(StationChecks, unittest.TestCase):
    """A page in the middle of the log is damaged: the station starts as usual and reports
    the damage once, naming the records that cannot be read, without anyone scrolling to
    them."""

    def test_reported_after_start_up_with_the_records_affected(self):
        with Harness() as harness:
            folder = harness.station_folder()
            build_store(folder.store, 5000)
            after, before = damage_leaf(folder.store, 60)
            station = harness.station(folder, "/dev/null")
            station.wait_for_window()
            report = station.wait_for_message("is damaged")
            self.assertIn(folder.store, report)
            self.assertIn(f"the records after Sr No {after} and before Sr No {before} cannot be "
                          "read", report)
            self.assertTrue(station.alive())
            self.assertEqual(station.exit(), 0)
            self.assertEqual(len([m for m in station.messages() if "is damaged" in m]), 1)


if __name__ == "__main__":
    unittest.main()
