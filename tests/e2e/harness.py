"""Drives the real station program headless, for the end-to-end and fault tests.

A Harness owns everything a test starts: a virtual display (Xvfb on a free display
number), a fresh folder holding a copy of the station (so its record file brel.mdb is
created there), the station itself, the simulated board or a line of the test's own,
and any helper process. Leaving the Harness ends every process it started with SIGKILL
(the whole process group) and removes the folder, on every path out of a test; when a
test fails, the tails of the programs' output are printed first.

The programs come from the build tree: CALVENOR_STATION and CALVENOR_BOARD name them.
Every program runs with a home folder of the harness's own, so that nothing in the home
of the user running the tests (a record file in ~/.local/share/calvenor, say) reaches it.
An OrdinaryUser runs programs without root's rights.
"""

import collections
import contextlib
import datetime
import errno
import os
import pwd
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
import unittest
import urllib.parse

STATION = os.environ.get("CALVENOR_STATION", "")
BOARD = os.environ.get("CALVENOR_BOARD", "")
LOG_TOOL = os.environ.get("CALVENOR_LOG", "")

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
# "Show Excel Demo" (113 x 17 at (16, 72) in the Logging Control panel at (8, 496)): a
# point on its text.
SHOW_EXCEL_DEMO = (8 + 16 + 50, 496 + 72 + 8)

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
        self._after_processes = []
        self._home = None
        self.root = tempfile.mkdtemp(prefix="calvenor-e2e-")

    def __enter__(self):
        return self

    def __exit__(self, kind, failure, trace):
        if failure is not None:
            self._print_logs()
        self._stack.close()
        for process in reversed(self._processes):
            end_process(process)
        for callback, arguments in reversed(self._after_processes):
            callback(*arguments)
        make_removable(self.root)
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

    def after_processes(self, callback, *arguments):
        """Runs callback when the harness is left, once its processes have ended."""
        self._after_processes.append((callback, arguments))

    def display(self):
        """The virtual display, started on first use."""
        if self._display is None:
            self._display = start_virtual_display(self)
        return self._display

    def station_folder(self, name="station", program=None):
        """A new folder holding a copy of the station program: the one built here unless
        program names another."""
        folder = self.path(name)
        os.makedirs(folder)
        shutil.copy2(program or STATION, os.path.join(folder, "calvenor"))
        return StationFolder(folder)

    def home(self):
        """The home folder of the programs run as the user running the tests."""
        if self._home is None:
            self._home = self.path("home")
            os.makedirs(self._home)
        return self._home

    def ordinary_user(self):
        """A new OrdinaryUser with a fresh home folder."""
        return OrdinaryUser(self)

    def open_to_other_users(self):
        """Lets other users reach what the harness folder holds (its own mode is 0700)."""
        os.chmod(self.root, 0o755)

    def board(self, *options, program=None, user=None):
        """calvenor-board with these options: the one built here unless program names
        another, run as the user running the tests unless user is an OrdinaryUser."""
        return SimulatedBoard(self, list(options), program or BOARD, user)

    def line(self):
        line = PtyLine(os.path.join(self.root, self.unique_name("line", ".tty")))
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


class OneRun(unittest.TestCase):
    """One run set up for the whole class and examined by each of its tests: _run() does
    it on cls.harness, which is cleaned up after the last test, or at once if _run() fails."""

    @classmethod
    def setUpClass(cls):
        cls.harness = Harness().__enter__()
        try:
            cls._run()
        except BaseException as failure:
            cls.harness.__exit__(type(failure), failure, failure.__traceback__)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.harness.__exit__(None, None, None)

    @classmethod
    def _run(cls):
        raise NotImplementedError


def make_removable(folder):
    """Gives back write rights that a test took from folders of its own, so that they can
    be removed (root needs none)."""
    if os.geteuid() == 0:
        return
    for parent, folders, _ in os.walk(folder):
        for name in folders:
            with contextlib.suppress(OSError):
                os.chmod(os.path.join(parent, name), 0o755)


class OrdinaryUser:
    """A user without root's rights, with a fresh home folder of its own: the user nobody
    when the tests run as root (the harness folder is then opened to other users), else
    the user running the tests. Its programs get a clean environment: the home folder,
    and no XDG folders, Qt plugin paths or fonts from the test run."""

    def __init__(self, harness):
        self.home = harness.path(harness.unique_name("home", ""))
        os.makedirs(self.home)
        if os.geteuid() == 0:
            entry = pwd.getpwnam("nobody")
            harness.open_to_other_users()
            os.chmod(self.home, 0o700)
            os.chown(self.home, entry.pw_uid, entry.pw_gid)
            self._prefix = ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}",
                            "--clear-groups"]
        else:
            entry = pwd.getpwuid(os.geteuid())
            self._prefix = []
        self.name = entry.pw_name
        self.uid = entry.pw_uid
        self.gid = entry.pw_gid
        self.data_folder = os.path.join(self.home, ".local", "share", "calvenor")
        self.config_folder = os.path.join(self.home, ".config", "calvenor")
        self.state_folder = os.path.join(self.home, ".local", "state", "calvenor")

    def command(self, arguments):
        """The command that runs arguments as this user."""
        return self._prefix + list(arguments)

    def environment(self, **more):
        environment = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "USER": self.name,
            "LOGNAME": self.name,
            "LANG": os.environ.get("LANG", "C.UTF-8"),
        }
        environment.update(more)
        return environment

    def folder(self, name):
        """A new folder in the user's home, the user's own."""
        path = os.path.join(self.home, name)
        os.makedirs(path)
        os.chown(path, self.uid, self.gid)
        return path

    def run(self, arguments, **more):
        """Runs a program as this user to its end; returns the CompletedProcess, with its
        output as text."""
        return subprocess.run(self.command(arguments), env=self.environment(**more),
                              cwd=self.home, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=EVENT_TIMEOUT)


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
    """The folder of a station copy, with its record file: next to the program unless
    store names another."""

    def __init__(self, folder, store=None):
        self.folder = folder
        self.program = os.path.join(folder, "calvenor")
        self.store = store or os.path.join(folder, "brel.mdb")

    def _connect(self):
        # Read-only and through SQLite's own locking, so it can read beside the station.
        return sqlite3.connect(f"file:{self.store}?mode=ro", uri=True, timeout=30)

    def records(self):
        """Every record in the order the station stored them, as Record tuples."""
        if not os.path.exists(self.store):
            return []
        with contextlib.closing(self._connect()) as db:
            columns = {row[0].lower() for row in
                       db.execute("SELECT name FROM pragma_table_info('log')")}
            time_ms = "TimeMs" if "timems" in columns else "NULL"
            rows = db.execute(f"SELECT {FIELDS}, {time_ms} FROM log ORDER BY rowid").fetchall()
        return [Record(row[0], row[1], tuple(row[2:10]), row[10]) for row in rows]

    def count(self):
        if not os.path.exists(self.store):
            return 0
        with contextlib.closing(self._connect()) as db:
            return db.execute("SELECT count(*) FROM log").fetchone()[0]

    def integrity(self):
        """PRAGMA integrity_check, opened as any other program would open the file."""
        with contextlib.closing(sqlite3.connect(self.store, timeout=30)) as db:
            return [row[0] for row in db.execute("PRAGMA integrity_check")]


# time_ms: the record's time to the millisecond (TimeMs), or None.
Record = collections.namedtuple("Record", "sr_no time_and_date temps time_ms",
                                defaults=(None,))


def stored_time(text):
    """A stored TimeAndDate as an aware datetime (local time when no offset is kept)."""
    moment = datetime.datetime.fromisoformat(text)
    return moment if moment.tzinfo else moment.astimezone()


class Station:
    """The station program running in its folder against one serial device (port 1)."""

    def __init__(self, harness, folder, device, more_ports=None, offscreen=False,
                 user=None, file_size_signal_ignored=False, command=None, environment=None,
                 headless=False):
        """more_ports: devices for port numbers above 1, by number; offscreen: no window at
        all (for start-up failures); headless: the station without a window
        (calvenor --headless), with no display at all; user: an OrdinaryUser to run it as;
        file_size_signal_ignored: a write past the file-size limit fails with EFBIG instead
        of killing the program, as a full disk would make it fail; command: the program
        and its arguments, when it runs under another program (a profiler); environment:
        variables to set for the station (a home folder, a PATH with programs of the test's
        own)."""
        self.harness = harness
        self.folder = folder
        self.window = None
        if user is None:
            env = {name: value for name, value in os.environ.items()
                   if name not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME")}
            env["HOME"] = harness.home()
        else:
            env = user.environment()
        env["CALVENOR_COM1"] = device
        env.update(environment or {})
        for number, path in (more_ports or {}).items():
            env[f"CALVENOR_COM{number}"] = path
        if headless:
            env.pop("QT_QPA_PLATFORM", None)
            env.pop("DISPLAY", None)
        elif offscreen:
            env["QT_QPA_PLATFORM"] = "offscreen"
        else:
            env["QT_QPA_PLATFORM"] = "xcb"
            env["DISPLAY"] = harness.display()
        command = list(command or ([folder.program, "--headless"] if headless
                                   else [folder.program]))
        if user is not None:
            command = user.command(command)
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
        """What the station has reported on standard error, its "calvenor: " lines (without
        the journal's priority that the station without a window puts in front)."""
        return [text for _, text in self.reports()]

    def reports(self):
        """The reports on standard error as (priority, text); the priority is None where
        the line carries none."""
        with open(self.harness.path(self.log_name), "rb") as log:
            lines = log.read().decode("utf-8", "replace").splitlines()
        found = (re.match(r"^(?:<([0-7])>)?calvenor: (.*)$", line) for line in lines)
        return [(int(m.group(1)) if m.group(1) else None, m.group(2)) for m in found if m]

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
    """calvenor-board on a new pseudo-terminal, logging every frame it sends. Run as an
    OrdinaryUser, the pseudo-terminal is that user's, as the station run as the same user
    needs it."""

    def __init__(self, harness, options, program, user=None):
        name = harness.unique_name("frames", ".log")
        folder = harness.root if user is None else user.home
        self.log = os.path.join(folder, name)
        if user is None:
            command, env = [program], None
        else:
            command, env = user.command([program]), user.environment()
        # The station reaches the board through a path of this test's own. Once the board
        # is gone, a station that reconnects finds nothing there, never the pseudo-terminal
        # of another test that was given the number this one freed.
        self.link = None
        if "--link" not in options and "--device" not in options:
            self.link = os.path.join(folder, harness.unique_name("board", ".tty"))
            options = ["--link", self.link, *options]
        self.process = harness.spawn(
            [*command, "--log", self.log, *options], log_name=harness.unique_name("board", ".log"),
            stdout=subprocess.PIPE, env=env)
        line = read_line_within(self.process.stdout, STARTUP_TIMEOUT, "device from the board")
        self.device = line.decode().strip()
        if not self.device:
            raise AssertionError("the board ended without naming its device")

    def kill(self):
        """Ends the board at once, as a crash would, and takes away its link, which it
        cannot remove itself then."""
        self.process.kill()
        self.process.wait(timeout=EVENT_TIMEOUT)
        if self.link:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(self.link)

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
    sends nothing.

    The station reaches it through link, a path of the test's own, removed when the line
    is closed: a station that opens the line again after that finds nothing there, never
    the pseudo-terminal of another test that was given the number this one freed."""

    def __init__(self, link):
        master, slave = os.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        os.symlink(os.ttyname(slave), link)
        self.device = link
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
        os.unlink(self.device)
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
    # The station may be appending when the shell asks: it waits for its turn, and stops
    # at an error instead of answering as if it held the lock.
    shell.stdin.write(b".timeout 10000\n.bail on\nBEGIN EXCLUSIVE;\nSELECT 'locked';\n")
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


# The Delete all Records button (97 x 25 at (32, 176) in the Control panel): its centre.
DELETE_ALL_BUTTON = (400, 620)

# The station's own schema of the record file, so that fixtures built here are taken as
# the station's without being counted again.
STORE_SCHEMA = [
    'CREATE TABLE log ("Sr No" TEXT, TimeAndDate DATETIME, Temp1 REAL, Temp2 REAL, '
    'Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, Temp7 REAL, Temp8 REAL)',
    "CREATE TABLE log_tally (records INTEGER NOT NULL)",
    "INSERT INTO log_tally (records) VALUES (0)",
    "CREATE TRIGGER log_tally_insert AFTER INSERT ON log "
    "BEGIN UPDATE log_tally SET records = records + 1; END",
    "CREATE TRIGGER log_tally_delete AFTER DELETE ON log "
    "BEGIN UPDATE log_tally SET records = records - 1; END",
]


def build_store(path, records, write_ahead=True):
    """A record file as the station leaves it after logging `records` frames (numbered
    from 1, in one transaction), in write-ahead mode unless told otherwise."""
    with contextlib.closing(sqlite3.connect(path)) as db:
        if write_ahead:
            db.execute("PRAGMA journal_mode = WAL")
        for statement in STORE_SCHEMA:
            db.execute(statement)
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            f"INSERT INTO log ({FIELDS}) SELECT CAST(i AS TEXT), '2026-12-22 10:33:01+01:00', "
            "20.5, 21.5, 22.5, 23.5, 24.5, 25.5, 26.5, 27.5 FROM n", (records,))
        db.commit()
        if write_ahead:
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)")


def station_folder_on(harness, root, name="station"):
    """A new folder under `root` (another file system, say) holding a copy of the station."""
    folder = os.path.join(root, name)
    os.makedirs(folder)
    shutil.copy2(STATION, os.path.join(folder, "calvenor"))
    return StationFolder(folder)


def find_window(station, pattern, timeout=EVENT_TIMEOUT):
    """The id of a visible window of the station's display whose name matches `pattern`."""
    def found():
        if not station.alive():
            raise AssertionError(f"the station ended while waiting for a window {pattern!r}: "
                                 f"{station.messages()}")
        ids = station._xdotool(["search", "--onlyvisible", "--name", pattern], check=False)
        return ids.split()[0] if ids else None
    return wait_until(found, timeout, f"a window named {pattern!r}")


def press_key(station, window, key):
    """Gives the window the keyboard focus (there is no window manager to do it) and
    presses the key there."""
    station._xdotool(["windowfocus", "--sync", window, "key", "--clearmodifiers", key])


class SmallFileSystem:
    """A tmpfs of `size` bytes mounted in the harness folder and unmounted when the harness
    is left, which the test fills and empties. Mounting needs root, which CI has; elsewhere
    the test is skipped."""

    def __init__(self, harness, name, size):
        self.path = harness.path(name)
        os.makedirs(self.path)
        self._fillers = []
        if os.geteuid() != 0:
            raise unittest.SkipTest("mounting a small file system needs root")
        result = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", self.path],
            capture_output=True, text=True)
        if result.returncode != 0:
            raise unittest.SkipTest(f"this machine cannot mount a tmpfs: {result.stderr.strip()}")
        # Unmounted after the processes that use it have ended.
        harness.after_processes(self._unmount)

    def _unmount(self):
        subprocess.run(["umount", "--lazy", self.path], capture_output=True)

    def free(self):
        status = os.statvfs(self.path)
        return status.f_bavail * status.f_frsize

    def fill(self, leave):
        """Takes all the free room but `leave` bytes."""
        self._write_filler(max(self.free() - leave, 0))

    def fill_up(self):
        """Takes every byte left."""
        self._write_filler(None)

    def empty(self):
        for filler in self._fillers:
            with contextlib.suppress(FileNotFoundError):
                os.remove(filler)
        self._fillers.clear()

    def _write_filler(self, size):
        filler = os.path.join(self.path, f"filler-{len(self._fillers) + 1}")
        self._fillers.append(filler)
        chunk = b"\0" * 4096
        with open(filler, "wb", buffering=0) as sink:
            written = 0
            while size is None or written < size:
                part = chunk if size is None else chunk[:min(4096, size - written)]
                try:
                    written += sink.write(part)
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
                    if size is None and len(part) > 1:
                        chunk = b"\0"
                        continue
                    break


def damage_leaf(store, place):
    """Overwrites the `place`th leaf page of table log (in the order of its records) with
    bytes no page can hold; returns the Sr No of the records just before and after it."""
    with contextlib.closing(sqlite3.connect(f"file:{store}?mode=ro", uri=True)) as db:
        page_size = db.execute("PRAGMA page_size").fetchone()[0]
        leaves = db.execute("SELECT pageno, ncell FROM dbstat WHERE name = 'log' AND "
                            "pagetype = 'leaf' ORDER BY path").fetchall()
    before = sum(cells for _, cells in leaves[:place])
    number, cells = leaves[place]
    with open(store, "r+b") as file:
        file.seek((number - 1) * page_size)
        file.write(b"\xff" * page_size)
    return str(before), str(before + cells + 1)


class DesktopHandler:
    """Stands in for the desktop's program for files: an xdg-open, first in the PATH given to
    the station, that only writes down each path it is asked to open. The station finds it
    as it finds the desktop's own (Qt runs xdg-open for a file)."""

    def __init__(self, harness):
        self.folder = harness.path(harness.unique_name("desktop", ""))
        os.makedirs(self.folder)
        self.record = os.path.join(self.folder, "opened.txt")
        script = os.path.join(self.folder, "xdg-open")
        with open(script, "w") as out:
            out.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.record}"\n')
        os.chmod(script, 0o755)

    def path_variable(self):
        return self.folder + os.pathsep + os.environ.get("PATH", "")

    def opened(self):
        """The paths asked to be opened so far (file URLs made paths)."""
        if not os.path.exists(self.record):
            return []
        with open(self.record) as lines:
            return [unquote_file_url(line.strip()) for line in lines if line.strip()]


def unquote_file_url(text):
    if text.startswith("file://"):
        return urllib.parse.unquote(urllib.parse.urlsplit(text).path)
    return text


def run_log_tool(*arguments, timeout=EVENT_TIMEOUT):
    """Runs calvenor-log and returns its CompletedProcess (text output)."""
    return subprocess.run([LOG_TOOL, *arguments], capture_output=True, text=True,
                          timeout=timeout)

