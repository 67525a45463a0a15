"""The alarms of the real station against the simulated board, with section [alarms] in
its settings file: without a window, the readings rising above a high limit are told on
standard error with the journal's warning priority and stored, a restart in alarm tells no
new alarm, and a limit raised on SIGHUP ends them; in the window, the operator lowering a
limit below the reading makes an alarm that the window "Calvenor Alarms" (Ctrl+Shift+A)
lists in red, and raising it again its end, in green.

When CALVENOR_SCREENSHOTS names a folder, the picture of the alarm window is left there as
alarms-window.png, to be looked at."""

import contextlib
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import unittest

from graph_test import window_pixels
from harness import EVENT_TIMEOUT, Harness, find_window, press_key, wait_until
from modbus_test import write_settings

WARNING, NOTICE = 4, 5
ALARM = re.compile(r"^Alarm: Sensor([1-8]) is above its high limit (\d+): ([0-9.]+)$")
OVER = re.compile(r"^Alarm over: Sensor([1-8]) is back below its high limit (\d+): ([0-9.]+)$")

# The upper arrow of Sensor1's high-limit adjuster (17 x 25 at (128, 128) in the panel at
# (0, 0) of the sensor panels, which start at (320, 0)): each click lowers the limit by one.
HIGH_LIMIT_1_DOWN = (320 + 128 + 8, 128 + 4)
HIGH_LIMIT_1_UP = (320 + 128 + 8, 128 + 25 - 4)
# The colours of an alarm's rows, and of its end's, in the alarm window.
ALARM_ROW = bytes((192, 0, 0))
OVER_ROW = bytes((0, 128, 0))


def events(folder):
    """The alarm events of the record file, in order, as dictionaries."""
    if not os.path.exists(folder.store):
        return []
    with contextlib.closing(sqlite3.connect(f"file:{folder.store}?mode=ro", uri=True,
                                            timeout=30)) as db:
        db.row_factory = sqlite3.Row
        if not db.execute("SELECT 1 FROM sqlite_schema WHERE name = 'alarm_events'").fetchone():
            return []
        return [dict(row) for row in db.execute("SELECT * FROM alarm_events ORDER BY id")]


def states(folder):
    with contextlib.closing(sqlite3.connect(f"file:{folder.store}?mode=ro", uri=True,
                                            timeout=30)) as db:
        return db.execute("SELECT channel FROM alarm_state ORDER BY channel").fetchall()


def told(station, pattern, priority):
    return [pattern.match(text) for p, text in station.reports()
            if p == priority and pattern.match(text)]


class AlarmsWithoutAWindow(unittest.TestCase):
    def test_alarms_are_told_stored_kept_across_a_restart_and_ended(self):
        with Harness() as harness:
            folder = harness.station_folder()
            # The heaters hold every channel at its set point of 25, above the high limit.
            write_settings(folder, "[station]\nset_point = 25\nhigh = 24\n"
                                   "[alarms]\ndelay = 1\n")
            board = harness.board("--rate", "10", "--seed", "20261225")
            station = harness.station(folder, board.device, headless=True)

            wait_until(lambda: len(told(station, ALARM, WARNING)) == 8, EVENT_TIMEOUT,
                       "an alarm on each channel")
            alarms = told(station, ALARM, WARNING)
            self.assertEqual(sorted(int(m.group(1)) for m in alarms), list(range(1, 9)))
            self.assertTrue(all(m.group(2) == "24" and float(m.group(3)) > 24 for m in alarms))
            stored = wait_until(lambda: len(events(folder)) == 8 and events(folder),
                                EVENT_TIMEOUT, "eight events stored")
            for row, line in zip(stored, alarms):
                self.assertEqual((row["kind"], row["limit_name"], row["limit_value"]),
                                 ("leaving", "high", 24))
                self.assertEqual(row["at_ms"] - row["since_ms"], 1000)  # the delay
                self.assertEqual((row["channel"], row["value"]),
                                 (int(line.group(1)), float(line.group(3))))

            # Ended and started again while in alarm: no new alarm is told or stored.
            os.kill(station.pid, signal.SIGTERM)
            self.assertEqual(station.wait_for_end(), 0)
            self.assertEqual(len(states(folder)), 8)
            records = folder.count()
            station = harness.station(folder, board.device, headless=True)
            wait_until(lambda: folder.count() >= records + 30, EVENT_TIMEOUT, "more records")
            self.assertEqual(told(station, ALARM, WARNING), [])
            self.assertEqual(len(events(folder)), 8)

            # The high limit raised above the readings: each alarm ends, a delay later.
            write_settings(folder, "[station]\nset_point = 25\nhigh = 40\n[alarms]\ndelay = 1\n")
            os.kill(station.pid, signal.SIGHUP)
            wait_until(lambda: len(told(station, OVER, NOTICE)) == 8, EVENT_TIMEOUT,
                       "each alarm's end")
            ends = wait_until(lambda: len(events(folder)) == 16 and events(folder)[8:],
                              EVENT_TIMEOUT, "the ends stored")
            self.assertEqual({(row["kind"], row["limit_value"]) for row in ends},
                             {("returning", 40)})
            self.assertEqual(states(folder), [])
            os.kill(station.pid, signal.SIGTERM)
            self.assertEqual(station.wait_for_end(), 0)
            self.assertEqual(folder.integrity(), ["ok"])


class AlarmsInTheWindow(unittest.TestCase):
    def test_a_limit_lowered_below_the_reading_is_listed_in_the_alarm_window(self):
        with Harness() as harness:
            folder = harness.station_folder()
            write_settings(folder, "[alarms]\n")
            board = harness.board("--rate", "5", "--seed", "20261225")
            station = harness.station(folder, board.device)
            station.start()
            wait_until(lambda: folder.count() >= 5, EVENT_TIMEOUT, "the first records")
            self.assertEqual(events(folder), [])

            # From 40 down to 10, below Sensor1's reading (the board starts near 20).
            for _ in range(30):
                station.click(HIGH_LIMIT_1_DOWN)
            stored = wait_until(lambda: events(folder), EVENT_TIMEOUT, "an alarm stored")
            self.assertEqual([(e["channel"], e["kind"], e["limit_name"]) for e in stored],
                             [(1, "leaving", "high")])
            self.assertLess(stored[0]["limit_value"], stored[0]["value"])
            wait_until(lambda: any(t.startswith("Alarm: Sensor1 is above its high limit")
                                   for t in station.messages()),
                       EVENT_TIMEOUT, "the alarm on standard error")

            press_key(station, station.window, "ctrl+shift+a")
            window = find_window(station, "^Calvenor Alarms$")
            width, height, pixels = wait_until(
                lambda: (lambda shot: shot if ALARM_ROW in shot[2] else None)(
                    window_pixels(station._display, window)),
                EVENT_TIMEOUT, "the alarm's row drawn in red")
            self.assertGreater(width, 400)

            # Out of the main window's way (there is no window manager to place it).
            station._xdotool(["windowmove", "--sync", window, "850", "0"])
            for _ in range(30):
                station.click(HIGH_LIMIT_1_UP)
            # The limit passes the reading click by click: on a loaded machine it may stand
            # at the reading while the reading moves, and each crossing is an event (there
            # is no delay), so an alarm may end and begin again on the way.
            ended = wait_until(
                lambda: (lambda found: found if found[-1]["kind"] == "returning" else None)(
                    events(folder)), EVENT_TIMEOUT, "the alarm's end stored")
            self.assertEqual([(e["channel"], e["kind"], e["limit_name"]) for e in ended],
                             [(1, "leaving", "high"), (1, "returning", "high")] *
                             (len(ended) // 2))
            wait_until(lambda: OVER_ROW in window_pixels(station._display, window)[2],
                       EVENT_TIMEOUT, "the end's row drawn in green")
            keep = os.environ.get("CALVENOR_SCREENSHOTS")
            if keep:
                station._xdotool(["windowmove", "--sync", window, "0", "0"])
                os.makedirs(keep, exist_ok=True)
                subprocess.run(["import", "-window", window,
                                os.path.join(keep, "alarms-window.png")],
                               env=dict(os.environ, DISPLAY=station._display), check=True,
                               timeout=EVENT_TIMEOUT)
            self.assertEqual(station.exit(), 0)


if __name__ == "__main__":
    unittest.main()
