"""The record file beside the real station running under a virtual display: "Show Excel
Demo" ticked in the window writes a workbook of the log and hands it to the desktop's
program for .xlsx files, calvenor-log prunes old records while the station logs the
board's frames, other programs read the file while it logs, and an import is refused
beside the station, which waits for one that is writing."""

import contextlib
import datetime
import os
import re
import sqlite3
import subprocess
import unittest

import openpyxl

from frame_rules import numeric_value
from harness import (DELETE_ALL_BUTTON, EVENT_TIMEOUT, FIELDS, LOG_TOOL, SHOW_EXCEL_DEMO,
                     DesktopHandler, Harness, build_store, find_window, press_key, run_log_tool,
                     wait_until)


def wall_time(stored):
    """The wall-clock time of a stored TimeAndDate, as a spreadsheet shows it."""
    return datetime.datetime.fromisoformat(stored).replace(tzinfo=None)


def frame_values(frame):
    text = frame.decode("latin-1")
    return tuple(numeric_value(value) for value in text[text.find("N") + 1:].split(",")[:8])


def inode(path):
    """The file at the path, told apart from any other: None when there is none."""
    with contextlib.suppress(FileNotFoundError):
        status = os.stat(path)
        return status.st_dev, status.st_ino
    return None


class ShowExcelDemo(unittest.TestCase):
    def test_ticking_writes_the_log_to_a_workbook_and_opens_it(self):
        with Harness() as harness:
            folder = harness.station_folder()
            home = harness.home()
            documents = os.path.join(home, "Documents")
            os.makedirs(documents)
            desktop = DesktopHandler(harness)
            board = harness.board("--rate", "10", "--seed", "11")
            station = harness.station(folder, board.device, environment={
                "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "PATH": desktop.path_variable(), "XDG_CURRENT_DESKTOP": "",
                "DESKTOP_SESSION": "", "KDE_FULL_SESSION": "", "GNOME_DESKTOP_SESSION_ID": ""})
            station.start()
            wait_until(lambda: folder.count() >= 10, EVENT_TIMEOUT, "ten records")

            before = folder.count()
            station.click(SHOW_EXCEL_DEMO)
            opened = wait_until(desktop.opened, EVENT_TIMEOUT, "a workbook handed to the desktop")
            after = folder.count()
            self.assertEqual(len(opened), 1)
            workbook_path = opened[0]
            self.assertEqual(os.path.dirname(workbook_path), documents)
            self.assertRegex(os.path.basename(workbook_path),
                             r"^calvenor-records-\d{4}-\d\d-\d\d-\d{6}\.xlsx$")

            workbook = openpyxl.load_workbook(workbook_path)
            self.assertEqual(workbook.sheetnames, ["Records", "Chart"])
            self.assertEqual([sheet.title for sheet in workbook.chartsheets], ["Chart"])
            sheet = workbook["Records"]
            self.assertEqual(sheet.freeze_panes, "A2")
            rows = list(sheet.iter_rows(values_only=True))
            self.assertEqual(rows[0], ("Sr No", "Time And Date", "Temp1", "Temp2", "Temp3",
                                       "Temp4", "Temp5", "Temp6", "Temp7", "Temp8"))
            # The log as it stood when the box was ticked, while the station went on.
            self.assertGreaterEqual(len(rows) - 1, before)
            self.assertLessEqual(len(rows) - 1, after)
            stored = folder.records()
            for row, record in zip(rows[1:], stored):
                self.assertEqual(row[0], int(record.sr_no))
                self.assertEqual(row[1], wall_time(record.time_and_date))
                self.assertEqual(row[2:], record.temps)

            # Logging went on, and the box unticked itself: ticking it again writes another.
            wait_until(lambda: folder.count() >= after + 5, EVENT_TIMEOUT, "more records")
            station.click(SHOW_EXCEL_DEMO)
            opened = wait_until(lambda: desktop.opened()[1:], EVENT_TIMEOUT,
                                "a second workbook")
            self.assertNotEqual(opened[0], workbook_path)
            later = openpyxl.load_workbook(opened[0], read_only=True)["Records"]
            self.assertGreater(later.max_row, len(rows))
            self.assertEqual(station.messages(), [])
            self.assertEqual(station.exit(), 0)


class PruneWhileLogging(unittest.TestCase):
    OLD = 200000  # records of 2020, before the station starts
    FRAMES = 400  # frames the board sends back to back while the prune runs

    def test_old_records_go_and_no_new_one_is_lost(self):
        with Harness() as harness:
            folder = harness.station_folder()
            with sqlite3.connect(folder.store) as db:
                db.execute('CREATE TABLE log ("Sr No" TEXT, TimeAndDate DATETIME, Temp1 REAL, '
                           'Temp2 REAL, Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, '
                           'Temp7 REAL, Temp8 REAL)')
                db.execute(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                    f"i < {self.OLD}) INSERT INTO log SELECT i, strftime('%Y-%m-%d %H:%M:%S', "
                    "1580000000 + 60 * i, 'unixepoch') || '+00:00', 1, 2, 3, 4, 5, 6, 7, 8 "
                    "FROM n")
            db.close()
            board = harness.board("--stream", "--frames", str(self.FRAMES), "--seed", "5")
            station = harness.station(folder, board.device)
            station.start()
            wait_until(lambda: folder.count() >= self.OLD + 30, EVENT_TIMEOUT,
                       "the station logging")

            backup = harness.path("backup.mdb")
            pruned = run_log_tool("--file", folder.store, "prune", "--before", "2021-01-01",
                                  "--backup", backup)
            self.assertEqual(pruned.returncode, 0, pruned.stderr)
            self.assertRegex(pruned.stdout, rf"^\d+ records backed up to {re.escape(backup)}\n"
                                            rf"{self.OLD} records from before 2021-01-01 "
                                            r"removed, \d+ kept\n$")
            logged_while_pruning = folder.count()
            self.assertLess(logged_while_pruning, self.FRAMES)

            board.wait_for_end(timeout=self.FRAMES)
            frames = board.frames()
            wait_until(lambda: folder.count() >= len(frames), EVENT_TIMEOUT,
                       "every frame logged")
            self.assertTrue(station.alive())
            # The board closing its line is the one thing reported.
            self.assertEqual([m for m in station.messages() if "was lost" not in m], [])

            # Every frame is a record, numbered on from the old ones; none of 2020 is left.
            records = folder.records()
            self.assertEqual([r.sr_no for r in records],
                             [str(self.OLD + n) for n in range(1, len(frames) + 1)])
            self.assertEqual([r.temps for r in records], [frame_values(f) for f in frames])
            self.assertFalse([r for r in records if r.time_and_date.startswith("2020")])
            check = run_log_tool("--file", folder.store, "check")
            self.assertEqual((check.returncode, check.stdout),
                             (0, f"ok: {len(frames)} records\n"))

            # The backup holds the whole file as it was when the prune began.
            with sqlite3.connect(f"file:{backup}?mode=ro", uri=True) as copy:
                serials = [int(row[0]) for row in
                           copy.execute(f"SELECT {FIELDS} FROM log ORDER BY rowid")]
            copy.close()
            self.assertEqual(serials[:self.OLD], list(range(1, self.OLD + 1)))
            self.assertGreaterEqual(len(serials), self.OLD + 30)
            self.assertEqual(station.exit(), 0)


class ReadersBesideTheStation(unittest.TestCase):
    """Programs reading the record file while the station logs, each opening and closing it
    again and again, after the station has written a workbook of it and again after it has
    deleted all its records: the station reports nothing, and no program gets the file to
    itself (SQLite would take it for unused: checkpoint it and remove its write-ahead log on
    closing, or switch it out of write-ahead mode)."""

    ROUNDS = 10

    def readers(self, store, copy):
        shell = ["sqlite3", "-cmd", ".timeout 5000", store]

        def program(*command):
            def run():
                result = subprocess.run(command, capture_output=True, text=True,
                                        timeout=EVENT_TIMEOUT)
                self.assertEqual(result.returncode, 0, result.stderr)
            return run

        def python_backup():
            with contextlib.closing(sqlite3.connect(store, timeout=30)) as source, \
                    contextlib.closing(sqlite3.connect(copy)) as target:
                source.backup(target)

        return [
            ("sqlite3 shell, a query", program(*shell, "SELECT count(*) FROM log")),
            ("sqlite3 shell, the journal mode", program(*shell, "PRAGMA journal_mode")),
            ("sqlite3 shell, an online backup", program(*shell, f".backup {copy}")),
            ("calvenor-log export", program(LOG_TOOL, "--file", store, "export", "-o", copy)),
            ("calvenor-log stats", program(LOG_TOOL, "--file", store, "stats")),
            ("calvenor-log check", program(LOG_TOOL, "--file", store, "check")),
            ("Python's sqlite3, an online backup", python_backup),
        ]

    def read_beside(self, station, folder, copy, after):
        for name, read in self.readers(folder.store, copy):
            with self.subTest(reader=name, after=after):
                told = len(station.messages())
                for _ in range(self.ROUNDS):
                    read()
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(copy)
                self.assertEqual(station.messages()[told:], [])

    def test_readers_raise_no_notice(self):
        with Harness() as harness:
            folder = harness.station_folder()
            home = harness.home()
            os.makedirs(os.path.join(home, "Documents"))
            desktop = DesktopHandler(harness)
            board = harness.board("--rate", "20", "--seed", "3")
            station = harness.station(folder, board.device, environment={
                "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "PATH": desktop.path_variable(), "XDG_CURRENT_DESKTOP": "",
                "DESKTOP_SESSION": "", "KDE_FULL_SESSION": "", "GNOME_DESKTOP_SESSION_ID": ""})
            station.start()
            wait_until(lambda: folder.count() >= 10, EVENT_TIMEOUT, "ten records")
            copy = harness.path("copy.mdb")
            wal = inode(folder.store + "-wal")
            self.assertIsNotNone(wal)

            station.click(SHOW_EXCEL_DEMO)
            wait_until(desktop.opened, EVENT_TIMEOUT, "a workbook handed to the desktop")
            self.read_beside(station, folder, copy, "a workbook")

            station.click(DELETE_ALL_BUTTON)
            press_key(station, find_window(station, "^Confirmation Box$"), "y")
            wait_until(lambda: [r.sr_no for r in folder.records()[:1]] == ["1"], EVENT_TIMEOUT,
                       "records numbered from 1 again")
            self.read_beside(station, folder, copy, "delete all")

            self.assertEqual(inode(folder.store + "-wal"), wal)
            takeover = subprocess.run(["sqlite3", folder.store, "PRAGMA journal_mode = DELETE"],
                                      capture_output=True, text=True, timeout=EVENT_TIMEOUT)
            self.assertNotEqual(takeover.returncode, 0, takeover.stdout)
            self.assertIn("locked", takeover.stderr)
            self.assertTrue(station.alive())
            self.assertEqual(station.messages(), [])
            self.assertEqual(station.exit(), 0)
            records = folder.records()
            self.assertEqual([r.sr_no for r in records],
                             [str(n) for n in range(1, len(records) + 1)])
            self.assertEqual(folder.integrity(), ["ok"])


def write_csv(path, rows, year=2025):
    """A CSV of old records as export writes them, serial numbers from 1."""
    with open(path, "w", newline="") as out:
        out.write("Sr No,TimeAndDate,Temp1,Temp2,Temp3,Temp4,Temp5,Temp6,Temp7,Temp8\r\n")
        line = f",{year}-06-01T10:00:00+02:00,20.5,21,22,23,24,25,26,27\r\n"
        out.writelines(f"{n}{line}" for n in range(1, rows + 1))


def serial_numbers(folder):
    return [int(record.sr_no) for record in folder.records()]


class ImportBesideTheStation(unittest.TestCase):
    """The station numbers its records from the count it loaded at its start: an import
    beside it is refused, naming it, and a station does not start logging into a file
    that an import is writing."""

    def test_refused_while_the_station_logs_then_numbered_after_it(self):
        with Harness() as harness:
            folder = harness.station_folder()
            board = harness.board("--rate", "10", "--seed", "3")
            station = harness.station(folder, board.device)
            station.start()
            wait_until(lambda: folder.count() >= 20, EVENT_TIMEOUT, "twenty records")
            csv = harness.path("old.csv")
            write_csv(csv, 1000)

            for options in ([], ["--renumber"]):
                refused = run_log_tool("--file", folder.store, "import", csv, *options)
                self.assertEqual(refused.returncode, 1, refused.stderr)
                self.assertIn(f"a running station (process {station.pid}) has it open as its "
                              "log", refused.stderr)
                self.assertIn("End the station, import, and start it again", refused.stderr)
            # Whatever names the station's files, an export is not written over them.
            os.symlink(folder.store, harness.path("link.mdb"))
            for output, said in ((folder.store + "-wal", "write-ahead log of the record file"),
                                 (folder.store + "-shm", "index of the record file"),
                                 (harness.path("link.mdb"), "the record file itself")):
                written = run_log_tool("--file", folder.store, "export", "-o", output)
                self.assertEqual(written.returncode, 2, written.stderr)
                self.assertIn(said, written.stderr)
            other = harness.path("other.mdb")
            os.link(folder.store, other)
            written = run_log_tool("--file", harness.path("none.mdb"), "export", "-o", other)
            self.assertEqual(written.returncode, 2, written.stderr)
            self.assertIn(f"a running station (process {station.pid})", written.stderr)
            os.unlink(other)

            logged = folder.count()
            wait_until(lambda: folder.count() >= logged + 20, EVENT_TIMEOUT, "more records")
            self.assertEqual(station.messages(), [])
            self.assertEqual(serial_numbers(folder), list(range(1, folder.count() + 1)))
            self.assertEqual(station.exit(), 0)

            # Ended, the station leaves the file to the import, which numbers after it.
            before = folder.count()
            imported = run_log_tool("--file", folder.store, "import", csv, "--renumber")
            self.assertEqual(imported.returncode, 0, imported.stderr)
            self.assertEqual(imported.stdout, f"1000 records imported into {folder.store}, "
                                              f"numbered {before + 1} to {before + 1000}\n")
            again = harness.station(folder, board.device)
            again.start()
            wait_until(lambda: folder.count() >= before + 1000 + 20, EVENT_TIMEOUT,
                       "the station logging after the imported records")
            self.assertEqual(again.exit(), 0)
            self.assertEqual(serial_numbers(folder), list(range(1, folder.count() + 1)))

    def test_the_station_waits_while_an_import_writes(self):
        rows = 1500000
        with Harness() as harness:
            folder = harness.station_folder()
            build_store(folder.store, 100)
            csv = harness.path("old.csv")
            write_csv(csv, rows, year=2026)
            log = folder.store + "-wal"
            importing = harness.spawn([LOG_TOOL, "--file", folder.store, "import", "--renumber",
                                       csv], "import.log", stdout=subprocess.PIPE)
            harness.later(importing.stdout.close)
            wait_until(lambda: os.path.exists(log) and os.path.getsize(log) > (16 << 20),
                       EVENT_TIMEOUT, "the import writing")
            self.assertIsNone(importing.poll(), "the import ended before the station started")

            board = harness.board("--rate", "10", "--seed", "4")
            station = harness.station(folder, board.device)
            waiting = station.wait_for_message("is locked by calvenor-log import")
            self.assertIn("The station waits for it and starts as soon as it is free", waiting)
            self.assertEqual(importing.wait(timeout=300), 0)
            self.assertEqual(importing.stdout.read().decode(),
                             f"{rows} records imported into {folder.store}, numbered 101 to "
                             f"{100 + rows}\n")
            station.start()
            wait_until(lambda: folder.count() >= 100 + rows + 20, EVENT_TIMEOUT,
                       "the station logging after the imported records")
            self.assertEqual(station.exit(), 0)
            self.assertEqual(serial_numbers(folder), list(range(1, folder.count() + 1)))
            # The file is whole and its serial numbers run on; only the old records' times
            # come before the fixture's.
            check = run_log_tool("--file", folder.store, "check", timeout=300)
            findings = [line for line in check.stdout.splitlines()
                        if not line.startswith("time: ")]
            self.assertEqual(findings, [])
