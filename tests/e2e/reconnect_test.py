"""A lost serial port coming back by itself, on the real station against the simulated
board: the board vanishes in the middle of a frame, as an unplugged adapter does, and
returns behind the same path after a short and after a long absence; STOP while the
station waits for it; a hundred losses in a row with nothing left behind."""

import os
import re
import time
import unittest

from frame_rules import expected_records
from harness import EVENT_TIMEOUT, START_BUTTON, STOP_BUTTON, Harness, wait_until

LOST = r"^Serial port 1 \(.*\) was lost"
BACK = r"^Serial port 1 \((.*)\) is back after (\d+) s$"


def descriptors(pid, seconds=3.0):
    """The fewest descriptors the process held over a few seconds: a loss and return take
    about a second, so this is the count with the port closed, which a leak would raise."""
    fewest = None
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        count = len(os.listdir(f"/proc/{pid}/fd"))
        fewest = count if fewest is None else min(fewest, count)
        time.sleep(0.02)
    return fewest


class ReconnectChecks:
    def assertRecordsAreTheWholeFrames(self, folder, board):
        """Every record is one whole frame the board sent, in order, none left out: the
        half frames the board sent before vanishing are nowhere, and no record mixes the
        values of two frames."""
        records = folder.records()
        expected = [temps for temps, _, _ in expected_records(board.frames())]
        self.assertEqual([r.temps for r in records], expected)
        self.assertEqual([r.sr_no for r in records],
                         [str(n) for n in range(1, len(records) + 1)])

    def vanishAndReturn(self, away_seconds):
        with Harness() as harness:
            folder = harness.station_folder()
            link = harness.path("board")
            board = harness.board("--link", link, "--rate", "5", "--seed", "14",
                                  "--vanish", f"5@{away_seconds}")
            self.assertEqual(board.device, link)
            station = harness.station(folder, link)
            station.start()

            lost = station.wait_for_message(LOST)
            self.assertIn(link, lost)
            lost_at = time.monotonic()
            # While the station waits for the port START does nothing and says nothing.
            station.click(START_BUTTON)
            back = station.wait_for_message(BACK, timeout=away_seconds + EVENT_TIMEOUT)
            away = time.monotonic() - lost_at
            device, seconds = re.match(BACK, back).groups()
            self.assertEqual(device, link)
            self.assertGreaterEqual(int(seconds), int(away_seconds))
            self.assertLessEqual(int(seconds), away + 1)
            # Back within a second of the board in the first ten seconds, within five after.
            self.assertLessEqual(int(seconds), away_seconds + (2 if away_seconds < 9 else 6))

            wait_until(lambda: folder.count() >= 10, EVENT_TIMEOUT, "records after the return")
            self.assertEqual(station.messages(), [lost, back])
            # Ending the board is one more loss.
            report = board.finish()
            self.assertGreater(report.letters["a"] + report.letters["b"], 0)
            self.assertAlive(station)
            self.assertRecordsAreTheWholeFrames(folder, board)
            self.assertEqual(station.exit(), 0)

    def assertAlive(self, station):
        self.assertTrue(station.alive(), station.messages())


class BackAfterThreeSeconds(ReconnectChecks, unittest.TestCase):
    def test_records_resume_with_the_next_whole_frame(self):
        self.vanishAndReturn(3)


class BackAfterThirtySeconds(ReconnectChecks, unittest.TestCase):
    def test_records_resume_with_the_next_whole_frame(self):
        self.vanishAndReturn(30)


class StopWhileReconnecting(ReconnectChecks, unittest.TestCase):
    def test_stop_gives_up_and_start_opens_again(self):
        with Harness() as harness:
            folder = harness.station_folder()
            link = harness.path("board")
            board = harness.board("--link", link, "--rate", "5", "--seed", "15",
                                  "--vanish", "3@4")
            station = harness.station(folder, link)
            station.start()
            station.wait_for_message(LOST)
            station.click(STOP_BUTTON)
            # The board comes back, and the station leaves it alone.
            wait_until(lambda: os.path.islink(link), EVENT_TIMEOUT, "the board to come back")
            time.sleep(3)
            self.assertEqual(len(station.messages()), 1)
            count = folder.count()
            self.assertEqual(count, 3)

            # START is the operator's again: the port opens at once, with no news of a return.
            station.click(START_BUTTON)
            wait_until(lambda: folder.count() >= count + 3, EVENT_TIMEOUT, "records after START")
            self.assertEqual(len(station.messages()), 1)
            board.finish()
            self.assertRecordsAreTheWholeFrames(folder, board)
            self.assertEqual(station.exit(), 0)


class HundredLosses(ReconnectChecks, unittest.TestCase):
    CYCLES = 100
    WARM_UP = 10
    # Growth of resident memory allowed after the warm-up: any steady leak shows past it.
    RSS_GROWTH_KIB = 2 * 1024
    DESCRIPTOR_SLACK = 4

    def test_nothing_leaks(self):
        with Harness() as harness:
            folder = harness.station_folder()
            link = harness.path("board")
            # The board goes on vanishing past the cycles counted, so both counts of
            # descriptors are taken while the port comes and goes.
            board = harness.board("--link", link, "--rate", "20", "--seed", "16",
                                  "--vanish", f"2@0.2x{self.CYCLES + 20}")
            station = harness.station(folder, link)
            station.start()

            def returns():
                return sum(1 for m in station.messages() if re.match(BACK, m))

            wait_until(lambda: returns() >= self.WARM_UP, 10 * EVENT_TIMEOUT, "the warm-up")
            fds, rss = descriptors(station.pid), station.rss_kib()
            wait_until(lambda: returns() >= self.CYCLES, 20 * EVENT_TIMEOUT,
                       f"{self.CYCLES} returns")
            # One left behind by each loss would be ninety; a few come and go with the
            # record file's transactions.
            self.assertLessEqual(descriptors(station.pid) - fds, self.DESCRIPTOR_SLACK)
            self.assertLessEqual(station.rss_kib() - rss, self.RSS_GROWTH_KIB)
            messages = station.messages()
            losses = [m for m in messages if re.match(LOST, m)]
            backs = [m for m in messages if re.match(BACK, m)]
            # Each loss told once, each return once, nothing else.
            self.assertIn(len(losses) - len(backs), (0, 1))
            self.assertEqual(len(messages), len(losses) + len(backs))
            report = board.finish()
            self.assertGreater(report.frames_sent, 2 * self.CYCLES)
            self.assertRecordsAreTheWholeFrames(folder, board)
            self.assertEqual(station.exit(), 0)


if __name__ == "__main__":
    unittest.main()
