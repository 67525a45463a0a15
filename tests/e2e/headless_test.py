"""The station without a window (calvenor --headless) against the simulated board, as a
service manager runs it from the package's user unit: the port and the channels' settings
from section [station], reports with the journal's priorities, the settings read again on
SIGHUP, killed and started again by the unit's restart rule with nothing lost, ended
cleanly by SIGTERM, and the window opened on its record file afterwards. A port named by
its device in [ports], the devices listed when it cannot be opened and by --list-ports,
and settings changed over Modbus kept across a restart with [channels] keep = true."""

import configparser
import os
import re
import shlex
import signal
import subprocess
import unittest

from harness import EVENT_TIMEOUT, Harness, wait_until
from modbus_test import free_port, listening, mbpoll, write_settings

UNIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                    "calvenor.service")

# The journal's priorities: a failure is err, news a notice.
ERR, NOTICE = 3, 5


def unit_service():
    """The [Service] section of the package's user unit."""
    unit = configparser.ConfigParser(interpolation=None)
    unit.read(UNIT)
    return unit["Service"]


def settings(modbus, set_point, low3):
    return ("[station]\n"
            "port = 3          ; CALVENOR_COM3 names the board's device\n"
            f"set_point = {set_point}\n"
            f"low3 = {low3}\n"
            "prot = 1\n"
            "[modbus]\n"
            f"port = {modbus}\n"
            "autostart = true\n")


def serials(folder):
    return [int(record.sr_no) for record in folder.records()]


class Headless(unittest.TestCase):
    def test_runs_as_the_unit_says_and_the_window_goes_on_from_its_file(self):
        service = unit_service()
        self.assertEqual(service["Restart"], "on-failure")
        program, *options = shlex.split(service["ExecStart"])
        self.assertEqual((os.path.basename(program), options), ("calvenor", ["--headless"]))

        with Harness() as harness:
            folder = harness.station_folder()
            modbus = free_port()
            write_settings(folder, settings(modbus, 30, 10))
            board = harness.board("--rate", "20", "--seed", "8")

            def start():
                return harness.station(folder, "/dev/calvenor-none", headless=True,
                                       more_ports={3: board.device})

            station = start()
            wait_until(lambda: folder.count() >= 20, EVENT_TIMEOUT, "twenty records")
            wait_until(lambda: listening(modbus), EVENT_TIMEOUT, "the Modbus server")
            values, output = mbpoll(modbus, "-t", "4", "-r", "0", "-c", "24")
            self.assertEqual(values[0:8], ["7", "7", "10", "7", "7", "7", "7", "7"], output)
            self.assertEqual(values[8:16], ["40"] * 8, output)
            self.assertEqual(values[16:24], ["30"] * 8, output)
            # The misspelled key is told once, as a failure, with the key meant.
            told = [(priority, text) for priority, text in station.reports()
                    if "prot" in text]
            self.assertEqual(len(told), 1, station.reports())
            self.assertEqual(told[0][0], ERR)
            self.assertIn("did you mean port?", told[0][1])

            # SIGHUP: the settings file is read again and what changed is applied.
            write_settings(folder, settings(modbus, 35, 10))
            os.kill(station.pid, signal.SIGHUP)
            wait_until(lambda: mbpoll(modbus, "-t", "4", "-r", "16", "-c", "8")[0] == ["35"] * 8,
                       EVENT_TIMEOUT, "the set points read again")
            self.assertTrue(station.alive())

            # Killed, the unit starts it again (Restart=on-failure): every record stays, and
            # the numbers go on from them.
            seen = folder.records()
            station.kill()
            station = start()
            wait_until(lambda: folder.count() >= len(seen) + 20, EVENT_TIMEOUT, "more records")
            self.assertEqual(folder.records()[:len(seen)], seen)
            self.assertEqual(serials(folder), list(range(1, folder.count() + 1)))

            # SIGTERM ends it cleanly: status 0, which the unit does not restart on.
            os.kill(station.pid, signal.SIGTERM)
            self.assertEqual(station.wait_for_end(), 0)
            self.assertIn((NOTICE, "Ending, as SIGTERM asks."), station.reports())
            self.assertFalse(listening(modbus))
            self.assertEqual([p for p, _ in station.reports() if p is None], [])
            self.assertEqual(folder.integrity(), ["ok"])
            logged = folder.count()

            # The window on the same file goes on numbering from it.
            write_settings(folder, "")
            window = harness.station(folder, board.device)
            window.start()
            wait_until(lambda: folder.count() >= logged + 10, EVENT_TIMEOUT, "the window's records")
            self.assertEqual(window.exit(), 0)
            self.assertEqual(serials(folder), list(range(1, folder.count() + 1)))
            self.assertEqual(window.messages(), [])


def kept_settings(modbus, device):
    return ("[station]\n"
            "port = 3\n"
            "[ports]\n"
            f"3 = {device}\n"
            "[channels]\n"
            "keep = true\n"
            "name1 = Kettle\n"
            "unit = \u00b0C\n"
            "[modbus]\n"
            f"port = {modbus}\n"
            "allow_writes = true\n"
            "autostart = true\n")


class PortsAndKeptSettings(unittest.TestCase):
    def test_a_port_by_device_and_settings_kept_across_a_restart(self):
        with Harness() as harness:
            folder = harness.station_folder()
            modbus = free_port()
            board = harness.board("--rate", "20", "--seed", "9")
            # A stable name, as udev makes one for an adapter.
            by_id = harness.path("serial-by-id")
            os.makedirs(by_id)
            device = os.path.join(by_id, "usb-Calvenor_Board_0001-if00-port0")
            os.symlink(board.device, device)
            write_settings(folder, kept_settings(modbus, device))
            with open(os.path.join(folder.folder, "calvenor.ini"), "rb") as ini:
                written = ini.read()

            def start():
                return harness.station(folder, "/dev/calvenor-none", headless=True)

            station = start()
            wait_until(lambda: folder.count() >= 10, EVENT_TIMEOUT, "ten records")
            wait_until(lambda: listening(modbus), EVENT_TIMEOUT, "the Modbus server")
            # A client changes a set point and a limit, as the adjusters would.
            _, output = mbpoll(modbus, "-t", "4", "-r", "16", write=("33",))
            _, output = mbpoll(modbus, "-t", "4", "-r", "2", write=("11",))
            values, output = mbpoll(modbus, "-t", "4", "-r", "0", "-c", "24")
            self.assertEqual((values[2], values[16]), ("11", "33"), output)
            os.kill(station.pid, signal.SIGTERM)
            self.assertEqual(station.wait_for_end(), 0)
            self.assertEqual([t for p, t in station.reports() if p == ERR], [])

            station = start()
            wait_until(lambda: listening(modbus), EVENT_TIMEOUT, "the Modbus server again")
            values, output = mbpoll(modbus, "-t", "4", "-r", "0", "-c", "24")
            self.assertEqual(values[0:8], ["7", "7", "11", "7", "7", "7", "7", "7"], output)
            self.assertEqual(values[16:24], ["33"] + ["25"] * 7, output)
            seen = folder.count()
            wait_until(lambda: folder.count() >= seen + 10, EVENT_TIMEOUT, "records on port 3")
            os.kill(station.pid, signal.SIGTERM)
            self.assertEqual(station.wait_for_end(), 0)
            self.assertEqual([t for p, t in station.reports() if p == ERR], [])
            with open(os.path.join(folder.folder, "calvenor.state")) as state:
                self.assertIn("set_point1=33", state.read())
            with open(os.path.join(folder.folder, "calvenor.ini"), "rb") as ini:
                self.assertEqual(ini.read(), written)

            # A device that is not there: the message lists those that are.
            write_settings(folder, "[station]\nport = 3\n[ports]\n3 = /dev/calvenor-none\n")
            station = start()
            message = station.wait_for_message(r"^Could not open serial port 3")
            self.assertRegex(message, r"^Could not open serial port 3 \(/dev/calvenor-none\): "
                                      r"there is no such device\. (No serial device is present|"
                                      r"Serial devices present: /dev/\S+.*)\. To use another "
                                      r"device as port 3, name it in section \[ports\]")
            os.kill(station.pid, signal.SIGTERM)
            self.assertEqual(station.wait_for_end(), 0)

            listed = subprocess.run([folder.program, "--list-ports"], capture_output=True,
                                    text=True, timeout=EVENT_TIMEOUT, cwd=folder.folder,
                                    env={k: v for k, v in os.environ.items()
                                         if not k.startswith("CALVENOR_COM")})
            self.assertEqual(listed.returncode, 0, listed.stderr)
            for line in listed.stdout.splitlines():
                path = re.match(r"^(/dev/\S+)", line)
                self.assertTrue(path and os.path.exists(path.group(1)), line)


if __name__ == "__main__":
    unittest.main()
