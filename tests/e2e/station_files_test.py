"""Where the real station keeps its files, and what an ordinary user is told when a serial
device is not the user's to open: a portable copy keeps its record file beside it, a copy
in a folder its user may not write keeps it in the user's data folder, a second record
file is named once and left alone, and a permission refused names the device's group."""

import grp
import os
import sqlite3
import stat
import subprocess
import unittest

from harness import EVENT_TIMEOUT, Harness, StationFolder, wait_until


def where(result):
    """The files `calvenor --where` named, by what they are."""
    lines = result.stdout.splitlines()
    return dict(line.split(": ", 1) for line in lines)


def make_store(path, temps):
    """A record file as the station leaves it, holding one record."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with sqlite3.connect(path) as db:
        db.execute('CREATE TABLE log ("Sr No" TEXT, TimeAndDate DATETIME, Temp1 REAL, '
                   'Temp2 REAL, Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, Temp7 REAL, '
                   'Temp8 REAL)')
        db.execute("INSERT INTO log VALUES ('1', '2024-06-11 10:00:00', ?, ?, ?, ?, ?, ?, ?, ?)",
                   temps)
    db.close()


def tables(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return {row[0] for row in db.execute("SELECT name FROM sqlite_schema")}


def read(path):
    with open(path, "rb") as f:
        return f.read()


class PortableCopy(unittest.TestCase):
    """A copy of the station in a folder its user may write."""

    def test_where_names_the_files_next_to_the_program(self):
        with Harness() as harness:
            folder = harness.station_folder()
            user = harness.ordinary_user()
            os.chown(folder.folder, user.uid, user.gid)
            result = user.run([folder.program, "--where"])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(where(result), {
                "record file": folder.store,
                "settings file": os.path.join(folder.folder, "calvenor.ini"),
                "state file": os.path.join(folder.folder, "calvenor.state"),
            })

    def test_a_second_record_file_is_named_once_and_left_alone(self):
        with Harness() as harness:
            folder = harness.station_folder()
            make_store(folder.store, [20.0] * 8)
            other = os.path.join(harness.home(), ".local", "share", "calvenor", "brel.mdb")
            make_store(other, [30.0] * 8)
            before = read(other)

            result = subprocess.run([folder.program, "--where"], capture_output=True, text=True,
                                    env=dict(os.environ, HOME=harness.home()),
                                    timeout=EVENT_TIMEOUT)
            self.assertEqual(where(result)["unused record file"], other)

            station = harness.station(folder, "/dev/null", offscreen=True)
            notice = station.wait_for_message(r"is not\.$")
            self.assertIn(f"next to the program, {folder.store}, is used", notice)
            self.assertIn(f"data folder, {other}, is not", notice)
            # The station made the file next to it ready for logging, and never touched
            # the other one.
            wait_until(lambda: "log_tally" in tables(folder.store), EVENT_TIMEOUT,
                       "the record file next to the program made ready")
            self.assertEqual(read(other), before)
            self.assertEqual(sorted(os.listdir(os.path.dirname(other))), ["brel.mdb"])
            self.assertTrue(station.alive())
            self.assertEqual(station.messages(), [notice])


class ProgramFolderNotWritable(unittest.TestCase):
    """A copy of the station in a folder its user may not write, as an installed one is."""

    def locked_copy(self, harness):
        folder = harness.station_folder()
        os.chmod(folder.folder, 0o555)
        return folder

    def test_the_files_go_to_the_users_folders_made_on_first_use(self):
        with Harness() as harness:
            folder = self.locked_copy(harness)
            user = harness.ordinary_user()
            store = os.path.join(user.data_folder, "brel.mdb")

            result = user.run([folder.program, "--where"])
            self.assertEqual(where(result), {
                "record file": store,
                "settings file": os.path.join(user.config_folder, "calvenor.ini"),
                "state file": os.path.join(user.state_folder, "calvenor.state"),
            })
            self.assertFalse(os.path.exists(os.path.join(user.home, ".local")),
                             "--where made a folder")

            station = harness.station(StationFolder(folder.folder, store), "/dev/null",
                                      offscreen=True, user=user)
            wait_until(lambda: os.path.exists(store) and "log" in tables(store), EVENT_TIMEOUT,
                       "the record file in the user's data folder")
            self.assertTrue(station.alive(), station.messages())
            self.assertEqual(station.messages(), [])
            for made in (user.data_folder, os.path.dirname(user.data_folder)):
                status = os.stat(made)
                self.assertEqual(stat.S_IMODE(status.st_mode), 0o700, made)
                self.assertEqual(status.st_uid, user.uid, made)
            self.assertEqual(os.listdir(folder.folder), ["calvenor"])

    def test_a_data_folder_that_cannot_be_made_ends_the_start_with_the_reason(self):
        with Harness() as harness:
            folder = self.locked_copy(harness)
            user = harness.ordinary_user()
            os.chmod(user.home, 0o555)
            station = harness.station(StationFolder(folder.folder), "/dev/null",
                                      offscreen=True, user=user)
            self.assertEqual(station.wait_for_end(), 1)
            self.assertEqual(station.messages(), [
                f"The folder {user.data_folder} for the record file cannot be made: "
                "Permission denied."])


class SerialPermission(unittest.TestCase):
    """START on a device that an ordinary user may not open: the message names the
    device's group and how to join it, where joining it would help."""

    CASES = [
        # (name, group of the device, mode, what the message must say, what it must not)
        ("the group may use it", "dialout", 0o660,
         ["permission denied", "belongs to the group dialout",
          "sudo adduser $USER dialout, then log out and in again"], []),
        ("only its owner may use it", "root", 0o600, ["permission denied"], ["adduser"]),
    ]

    def test_the_message_says_how_to_get_the_right(self):
        if os.geteuid() != 0:
            self.skipTest("giving a device to a group the user is not in needs root")
        with Harness() as harness:
            for name, group, mode, said, unsaid in self.CASES:
                with self.subTest(device=name):
                    try:
                        group_id = grp.getgrnam(group).gr_gid
                    except KeyError:
                        self.skipTest(f"this system has no group {group}")
                    line = harness.line()
                    os.chown(line.device, 0, group_id)
                    os.chmod(line.device, mode)
                    folder = harness.station_folder(harness.unique_name("station", ""))
                    station = harness.station(folder, line.device, user=harness.ordinary_user())
                    station.start()
                    message = station.wait_for_message(r"^Could not open serial port 1")
                    self.assertIn(f"({line.device})", message)
                    for words in said:
                        self.assertIn(words, message)
                    for words in unsaid:
                        self.assertNotIn(words, message)
                    self.assertEqual(station.exit(), 0)


if __name__ == "__main__":
    unittest.main()
