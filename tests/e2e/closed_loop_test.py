"""The real station against the simulated board over a pseudo-terminal, headless, with
START pressed through the window: the closed loop, the record log against the frames the
board sent, recovery from each kind of damaged frame, the board closing the line, and a
restart on the same folder."""

import datetime
import unittest

from frame_rules import expected_records, numeric_value
from harness import (HEATER_OFF, HEATER_ON, START_BUTTON, STOP_BUTTON, OneRun,
                     stored_time, wait_until)

SET_POINT = 25.0
FRAMES = 300
SEED = "20240611"
RESTART_FRAMES = 5


def body_values(frame):
    """The value texts of a frame as the board wrote it: whatever follows its "N" (or the
    whole frame when it has none), cut at the separators."""
    text = frame.decode("latin-1")
    start = text.find("N")
    return text[start + 1:].split(",")[:-1]


def numbers(texts):
    return tuple(numeric_value(text) for text in texts)


# Each damaged frame F, and the records that must follow the record of frame F - 1.
def after_lost_start(frames, f):
    # The frame without its "N" is ignored whole, separators included.
    return [numbers(body_values(frames[f + 1]))]


def after_lost_separator(frames, f):
    # Two values merge; the frame completes on the next frame's first separator, so the
    # next frame's "N" and first value join the eighth value; the rest of that next frame
    # is ignored.
    run_on = body_values(frames[f] + frames[f + 1])[:8]
    return [numbers(run_on), numbers(body_values(frames[f + 2]))]


def after_extra_separator(frames, f):
    # An empty value (stored as 0); the frame completes one separator early.
    return [numbers(body_values(frames[f])[:8]), numbers(body_values(frames[f + 1]))]


def after_garbage(frames, f):
    # Noise between frames is ignored: the frame after it is logged as sent.
    return [numbers(body_values(frames[f])), numbers(body_values(frames[f + 1]))]


def after_long_value(frames, f):
    # A value past the receiver's bound abandons its frame; the next is logged normally.
    return [numbers(body_values(frames[f + 1]))]


FAULTS = [
    # (name, board option, frame, records expected after frame F - 1's)
    ("lost N", "lost-n@40", 40, after_lost_start),
    ("lost separator", "lost-sep:3@80", 80, after_lost_separator),
    ("lost last separator", "lost-sep:8@100", 100, after_lost_separator),
    ("extra separator", "extra-sep:5@120", 120, after_extra_separator),
    ("extra last separator", "extra-sep:8@140", 140, after_extra_separator),
    ("garbage between frames", "garbage:200@160", 160, after_garbage),
    ("over-long value", "long-value:2@200", 200, after_long_value),
]


class ClosedLoop(OneRun):
    """One run of the whole station, examined by the tests below."""

    @classmethod
    def _run(cls):
        h = cls.harness
        cls.folder = h.station_folder()
        options = ["--stream", "--frames", str(FRAMES), "--seed", SEED]
        for _, fault, _, _ in FAULTS:
            options += ["--fault", fault]
        board = h.board(*options)
        cls.device = board.device
        cls.started = datetime.datetime.now().astimezone()
        station = h.station(cls.folder, board.device)
        station.start()
        # The board closes the line once it has sent its frames.
        cls.report = board.wait_for_end(timeout=FRAMES)
        cls.frames = board.frames()
        cls.lost = station.wait_for_message(r"lost")
        reports = len(station.messages())
        # The station waits for the port to come back; STOP gives up, and START tries again.
        station.click(STOP_BUTTON)
        station.click(START_BUTTON)
        cls.open_failure = station.wait_for_message(r"Could not open", after=reports)
        cls.finished = datetime.datetime.now().astimezone()
        cls.records = cls.folder.records()
        cls.exit_status = station.exit()

        # A restart on the same folder, against a new board.
        second = h.board("--stream", "--frames", str(RESTART_FRAMES), "--seed", "7")
        restarted = h.station(cls.folder, second.device)
        restarted.start()
        second.wait_for_end()
        wait_until(lambda: cls.folder.count() >= len(cls.records) + RESTART_FRAMES,
                   60, "the restarted station's records")
        cls.second_frames = second.frames()
        cls.after_restart = cls.folder.records()
        cls.restart_exit_status = restarted.exit()

    def test_heaters_switch_both_ways_on_every_channel(self):
        for channel in range(8):
            with self.subTest(channel=channel):
                self.assertGreater(self.report.letters[HEATER_ON[channel]], 0)
                self.assertGreater(self.report.letters[HEATER_OFF[channel]], 0)

    def test_the_board_receives_only_heater_letters(self):
        self.assertEqual(self.report.other, 0)
        self.assertEqual(set(self.report.letters), set(HEATER_ON + HEATER_OFF))

    def test_every_channel_is_held_near_its_set_point(self):
        settled = [record.temps for record in self.records[-50:]]
        for channel in range(8):
            with self.subTest(channel=channel):
                readings = [temps[channel] for temps in settled]
                self.assertLess(max(abs(r - SET_POINT) for r in readings), 2.0, readings)
                self.assertGreater(max(r.temps[channel] for r in self.records), SET_POINT)

    def test_records_match_the_frames_sent(self):
        self.assertEqual(self.report.frames_sent, FRAMES)
        self.assertEqual(len(self.frames), FRAMES)
        expected = [temps for temps, _, _ in expected_records(self.frames)]
        stored = [record.temps for record in self.records]
        self.assertEqual(len(stored), len(expected))
        for index, (got, want) in enumerate(zip(stored, expected)):
            self.assertEqual(got, want, f"record {index + 1}")

    def test_records_are_numbered_and_stamped_in_order(self):
        self.assertEqual([r.sr_no for r in self.records],
                         [str(n) for n in range(1, len(self.records) + 1)])
        times = [stored_time(r.time_and_date) for r in self.records]
        self.assertEqual(times, sorted(times))
        slack = datetime.timedelta(seconds=2)
        self.assertGreaterEqual(times[0], self.started - slack)
        self.assertLessEqual(times[-1], self.finished + slack)

    def test_each_damaged_frame_recovers(self):
        frames = [None] + self.frames  # frames counted from 1, as the board counts them
        stored = [record.temps for record in self.records]
        # Where each frame's record stands (readings near the set point repeat, so records
        # cannot be told apart by their values alone).
        started_by = [start for _, _, start in expected_records(self.frames)]
        for name, _, frame, expect in FAULTS:
            with self.subTest(fault=name):
                at = started_by.index(frame - 1) + 1
                self.assertEqual(stored[at - 1], numbers(body_values(frames[frame - 1])))
                following = expect(frames, frame)
                self.assertEqual(stored[at:at + len(following)], following)

    def test_the_line_closed_by_the_board_is_reported_and_the_port_closed(self):
        self.assertIn(self.device, self.lost)
        # After STOP, START answers again, and opening the vanished device fails.
        self.assertIn(self.device, self.open_failure)
        self.assertIn("serial port 1", self.open_failure)
        self.assertEqual(self.exit_status, 0)

    def test_a_restart_reloads_the_records(self):
        count = len(self.records)
        self.assertEqual(self.after_restart[:count], self.records)
        added = self.after_restart[count:]
        self.assertEqual([r.sr_no for r in added],
                         [str(n) for n in range(count + 1, count + RESTART_FRAMES + 1)])
        self.assertEqual([r.temps for r in added],
                         [temps for temps, _, _ in expected_records(self.second_frames)])
        self.assertEqual(self.restart_exit_status, 0)


if __name__ == "__main__":
    unittest.main()
