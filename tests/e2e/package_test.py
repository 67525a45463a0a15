"""The Debian package as a lab installs it: its contents and control fields, the menu entry,
its icons and the manual pages, lintian's verdict, and the installed programs, unpacked
into a root of their own, run as an ordinary user with a fresh home on a virtual display:
the station against the installed simulated board, twice.

CALVENOR_PACKAGE names the package; scripts/package.sh --check sets it."""

import configparser
import os
import re
import shutil
import stat
import struct
import subprocess
import unittest
import zlib

from frame_rules import expected_records
from harness import EVENT_TIMEOUT, Harness, OneRun, StationFolder, wait_until

PACKAGE = os.environ.get("CALVENOR_PACKAGE", "")
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def run(arguments, **options):
    return subprocess.run(arguments, capture_output=True, text=True, timeout=300, **options)


def control_field(name):
    return run(["dpkg-deb", "-f", PACKAGE, name]).stdout.strip()


def depended_on():
    """The names of the packages that Depends lists."""
    names = set()
    for alternatives in control_field("Depends").split(","):
        for choice in alternatives.split("|"):
            names.add(choice.split()[0].split(":")[0])
    return names


def owning_package(path):
    """The Debian package that installed a file of the system. Where /lib is /usr/lib,
    a package may list the file under either."""
    candidates = []
    for name in (path, os.path.realpath(path)):
        candidates += [name, name[len("/usr"):] if name.startswith("/usr/") else "/usr" + name]
    for candidate in candidates:
        result = run(["dpkg-query", "-S", candidate])
        if result.returncode == 0:
            return result.stdout.split(":")[0]
    raise AssertionError(f"no package holds {path}")


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as cmake:
        return re.search(r"project\(\w+ VERSION ([\d.]+)", cmake.read()).group(1)


def read_png(path):
    """(width, height, rows of RGBA pixels) of an 8-bit, non-interlaced RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is no PNG")
    position, compressed, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise AssertionError(f"{path}: a PNG kind this reader does not take")
    size = 4 if colour == 6 else 3
    raw, stride, rows, previous = zlib.decompress(compressed), width * size, [], bytes(width * size)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - size] if i >= size else 0
            up = previous[i]
            corner = previous[i - size] if i >= size else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                best = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                           (abs(guess - corner), 2, corner))[2]
                line[i] = (line[i] + best) & 0xFF
        previous = bytes(line)
        pixels = [tuple(line[x:x + size]) + ((255,) if size == 3 else ()) for x in
                  range(0, stride, size)]
        rows.append([(0, 0, 0, 0) if p[3] == 0 else p for p in pixels])
    return width, height, rows


@unittest.skipUnless(PACKAGE, "CALVENOR_PACKAGE names no package")
class Package(unittest.TestCase):
    """What the package holds and says about itself."""

    @classmethod
    def setUpClass(cls):
        cls.harness = Harness().__enter__()
        cls.root = cls.harness.path("root")
        subprocess.run(["dpkg-deb", "-x", PACKAGE, cls.root], check=True)
        listing = run(["dpkg-deb", "-c", PACKAGE]).stdout.splitlines()
        # "drwxr-xr-x root/root 0 2024-06-11 10:00 ./usr/bin/"
        cls.entries = [(fields[0], fields[1], fields[5].rstrip("/"))
                       for fields in (line.split(None, 5) for line in listing)]
        cls.paths = {path for _, _, path in cls.entries}

    @classmethod
    def tearDownClass(cls):
        cls.harness.__exit__(None, None, None)

    def installed(self, path):
        return os.path.join(self.root, path.lstrip("./"))

    def programs(self):
        return sorted(os.path.basename(p) for p in self.paths
                      if os.path.dirname(p) == "./usr/bin")

    def test_name_version_and_architecture(self):
        version = project_version()
        self.assertEqual(control_field("Package"), "calvenor")
        self.assertEqual(control_field("Version"), version)
        self.assertEqual(control_field("Architecture"), "amd64")
        self.assertEqual(os.path.basename(PACKAGE), f"calvenor_{version}_amd64.deb")
        self.assertTrue(control_field("Maintainer"))
        self.assertTrue(control_field("Description"))

    def test_the_programs_each_with_its_manual_page(self):
        self.assertLessEqual({"calvenor", "calvenor-board"}, set(self.programs()))
        pages = sorted(os.path.basename(p)[:-len(".1.gz")] for p in self.paths
                       if os.path.dirname(p) == "./usr/share/man/man1")
        self.assertEqual(pages, self.programs())
        for page in pages:
            with self.subTest(page=page):
                shown = run(["man", "--warnings", "-l",
                             self.installed(f"usr/share/man/man1/{page}.1.gz")],
                            env=dict(os.environ, MANWIDTH="80"))
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                self.assertIn(f"{page.upper()}(1)", shown.stdout.split("\n", 1)[0])

    def test_files_belong_to_root_with_the_usual_modes_and_only_under_usr(self):
        for mode, owner, path in self.entries:
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                self.assertTrue(path in (".", "./usr") or path.startswith("./usr/"))
                if mode.startswith("d"):
                    self.assertEqual(mode, "drwxr-xr-x")
                elif os.path.dirname(path) == "./usr/bin":
                    self.assertEqual(mode, "-rwxr-xr-x")
                else:
                    self.assertEqual(mode, "-rw-r--r--")
                self.assertNotIn(os.path.basename(path), ("brel.mdb", "calvenor.ini"))

    def test_readme_licence_and_changelog(self):
        doc = "./usr/share/doc/calvenor"
        self.assertLessEqual({f"{doc}/README.md", f"{doc}/copyright", f"{doc}/changelog.gz"},
                             self.paths)
        with open(self.installed(f"{doc}/copyright")) as copyright:
            self.assertIn("License: GPL-3+", copyright.read())

    def test_the_menu_entry_is_valid_and_starts_the_station(self):
        entry = self.installed("usr/share/applications/calvenor.desktop")
        checked = run(["desktop-file-validate", entry])
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(entry)
        fields = parser["Desktop Entry"]
        self.assertEqual(fields["Exec"], "calvenor")
        self.assertIn("calvenor", self.programs())
        self.assertLessEqual({"Science", "Electronics"}, set(fields["Categories"].split(";")))
        self.assertEqual(fields["Icon"], "calvenor")

    def test_the_icons_are_the_window_icon_at_32_and_a_clean_scale_of_it_at_256(self):
        icons = "usr/share/icons/hicolor/{0}x{0}/apps/calvenor.png"
        width, height, small = read_png(self.installed(icons.format(32)))
        self.assertEqual((width, height), (32, 32))
        width, height, large = read_png(self.installed(icons.format(256)))
        self.assertEqual((width, height), (256, 256))
        self.assertEqual(large, [[small[y // 8][x // 8] for x in range(256)] for y in range(256)])
        # The artwork itself, not a blank: a green board with more than a few colours.
        colours = {pixel for row in small for pixel in row}
        self.assertGreaterEqual(len(colours), 6)
        self.assertIn((0, 128, 0, 255), colours)

    def test_depends_names_every_library_font_and_plugin_the_station_loads(self):
        depends = depended_on()
        needed = set()
        for program in self.programs():
            dynamic = run(["objdump", "-p", self.installed(f"usr/bin/{program}")]).stdout
            needed.update(re.findall(r"^\s*NEEDED\s+(\S+)$", dynamic, re.M))
        self.assertIn("libQt6Widgets.so.6", needed)
        ldconfig = shutil.which("ldconfig", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        libraries = run([ldconfig, "-p"]).stdout
        for library in sorted(needed):
            with self.subTest(library=library):
                path = re.search(rf"^\s*{re.escape(library)} \(libc6,x86-64\) => (\S+)$",
                                 libraries, re.M)
                self.assertIsNotNone(path, f"{library} is not on this system")
                self.assertIn(owning_package(path.group(1)), depends)
        plugins = run(["dpkg-query", "-S", "*/qt6/plugins/platforms/libqxcb.so"])
        self.assertEqual(plugins.returncode, 0, "no package holds the xcb platform plugin")
        self.assertIn(plugins.stdout.split(":")[0], depends)
        for face in ("Liberation Sans", "Liberation Serif", "Liberation Mono", "Comic Neue"):
            with self.subTest(font=face):
                found = run(["fc-match", "-f", "%{family}\n%{file}", face]).stdout.split("\n")
                self.assertIn(face, found[0])
                self.assertIn(owning_package(found[1]), depends)

    def test_the_user_unit_runs_the_installed_station_without_a_window(self):
        unit = configparser.ConfigParser(interpolation=None)
        unit.read(self.installed("usr/lib/systemd/user/calvenor.service"))
        self.assertEqual(unit["Service"]["ExecStart"], "/usr/bin/calvenor --headless")
        self.assertIn("./usr/bin/calvenor", self.paths)
        self.assertEqual(unit["Service"]["Restart"], "on-failure")
        self.assertEqual(unit["Install"]["WantedBy"], "default.target")

    def test_lintian_finds_no_error(self):
        checked = run(["lintian", "--fail-on", "error", PACKAGE])
        errors = [line for line in checked.stdout.splitlines() if line.startswith("E: ")]
        self.assertEqual(errors, [])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


@unittest.skipUnless(PACKAGE, "CALVENOR_PACKAGE names no package")
class InstalledForAnOrdinaryUser(OneRun):
    """The unpacked package run as an ordinary user: the station keeps its record file in
    the user's data folder, logs the frames of the installed board, and reloads them at
    the next start."""

    FIRST = 20
    SECOND = 10

    @classmethod
    def _run(cls):
        h = cls.harness
        root = h.path("root")
        subprocess.run(["dpkg-deb", "-x", PACKAGE, root], check=True)
        # As installed: nobody writes to the programs' folders.
        for parent, folders, _ in os.walk(root):
            for name in folders:
                os.chmod(os.path.join(parent, name), 0o555)
        os.chmod(root, 0o555)
        cls.programs = os.path.join(root, "usr", "bin")
        cls.programs_before = sorted(os.listdir(cls.programs))
        cls.user = h.ordinary_user()
        cls.store = os.path.join(cls.user.data_folder, "brel.mdb")
        cls.station_files = StationFolder(cls.programs, cls.store)
        station = os.path.join(cls.programs, "calvenor")
        board = os.path.join(cls.programs, "calvenor-board")

        cls.where = cls.user.run([station, "--where"])
        cls.help = cls.user.run([station, "--help"])

        cls.first = cls._session(board, "1", cls.FIRST)
        cls.first_records = cls.station_files.records()
        cls.second = cls._session(board, "2", len(cls.first_records) + cls.SECOND)
        cls.all_records = cls.station_files.records()

    @classmethod
    def _session(cls, board_program, seed, records):
        """One start of the station against a new board, until the log holds the given
        number of records; then EXIT. Returns (frames sent, station reports, exit status)."""
        h = cls.harness
        board = h.board("--stream", "--seed", seed, program=board_program, user=cls.user)
        station = h.station(cls.station_files, board.device, user=cls.user)
        station.start()
        wait_until(lambda: cls.station_files.count() >= records, EVENT_TIMEOUT,
                   f"{records} records")
        status = station.exit()
        board.finish()
        return board.frames(), station.messages(), status

    def test_where_names_the_users_folders(self):
        self.assertEqual(self.where.returncode, 0, self.where.stderr)
        self.assertEqual(self.where.stdout.splitlines(), [
            f"record file: {self.store}",
            f"settings file: {os.path.join(self.user.config_folder, 'calvenor.ini')}",
            f"state file: {os.path.join(self.user.state_folder, 'calvenor.state')}",
        ])

    def test_help_lists_the_options(self):
        self.assertEqual(self.help.returncode, 0, self.help.stderr)
        for option in ("--where", "--help", "--version"):
            self.assertIn(option, self.help.stdout)

    def test_the_record_file_is_made_in_the_users_data_folder_for_the_user_alone(self):
        self.assertTrue(os.path.isfile(self.store))
        self.assertEqual(os.stat(self.store).st_uid, self.user.uid)
        folder = self.user.data_folder
        while folder != self.user.home:
            status = os.stat(folder)
            self.assertEqual((stat.S_IMODE(status.st_mode), status.st_uid), (0o700, self.user.uid),
                             folder)
            folder = os.path.dirname(folder)
        self.assertEqual(sorted(os.listdir(self.programs)), self.programs_before)

    def test_both_runs_ended_well_and_reported_nothing(self):
        for name, (_, messages, status) in (("first", self.first), ("second", self.second)):
            with self.subTest(run=name):
                self.assertEqual(status, 0)
                self.assertEqual(messages, [])

    def test_the_frames_of_the_installed_board_are_logged(self):
        expected = [numbers for numbers, _, _ in expected_records(self.first[0])]
        self.assertGreaterEqual(len(self.first_records), self.FIRST)
        self.assertEqual([r.temps for r in self.first_records],
                         expected[:len(self.first_records)])

    def test_the_next_start_reloads_the_records_and_numbers_on(self):
        count = len(self.first_records)
        self.assertEqual(self.all_records[:count], self.first_records)
        added = self.all_records[count:]
        self.assertGreaterEqual(len(added), self.SECOND)
        self.assertEqual([r.sr_no for r in self.all_records],
                         [str(n) for n in range(1, len(self.all_records) + 1)])
        expected = [numbers for numbers, _, _ in expected_records(self.second[0])]
        self.assertEqual([r.temps for r in added], expected[:len(added)])


if __name__ == "__main__":
    unittest.main()
