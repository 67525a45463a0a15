"""Remote logging on the real program: the station under a virtual display against the
simulated board at line speed, publishing to a real mosquitto broker on this machine,
with mosquitto_sub as the consumer. Every record arrives with its stored values, in
order; the broker killed and started again mid-stream, and the station killed and
started again with the box ticked again, lose nothing; a wrong password, a broker that
cannot be reached and a certificate from another authority are each told once while
logging goes on; without settings the box unticks itself."""

import datetime
import os
import re
import time
import unittest

from broker import PASSWORD, USER, Broker, Subscriber, free_port, payload_time
from harness import EVENT_TIMEOUT, START_BUTTON, Harness, wait_until

# Check1 "Log Data to Remote Terminal": 161 x 17 at (16, 24) in Frame3 at (8, 496).
REMOTE_BOX = (104, 528)
REMOTE_MESSAGE = r"^Remote logging"


def write_settings(folder, text):
    path = os.path.join(folder.folder, "calvenor.ini")
    with open(path, "w") as settings:
        settings.write(text)
    os.chmod(path, 0o600)
    return path


def remote_section(url, extra=""):
    return f"[remote]\nurl = {url}\nstation = lab-1\n{extra}"


def first_arrivals(records):
    seen = set()
    first = []
    for record in records:
        if record["sr_no"] not in seen:
            seen.add(record["sr_no"])
            first.append(record)
    return first


def remote_messages(station):
    return [m for m in station.messages() if re.search(REMOTE_MESSAGE, m)]


class RemoteChecks:
    def assertArrivedAsStored(self, arrived, stored):
        """Each stored record arrived once at least, in order, with its stored values and a
        time of its own, later than the one before."""
        self.assertEqual([r["sr_no"] for r in arrived], [int(s.sr_no) for s in stored])
        for record, row in zip(arrived, stored):
            self.assertEqual(record["station"], "lab-1")
            self.assertEqual(record["time"], payload_time(row.time_and_date, row.time_ms))
            self.assertEqual(tuple(record["temps"]), row.temps)
        times = [datetime.datetime.fromisoformat(r["time"].replace("Z", "+00:00"))
                 for r in arrived]
        self.assertEqual(times, sorted(set(times)))

    def publishing_station(self, harness, seed):
        """A broker with a consumer, and a station on a streaming board that publishes to
        it: the box ticked before START, so that every record of the run is published."""
        broker = Broker(harness).start()
        subscriber = Subscriber(harness, broker)
        subscriber.wait_until_subscribed()
        board = harness.board("--stream", "--seed", str(seed))
        folder = harness.station_folder()
        write_settings(folder, remote_section(broker.url()))
        station = harness.station(folder, board.device)
        station.wait_for_window()
        station.click(REMOTE_BOX)
        station.click(START_BUTTON)
        return broker, subscriber, board, folder, station

    def wait_for_records(self, subscriber, count):
        wait_until(lambda: len(first_arrivals(subscriber.records())) >= count, EVENT_TIMEOUT,
                   f"{count} records at the consumer")


class RecordsReachTheBroker(RemoteChecks, unittest.TestCase):
    def test_every_record_arrives_with_its_stored_values(self):
        with Harness() as harness:
            broker, subscriber, board, folder, station = self.publishing_station(harness, 12)
            wait_until(lambda: folder.count() >= 150, EVENT_TIMEOUT, "150 records logged")
            board.finish()
            stored = folder.records()
            self.wait_for_records(subscriber, len(stored))
            received = subscriber.records()
            self.assertEqual(len(received), len(stored), "a record came twice without a failure")
            self.assertArrivedAsStored(received, stored)
            self.assertEqual(remote_messages(station), [])

            status = subscriber.messages("calvenor/lab-1/status")
            self.assertEqual(status[0][2], "online")
            states = subscriber.messages("calvenor/lab-1/state")
            self.assertTrue(states, "no state was published")
            station.exit()
            wait_until(lambda: subscriber.messages("calvenor/lab-1/status")[-1][2] == "offline",
                       EVENT_TIMEOUT, "the station to say it is offline")
            # The retained state and status wait for consumers that come later.
            late = Subscriber(harness, broker, client_id="late-reader")
            wait_until(lambda: len(late.messages()) >= 2, EVENT_TIMEOUT, "the retained messages")
            retained = {topic: (payload, kept) for _, topic, payload, kept in late.messages()}
            self.assertEqual(retained["calvenor/lab-1/status"], ("offline", True))
            self.assertTrue(retained["calvenor/lab-1/state"][1])
            self.assertNotIn("calvenor/lab-1/record", retained)


class NothingLostWhenKilled(RemoteChecks, unittest.TestCase):
    def test_broker_killed_and_station_killed(self):
        with Harness() as harness:
            broker, subscriber, board, folder, station = self.publishing_station(harness, 34)
            self.wait_for_records(subscriber, 60)

            # The broker goes away while records stream; they wait in the record file.
            broker.kill()
            at_kill = folder.count()
            wait_until(lambda: folder.count() >= at_kill + 60, EVENT_TIMEOUT,
                       "records logged while the broker is away")
            message = station.wait_for_message(r"^Remote logging: the (broker .* cannot be "
                                               r"reached|connection to the broker .* ended)")
            self.assertIn(broker.url(), message)
            broker.start()
            station.wait_for_message(r"^Remote logging to the broker .* works again: \d+ "
                                     r"records? (was|were) sent from the backlog")
            self.wait_for_records(subscriber, at_kill + 60)
            self.assertEqual(len(remote_messages(station)), 2, remote_messages(station))

            # The station is killed while it publishes; started again, its box is not
            # ticked until the operator ticks it.
            station.kill()
            logged_before_kill = folder.count()
            station = harness.station(folder, board.device)
            station.start()
            wait_until(lambda: folder.count() >= logged_before_kill + 30, EVENT_TIMEOUT,
                       "records logged with the box unticked")
            unticked_until = folder.count()
            station.click(REMOTE_BOX)
            wait_until(lambda: folder.count() >= unticked_until + 60, EVENT_TIMEOUT,
                       "records logged with the box ticked again")
            board.finish()

            stored = folder.records()
            # Published: what was logged before the kill, and what followed the tick
            # (the record logged as the box was clicked may fall on either side).
            wanted_before = stored[:logged_before_kill]
            def complete():
                arrived = first_arrivals(subscriber.records())
                return len(arrived) >= logged_before_kill and arrived[-1]["sr_no"] == int(
                    stored[-1].sr_no)
            wait_until(complete, EVENT_TIMEOUT, "every published record at the consumer")
            arrived = first_arrivals(subscriber.records())
            self.assertArrivedAsStored(arrived[:logged_before_kill], wanted_before)
            after = arrived[logged_before_kill:]
            start = next(i for i, row in enumerate(stored) if int(row.sr_no) == after[0]["sr_no"])
            self.assertIn(start, (unticked_until, unticked_until + 1),
                          "records logged with the box unticked were published")
            self.assertArrivedAsStored(after, stored[start:])


class FailuresAreToldOnce(unittest.TestCase):
    """Each failure once, naming the broker and the reason, never the password; logging
    and the window go on meanwhile."""

    def run_failing(self, make_broker, settings, reason):
        with Harness() as harness:
            broker = make_broker(harness)
            board = harness.board("--stream", "--seed", "56")
            folder = harness.station_folder()
            write_settings(folder, settings(broker))
            station = harness.station(folder, board.device)
            station.start()
            station.click(REMOTE_BOX)
            message = station.wait_for_message(REMOTE_MESSAGE)
            self.assertRegex(message, reason)
            at_message = folder.count()
            # Three more attempts (after 1, 2 and 4 s) fail unseen; records go on.
            time.sleep(8)
            self.assertEqual(remote_messages(station), [message])
            self.assertGreaterEqual(folder.count(), at_message + 100)
            with open(harness.path(station.log_name), errors="replace") as log:
                self.assertNotIn(PASSWORD, log.read())
            self.assertNotIn("not-the-password", message)
            station.exit()

    def test_wrong_password(self):
        self.run_failing(
            lambda harness: Broker(harness, passwords=True).start(),
            lambda broker: remote_section(broker.url(),
                                          f"username = {USER}\npassword = not-the-password\n"),
            r"^Remote logging: the broker mqtt://127\.0\.0\.1:\d+ did not accept the station's "
            r"user name and password: (bad user name or password|not authori[sz]ed)")

    def test_unreachable_broker(self):
        port = free_port()
        self.run_failing(
            lambda harness: None,
            lambda broker: remote_section(f"mqtt://127.0.0.1:{port}"),
            rf"^Remote logging: the broker mqtt://127\.0\.0\.1:{port} cannot be reached: "
            r"Connection refused")

    def test_certificate_of_another_authority(self):
        def settings(broker):
            return remote_section(broker.url("localhost"),
                                  f"ca_file = {broker.other_ca_file}\nusername = {USER}\n"
                                  f"password = \"{PASSWORD}\"\n")
        self.run_failing(
            lambda harness: Broker(harness, tls=True, passwords=True).start(),
            settings,
            r"^Remote logging: the broker mqtts://localhost:\d+ cannot be trusted: its "
            r"certificate could not be verified: .*Nothing was sent to it")


class NewsAtStartLeavesStartFree(unittest.TestCase):
    """A station that comes back after a power cut with records the broker has not taken
    sends them at start-up, before the operator has pressed anything: it says so on its
    status line, with no box that could take the operator's click on START."""

    def test_records_sent_at_start_up_and_start_pressed(self):
        with Harness() as harness:
            broker = Broker(harness).start()
            board = harness.board("--stream", "--seed", "90")
            folder = harness.station_folder()
            write_settings(folder, remote_section(broker.url(), "autostart = true\n"))
            station = harness.station(folder, board.device)
            station.start()
            wait_until(lambda: folder.count() >= 20, EVENT_TIMEOUT, "20 records logged")
            # The broker goes away, records wait for it, and the power fails.
            broker.kill()
            at_kill = folder.count()
            wait_until(lambda: folder.count() >= at_kill + 20, EVENT_TIMEOUT,
                       "records logged while the broker is away")
            station.kill()

            broker.start()
            station = harness.station(folder, board.device)
            station.wait_for_window()
            message = station.wait_for_message(
                r"^Remote logging to the broker .* works: \d+ records? (was|were) sent from "
                r"the backlog kept since it last worked")
            self.assertIn(broker.url(), message)
            windows = station._xdotool(["search", "--onlyvisible", "--name", "^Calvenor$"],
                                       check=False).split()
            self.assertEqual(windows, [station.window], "a box came up with the news")
            before = folder.count()
            station.click(START_BUTTON)
            wait_until(lambda: folder.count() >= before + 20, EVENT_TIMEOUT,
                       "records logged after START")
            station.exit()


class NoSettings(unittest.TestCase):
    def test_the_message_says_what_to_write_and_the_box_unticks(self):
        with Harness() as harness:
            board = harness.board("--stream", "--seed", "78")
            folder = harness.station_folder()
            station = harness.station(folder, board.device)
            station.start()
            station.click(REMOTE_BOX)
            message = station.wait_for_message(REMOTE_MESSAGE)
            self.assertIn(os.path.join(folder.folder, "calvenor.ini"), message)
            for key in ("[remote]", "url", "station", "username", "password", "ca_file"):
                self.assertIn(key, message)
            # The box unticked itself: the next click ticks it again, and is told again.
            station.click(REMOTE_BOX)
            wait_until(lambda: len(remote_messages(station)) == 2, EVENT_TIMEOUT,
                       "the message again")
            self.assertGreater(folder.count(), 0)
            station.exit()


if __name__ == "__main__":
    unittest.main()
