"""The real station's Modbus TCP server, "Log into Labview", read by a third-party client
(mbpoll): ticked in the window, the readings of the running station, its settings, a write
refused, and a port that cannot be bound."""

import contextlib
import os
import re
import socket
import subprocess
import unittest

from harness import EVENT_TIMEOUT, Harness, wait_until

# Check2 "Log into Labview": 105 x 17 at (16, 48) in the Logging Control panel at (8, 496).
LABVIEW_BOX = (76, 552)


def free_port():
    with contextlib.closing(socket.socket()) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_settings(folder, text):
    with open(os.path.join(folder.folder, "calvenor.ini"), "w") as ini:
        ini.write(text)


def mbpoll(port, *arguments, write=()):
    """mbpoll once against the station, addresses from 0; the values it printed, or its
    error output when it failed."""
    result = subprocess.run(
        ["mbpoll", "-m", "tcp", "-p", str(port), "-0", "-1", "-o", "5", *arguments,
         "127.0.0.1", *write],
        capture_output=True, text=True, timeout=EVENT_TIMEOUT)
    values = re.findall(r"^\[\d+\]:\s+(\S+)", result.stdout, re.M)
    return values, result.stdout + result.stderr


def listening(port):
    with contextlib.closing(socket.socket()) as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


class ReadByMbpoll(unittest.TestCase):
    def test_the_readings_of_the_running_station(self):
        with Harness() as harness:
            folder = harness.station_folder()
            port = free_port()
            write_settings(folder, f"[modbus]\nport={port}\n")
            board = harness.board("--rate", "10", "--seed", "21", "--frames", "20",
                                  "--linger", "60")
            station = harness.station(folder, board.device)
            station.start()
            self.assertFalse(listening(port))
            station.click(LABVIEW_BOX)
            wait_until(lambda: listening(port), EVENT_TIMEOUT, "the Modbus server")

            # The board sends its twenty frames and falls silent: the station's readings
            # are then those of the last record.
            wait_until(lambda: folder.count() == 20, EVENT_TIMEOUT, "the board's frames")
            last = folder.records()[-1]
            readings, output = mbpoll(port, "-t", "3:float", "-B", "-r", "0", "-c", "8")
            self.assertEqual(len(readings), 8, output)
            for read, stored in zip(readings, last.temps):
                self.assertAlmostEqual(float(read), stored, places=4)
            counts, output = mbpoll(port, "-t", "3:int", "-B", "-r", "16", "-c", "2")
            self.assertEqual(counts, ["20", "20"], output)
            state, output = mbpoll(port, "-t", "3", "-r", "20")
            self.assertEqual(state, ["1"], output)

            # The settings as the window shows them; writing one is refused by default.
            settings, output = mbpoll(port, "-t", "4", "-r", "0", "-c", "24")
            self.assertEqual(settings, ["7"] * 8 + ["40"] * 8 + ["25"] * 8, output)
            written, output = mbpoll(port, "-t", "4", "-r", "0", write=["50"])
            self.assertIn("Illegal function", output)

            # Unticked, the server is gone.
            station.click(LABVIEW_BOX)
            wait_until(lambda: not listening(port), EVENT_TIMEOUT, "the server to stop")
            self.assertEqual(station.messages(), [])
            self.assertEqual(station.exit(), 0)

    def test_a_port_that_cannot_be_bound_is_told_and_unticks(self):
        with Harness() as harness, contextlib.closing(socket.socket()) as occupant:
            occupant.bind(("127.0.0.1", 0))
            occupant.listen()
            port = occupant.getsockname()[1]
            folder = harness.station_folder()
            write_settings(folder, f"[modbus]\nport={port}\n")
            station = harness.station(folder, harness.line().device)
            station.wait_for_window()
            station.click(LABVIEW_BOX)
            failure = station.wait_for_message("Modbus")
            self.assertIn("127.0.0.1", failure)
            self.assertIn(f"port {port}", failure)
            self.assertIn("Address already in use", failure)
            # The box unticked itself: the next click ticks it and tries again.
            station.click(LABVIEW_BOX)
            station.wait_for_message("Modbus", after=1)
            self.assertTrue(station.alive())
            self.assertEqual(station.exit(), 0)
