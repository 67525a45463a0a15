"""Faults on the real station program: killed while logging, a record file that is
locked, full, read-only or not a record file at all, the line lost in the middle of a
frame, and a line that sends nothing but noise as fast as it can."""

import os
import random
import resource
import time
import unittest

from frame_rules import expected_records
from harness import (EVENT_TIMEOUT, HEATER_OFF, HEATER_ON, PORT_SELECTOR_UP_ONE, START_BUTTON,
                     STOP_BUTTON, Harness, exclusive_lock, wait_until)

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
    """A file-size limit on the station alone, a little above its files' sizes: its writes
    past the limit fail (EFBIG) as on a full disk, until the limit is lifted. Only the
    soft limit is lowered, so that it can be raised again without privileges."""

    def __init__(self, harness, station, folder):
        self.pid = station.pid
        self.files = [folder.store, folder.store + "-wal"]
        self.original = resource.prlimit(self.pid, resource.RLIMIT_FSIZE)

    def __enter__(self):
        largest = max(os.path.getsize(f) for f in self.files if os.path.exists(f))
        limit = largest + 64 * 1024
        resource.prlimit(self.pid, resource.RLIMIT_FSIZE, (limit, self.original[1]))

    def __exit__(self, *failure):
        resource.prlimit(self.pid, resource.RLIMIT_FSIZE, self.original)


def random_bytes(size):
    return random.Random(5).randbytes(size)


def access_database(size):
    header = b"\x00\x01\x00\x00Standard Jet DB\x00"
    return header + random.Random(6).randbytes(size - len(header))


def sqlite_store_for_nobody(path):
    """A good record file that the user nobody may only read."""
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
        # (name, makes the file, reason reported, run as the user nobody)
        ("random bytes", lambda p: write(p, random_bytes(8192)), "not an SQLite database",
         False),
        ("an Access database", lambda p: write(p, access_database(8192)),
         "Microsoft Access", False),
        ("read-only to its user", sqlite_store_for_nobody, "read-only", True),
    ]

    def test_refused_and_left_as_it_is(self):
        with Harness() as harness:
            for name, make, reason, as_nobody in self.CASES:
                with self.subTest(store=name):
                    if as_nobody and os.geteuid() != 0:
                        self.skipTest("running as another user needs root")
                    folder = harness.station_folder(name.replace(" ", "-"))
                    make(folder.store)
                    before = read(folder.store)
                    files_before = sorted(os.listdir(folder.folder))
                    if as_nobody:
                        for path in (harness.root, folder.folder):
                            os.chmod(path, 0o755)
                    station = harness.station(folder, "/dev/null", offscreen=True,
                                                   as_nobody=as_nobody)
                    status = station.wait_for_end()
                    self.assertNotEqual(status, 0)
                    self.assertLess(status, 128, "ended by a signal")
                    messages = station.messages()
                    self.assertEqual(len(messages), 1, messages)
                    self.assertIn(folder.store, messages[0])
                    self.assertIn(reason, messages[0])
                    self.assertEqual(read(folder.store), before)
                    self.assertEqual(sorted(os.listdir(folder.folder)), files_before)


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
            board.process.kill()
            board.process.wait(timeout=EVENT_TIMEOUT)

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


if __name__ == "__main__":
    unittest.main()
