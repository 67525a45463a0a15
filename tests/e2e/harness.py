"""Drives the real station program headless, for the end-to-end and fault tests.

A Harness owns everything a test starts: a virtual display (Xvfb on a free display
number), a fresh folder holding a copy of the station (so its record file brel.mdb is
created there), the station itself, the simulated board or a line of the test's own,
and any helper process. Leaving the Harness ends every process it started with SIGKILL
(the whole process group) and removes the folder, on every path out of a test; when a
test fails, the tails of the programs' output are printed first.

The programs come from the build tree: CALVENOR_STATION and CALVENOR_BOARD name them.
"""

import collections
import contextlib
import datetime
import os
import re
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import tty

STATION = os.environ.get("CALVENOR_STATION", "")
BOARD = os.environ.get("CALVENOR_BOARD", "")

# Waits are generous deadlines, never measurements: a slow machine only takes longer.
STARTUP_TIMEOUT = 60
EVENT_TIMEOUT = 60

# Client coordinates of the Control panel's buttons (panel at (320, 432); buttons 97 x 25
# at x 32 and y 64, 104, 136, 176 inside it): their centres.
START_BUTTON = (400, 508)
STOP_BUTTON = (400, 548)
EXIT_BUTTON = (400, 580)
# The port selector (17 x 25 at (112, 24) in the panel): its lower arrow adds one.
PORT_SELECTOR_UP_ONE = (440, 476)

FIELDS = '"Sr No", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, Temp8'


def _interrupt(signum, frame):
    # CTest's deadline or a stopped run: unwind like Ctrl-C, so that every Harness still
    # ends its processes and removes its folder.
    raise KeyboardInterrupt(f"signal {signum}")


signal.signal(signal.SIGTERM, _interrupt)


def wait_until(condition, timeout, what):
    """Polls condition until it returns a true value, which is returned; fails with what
    was awaited once the deadline has passed."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise AssertionError(f"waited {timeout} s for {what}")
        time.sleep(0.1)


class Harness:
    """The owner of one test's processes and folders; use it as a context manager."""

    def __init__(self):
        self._stack = contextlib.ExitStack()
        self._processes = []
        self._logs = []
        self._display = None
        self._names = 0
        self.root = tempfile.mkdtemp(prefix="calvenor-e2e-")

    def __enter__(self):
        return self

    def __exit__(self, kind, failure, trace):
        if failure is not None:
            self._print_logs()
        self._stack.close()
        for process in reversed(self._processes):
            end_process(process)
        shutil.rmtree(self.root, ignore_errors=True)
        return False

    def spawn(self, arguments, log_name, **options):
        """Starts a program in a process group of its own, to be killed on the way out,
        with its standard error going to the file log_name in the harness folder."""
        options.setdefault("stdin", subprocess.DEVNULL)
        log = self.path(log_name)
        with open(log, "wb") as sink:
            process = subprocess.Popen(arguments, stderr=sink, start_new_session=True, **options)
        self._logs.append(log)
        self._processes.append(process)
        return process

    def path(self, name):
        return os.path.join(self.root, name)

    def unique_name(self, prefix, suffix):
        """A file name in the harness folder that no earlier call has given."""
        self._names += 1
        return f"{prefix}-{self._names}{suffix}"

    def later(self, callback, *arguments):
        """Runs callback when the harness is left, before the processes are ended."""
        self._stack.callback(callback, *arguments)

    def display(self):
        """The virtual display, started on first use."""
        if self._display is None:
            self._display = start_virtual_display(self)
        return self._display

    def station_folder(self, name="station"):
        """A new folder holding a copy of the station program."""
        folder = self.path(name)
        os.makedirs(folder)
        shutil.copy2(STATION, os.path.join(folder, "calvenor"))
        return StationFolder(folder)

    def board(self, *options):
        return SimulatedBoard(self, list(options))

    def line(self):
        line = PtyLine()
        self.later(line.close)
        return line

    def station(self, folder, device, **options):
        return Station(self, folder, device, **options)

    def _print_logs(self):
        for log in self._logs:
            try:
                with open(log, "rb") as source:
                    tail = source.read()[-4000:].decode("latin-1")
            except OSError:
                continue
            sys.stderr.write(f"--- {os.path.basename(log)} (last lines) ---\n{tail}\n")


def end_process(process):
    """Kills the whole process group of a process still running, and reaps it."""
    if process.poll() is None:
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(process.pid, signal.SIGKILL)
    with contextlib.suppress(subprocess.TimeoutExpired):
        process.wait(timeout=10)


def read_line_within(stream, timeout, what):
    """One line from a pipe, with a deadline."""
    ready, _, _ = select.select([stream], [], [], timeout)
    if not ready:
        raise AssertionError(f"no {what} within {timeout} s")
    return stream.readline()


def start_virtual_display(harness):
    # Xvfb picks a free display number itself and writes it once it is ready. Without
    # -noreset it would reset whenever its last client left, refusing a station started
    # right after another one ended.
    reader, writer = os.pipe()
    harness.spawn(
        ["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
         "-noreset"],
        log_name="xvfb.log", pass_fds=(writer,))
    os.close(writer)
    with os.fdopen(reader, "rb") as numbers:
        number = read_line_within(numbers, STARTUP_TIMEOUT, "display number from Xvfb")
    if not number.strip():
        raise AssertionError("Xvfb ended without a display")
    return ":" + number.decode().strip()


class StationFolder:
    """The folder of a station copy, with its record file."""

    def __init__(self, folder):
        self.folder = folder
        self.program = os.path.join(folder, "calvenor")
        self.store = os.path.join(folder, "brel.mdb")

    def _connect(self):
        # Read-only and through SQLite's own locking, so it can read beside the station.
        return sqlite3.connect(f"file:{self.store}?mode=ro", uri=True, timeout=30)

    def records(self):
        """Every record in the order the station stored them, as Record tuples."""
        if not os.path.exists(self.store):
            return []
        with contextlib.closing(self._connect()) as db:
            rows = db.execute(f"SELECT {FIELDS} FROM log ORDER BY rowid").fetchall()
        return [Record(row[0], row[1], tuple(row[2:])) for row in rows]

    def count(self):
        if not os.path.exists(self.store):
            return 0
        with contextlib.closing(self._connect()) as db:
            return db.execute("SELECT count(*) FROM log").fetchone()[0]

    def integrity(self):
        """PRAGMA integrity_check, opened as any other program would open the file."""
        with contextlib.closing(sqlite3.connect(self.store, timeout=30)) as db:
            return [row[0] for row in db.execute("PRAGMA integrity_check")]


Record = collections.namedtuple("Record", "sr_no time_and_date temps")


def stored_time(text):
    """A stored TimeAndDate as an aware datetime (local time when no offset is kept)."""
    moment = datetime.datetime.fromisoformat(text)
    return moment if moment.tzinfo else moment.astimezone()


class Station:
    """The station program running in its folder against one serial device (port 1)."""

    def __init__(self, harness, folder, device, more_ports=None, offscreen=False,
                 as_nobody=False, file_size_signal_ignored=False, command=None):
        """more_ports: devices for port numbers above 1, by number; offscreen: no window at
        all (for start-up failures); as_nobody: run as the user nobody;
        file_size_signal_ignored: a write past the file-size limit fails with EFBIG instead
        of killing the program, as a full disk would make it fail; command: the program
        and its arguments, when it runs under another program (a profiler)."""
        self.harness = harness
        self.folder = folder
        self.window = None
        env = dict(os.environ, CALVENOR_COM1=device)
        for number, path in (more_ports or {}).items():
            env[f"CALVENOR_COM{number}"] = path
        if offscreen:
            env["QT_QPA_PLATFORM"] = "offscreen"
        else:
            env["QT_QPA_PLATFORM"] = "xcb"
            env["DISPLAY"] = harness.display()
        command = list(command or [folder.program])
        if as_nobody:
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                       *command]
        if file_size_signal_ignored:
            # An ignored signal stays ignored across exec.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        self.log_name = harness.unique_name("station", ".log")
        self.process = harness.spawn(
            command, log_name=self.log_name, cwd=folder.folder, env=env,
            stdout=subprocess.DEVNULL, restore_signals=not file_size_signal_ignored)
        self._display = env.get("DISPLAY")

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def wait_for_window(self):
        """Waits until the window "Calvenor" is shown, and keeps its id for clicks."""
        deadline = time.monotonic() + STARTUP_TIMEOUT
        while self.window is None:
            if not self.alive():
                raise AssertionError(
                    f"the station ended with status {self.process.returncode} before its "
                    f"window appeared: {self.messages()}")
            if time.monotonic() >= deadline:
                raise AssertionError(f"no window \"Calvenor\" within {STARTUP_TIMEOUT} s")
            found = self._xdotool(["search", "--onlyvisible", "--name", "^Calvenor$"], check=False)
            if found:
                self.window = found.split()[0]
            else:
                time.sleep(0.2)
        return self.window

    def _xdotool(self, arguments, check=True):
        result = subprocess.run(
            ["xdotool", *arguments], env=dict(os.environ, DISPLAY=self._display),
            capture_output=True, text=True, timeout=EVENT_TIMEOUT)
        if check and result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(arguments)} failed: {result.stderr}")
        return result.stdout.strip()

    def click(self, position):
        """Clicks at a point of the window's client area (there is no window manager, so
        the window has no frame)."""
        x, y = position
        self._xdotool(["mousemove", "--window", self.window, str(x), str(y), "click", "1"])

    def start(self):
        """Opens the window and presses START."""
        self.wait_for_window()
        self.click(START_BUTTON)

    def messages(self):
        """What the station has reported on standard error, its "calvenor: " lines."""
        with open(self.harness.path(self.log_name), "rb") as log:
            lines = log.read().decode("utf-8", "replace").splitlines()
        return [line[len("calvenor: "):] for line in lines if line.startswith("calvenor: ")]

    def wait_for_message(self, pattern, after=0, timeout=EVENT_TIMEOUT):
        """The first report after the first `after` ones that matches the pattern."""
        def found():
            for message in self.messages()[after:]:
                if re.search(pattern, message):
                    return message
            if not self.alive():
                raise AssertionError(
                    f"the station ended with status {self.process.returncode} while waiting "
                    f"for a report matching {pattern!r}: {self.messages()}")
            return None
        return wait_until(found, timeout, f"a report matching {pattern!r}; got {self.messages()}")

    def wait_for_end(self, timeout=EVENT_TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the station did not end within {timeout} s") from None

    def exit(self):
        """Presses EXIT and waits for the program to end."""
        self.click(EXIT_BUTTON)
        return self.wait_for_end()

    def kill(self):
        os.kill(self.pid, signal.SIGKILL)
        self.process.wait(timeout=EVENT_TIMEOUT)

    def rss_kib(self):
        with open(f"/proc/{self.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS for the station")


BoardReport = collections.namedtuple("BoardReport", "frames_sent letters other")


class SimulatedBoard:
    """calvenor-board on a new pseudo-terminal, logging every frame it sends."""

    def __init__(self, harness, options):
        self.log = harness.path(harness.unique_name("frames", ".log"))
        self.process = harness.spawn(
            [BOARD, "--log", self.log, *options], log_name=harness.unique_name("board", ".log"),
            stdout=subprocess.PIPE)
        line = read_line_within(self.process.stdout, STARTUP_TIMEOUT, "device from the board")
        self.device = line.decode().strip()
        if not self.device:
            raise AssertionError("the board ended without naming its device")

    def frames(self):
        """The frames sent so far, each exactly as it went on the line."""
        with open(self.log, "rb") as log:
            return log.read().splitlines()

    def finish(self, timeout=EVENT_TIMEOUT):
        """Ends the board if it still runs and reads its closing counts."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.wait_for_end(timeout)

    def wait_for_end(self, timeout=EVENT_TIMEOUT):
        try:
            output, _ = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the board did not end within {timeout} s") from None
        if self.process.returncode != 0:
            raise AssertionError(f"the board ended with status {self.process.returncode}")
        text = output.decode()
        frames = re.search(r"^frames sent: (\d+)$", text, re.M)
        counts = re.search(r"^received: (.*)$", text, re.M)
        if not frames or not counts:
            raise AssertionError(f"the board printed no counts: {text!r}")
        tally = dict(item.split("=") for item in counts.group(1).split())
        other = int(tally.pop("other"))
        return BoardReport(int(frames.group(1)), {k: int(v) for k, v in tally.items()}, other)


class PtyLine:
    """The board's side of a pseudo-terminal, worked by the test itself: it sends what
    the test queues or what a source makes, paced or as fast as the line takes it, and
    counts every character the station sends. While the station's side is not open it
    sends nothing."""

    def __init__(self):
        master, slave = os.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        self.device = os.ttyname(slave)
        # Closed here, so that a hang-up on the master tells that the station's side is shut.
        os.close(slave)
        os.set_blocking(master, False)
        self._master = master
        self._lock = threading.Lock()
        self._pending = bytearray()
        self._source = None
        self._pace = None
        self._allowance = 0.0
        self._sent = 0
        self._letters = collections.Counter()
        self._closing = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def send(self, data):
        with self._lock:
            self._pending += data

    def feed(self, source, characters_per_second=None):
        """From now on, whenever the queue is empty, source() gives the next bytes to send.
        Without a pace they go as fast as the line takes them."""
        with self._lock:
            self._source = source
            self._pace = characters_per_second

    def sent(self):
        with self._lock:
            return self._sent

    def drained(self):
        with self._lock:
            return not self._pending and self._source is None

    def letters(self):
        """The count of each character received from the station so far."""
        with self._lock:
            return collections.Counter(self._letters)

    def station_present(self):
        return not select_hangup(self._master)

    def close(self):
        """Closes the board's side: the station's line is gone."""
        if self._closing.is_set():
            return
        self._closing.set()
        self._thread.join(timeout=EVENT_TIMEOUT)
        os.close(self._master)

    def _run(self):
        last = time.monotonic()
        while not self._closing.is_set():
            if select_hangup(self._master):
                # Nothing to read or write until the station opens its side again.
                time.sleep(0.02)
                last = time.monotonic()
                continue
            self._read()
            now = time.monotonic()
            with self._lock:
                if self._pace is not None:
                    self._allowance = min(self._allowance + (now - last) * self._pace, 64.0)
                last = now
                if not self._pending and self._source is not None:
                    self._pending += self._source()
                limit = len(self._pending) if self._pace is None else int(self._allowance)
                chunk = bytes(self._pending[:limit])
            written = self._write(chunk)
            with self._lock:
                del self._pending[:written]
                self._sent += written
                if self._pace is not None:
                    self._allowance -= written
            wanted = select.POLLIN | (select.POLLOUT if written < len(chunk) else 0)
            poller = select.poll()
            poller.register(self._master, wanted)
            poller.poll(5 if self._pending or self._source else 20)

    def _read(self):
        while True:
            try:
                data = os.read(self._master, 65536)
            except (BlockingIOError, OSError):
                return
            if not data:
                return
            with self._lock:
                self._letters.update(chr(byte) for byte in data)

    def _write(self, chunk):
        if not chunk:
            return 0
        try:
            return os.write(self._master, chunk)
        except (BlockingIOError, OSError):
            return 0


def select_hangup(descriptor):
    poller = select.poll()
    poller.register(descriptor, 0)
    return any(events & (select.POLLHUP | select.POLLERR) for _, events in poller.poll(0))


HEATER_ON = "acegikmo"   # channel 0 to 7
HEATER_OFF = "bdfhjlnp"


@contextlib.contextmanager
def exclusive_lock(harness, store):
    """Another program holding the record file locked: a sqlite3 shell inside
    BEGIN EXCLUSIVE, kept open until the block ends."""
    shell = harness.spawn(["sqlite3", store], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          log_name=harness.unique_name("sqlite3", ".log"))
    shell.stdin.write(b"BEGIN EXCLUSIVE;\nSELECT 'locked';\n")
    shell.stdin.flush()
    answer = read_line_within(shell.stdout, EVENT_TIMEOUT, "answer from the sqlite3 shell")
    if answer.strip() != b"locked":
        raise AssertionError(f"the sqlite3 shell could not lock the file: {answer!r}")
    try:
        yield
    finally:
        shell.stdin.close()
        shell.wait(timeout=EVENT_TIMEOUT)
        shell.stdout.close()
