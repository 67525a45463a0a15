"""A real mosquitto broker and a consumer of what the stations publish, for the e2e tests
and the fleet benchmark.

Broker(harness, ...) writes a configuration into a folder of the harness: the stations'
listener on a free loopback port (with a password file made by mosquitto_passwd, and TLS
with a certificate authority made by openssl, when asked), and a plain listener for the
test's consumer. The broker runs under the harness, which kills it on the way out; a test
kills it, stops it and starts it again on the same ports itself.

Subscriber(harness, broker) runs mosquitto_sub on calvenor/# with QoS 1 and a persistent
session, and keeps every message with the moment it arrived."""

import datetime
import json
import os
import pwd
import socket
import subprocess
import threading
import time

from harness import STARTUP_TIMEOUT, stored_time, wait_until

USER = "station"
PASSWORD = "s3cret,pass;word"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts(port):
    with socket.socket() as probe:
        probe.settimeout(1)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def payload_time(time_and_date, time_ms):
    """A stored record's time in the payload's form: its TimeMs at the UTC offset of its
    TimeAndDate, ISO 8601 with milliseconds and the offset, "Z" for UTC."""
    stored = stored_time(time_and_date)
    epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    moment = (epoch + datetime.timedelta(milliseconds=time_ms)).astimezone(stored.tzinfo)
    text = moment.isoformat(timespec="milliseconds")
    return text[:-6] + "Z" if text.endswith("+00:00") else text


def run(arguments, folder):
    result = subprocess.run(arguments, cwd=folder, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(arguments)} failed: {result.stderr.decode()}")


class Broker:
    def __init__(self, harness, name="broker", tls=False, passwords=False, persistence=True):
        self.harness = harness
        self.folder = harness.path(harness.unique_name(name, ""))
        os.makedirs(self.folder)
        self.tls = tls
        self.port = free_port()
        self.reader_port = free_port()
        self.process = None
        if tls:
            self._make_authorities()
        lines = [
            # Run as root, mosquitto would become user mosquitto, who cannot write here.
            f"user {pwd.getpwuid(os.getuid()).pw_name}",
            "per_listener_settings true",
            f"log_dest file {self.folder}/broker.log",
            "log_type error", "log_type warning", "log_type notice",
            "connection_messages true",
            # Queued messages for the consumer in memory: a fleet's records for a
            # consumer that is away never hit the broker's own limits.
            "max_queued_messages 0",
        ]
        if persistence:
            lines += ["persistence true", f"persistence_location {self.folder}/",
                      "autosave_interval 1"]
        lines += ["", f"listener {self.port} localhost"]
        if passwords:
            run(["mosquitto_passwd", "-c", "-b", "passwords", USER, PASSWORD], self.folder)
            lines += ["allow_anonymous false", f"password_file {self.folder}/passwords"]
        else:
            lines += ["allow_anonymous true"]
        if tls:
            lines += [f"cafile {self.folder}/ca.crt", f"certfile {self.folder}/server.crt",
                      f"keyfile {self.folder}/server.key"]
        lines += ["", f"listener {self.reader_port} 127.0.0.1", "allow_anonymous true",
                  "max_inflight_messages 1000"]
        with open(os.path.join(self.folder, "mosquitto.conf"), "w") as config:
            config.write("\n".join(lines) + "\n")

    def _make_authorities(self):
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        for name in ("ca", "other-ca"):
            run(["openssl", "req", "-x509", *key, "-keyout", f"{name}.key", "-out",
                 f"{name}.crt", "-days", "2", "-subj", f"/CN=Calvenor test authority {name}"],
                self.folder)
        with open(os.path.join(self.folder, "server.ext"), "w") as extensions:
            extensions.write("subjectAltName = DNS:localhost\n")
        run(["openssl", "req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj",
             "/CN=localhost"], self.folder)
        run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey",
             "ca.key", "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile",
             "server.ext"], self.folder)

    @property
    def ca_file(self):
        return os.path.join(self.folder, "ca.crt")

    @property
    def other_ca_file(self):
        return os.path.join(self.folder, "other-ca.crt")

    def url(self, host="127.0.0.1"):
        return f"{'mqtts' if self.tls else 'mqtt'}://{host}:{self.port}"

    def start(self):
        self.process = self.harness.spawn(
            ["mosquitto", "-c", os.path.join(self.folder, "mosquitto.conf")],
            log_name=self.harness.unique_name("mosquitto", ".log"))
        wait_until(lambda: self.process.poll() is not None or
                   (accepts(self.port) and accepts(self.reader_port)),
                   STARTUP_TIMEOUT, "the broker to listen")
        if self.process.poll() is not None:
            raise AssertionError(f"mosquitto ended with status {self.process.returncode}")
        return self

    def kill(self):
        self.process.kill()
        self.process.wait(timeout=STARTUP_TIMEOUT)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=STARTUP_TIMEOUT)

    def log(self):
        with open(os.path.join(self.folder, "broker.log"), errors="replace") as log:
            return log.read()


class Subscriber:
    """mosquitto_sub on the broker's reader port; messages() are (arrival, topic, payload,
    retained) in the order they arrived."""

    def __init__(self, harness, broker, client_id="e2e-reader", topic="calvenor/#"):
        self.port = broker.reader_port
        self.process = harness.spawn(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.reader_port), "-t", topic,
             "-q", "1", "-c", "-i", client_id, "-F", "%U %r %t %p"],
            log_name=harness.unique_name("mosquitto_sub", ".log"), stdout=subprocess.PIPE)
        self._lock = threading.Lock()
        self._messages = []
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for line in self.process.stdout:
            parts = line.decode("utf-8", "replace").rstrip("\n").split(" ", 3)
            if len(parts) < 4:
                continue
            arrival, retained, topic, payload = parts
            with self._lock:
                self._messages.append((float(arrival), topic, payload, retained == "1"))

    def wait_until_subscribed(self):
        """Until a probe published on the subscription comes back."""
        def probe_arrived():
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.port), "-q", "1",
                            "-t", "calvenor/probe", "-m", "probe"], check=True, timeout=60)
            time.sleep(0.2)
            return any(m[1] == "calvenor/probe" for m in self.messages())
        wait_until(probe_arrived, STARTUP_TIMEOUT, "the subscriber to be subscribed")

    def messages(self, topic=None):
        with self._lock:
            found = list(self._messages)
        return [m for m in found if topic is None or m[1] == topic]

    def records(self, station="lab-1"):
        """The record payloads received, decoded, in the order they arrived."""
        return [json.loads(m[2]) for m in self.messages(f"calvenor/{station}/record")]
