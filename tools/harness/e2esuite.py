"""The base class and shared helpers of the end-to-end suites.

Each suite module subclasses EndToEndTestCase once; its setUpClass gives every
class of the module the same Wine prefix (named after the module), the port of
a closed socket and, when the class names a sample database, the shared
PostgreSQL server with that database:

    class BackupTestCase(e2esuite.EndToEndTestCase):
        sample_database = "quenlor"

    result = self.run_tool(["-suppress-messages", "1"])   # a RunResult
    self.assertRestores(archive, result.temp / "backup_x86" / "pg_restore.exe")

Paths in a suite are converted with self.wine.to_windows() and, back, with
self.wine.to_unix().
"""

import datetime
import itertools
import json
import os
import re
import subprocess
import sys
import time
import unittest
import zoneinfo
from pathlib import Path

import pgserver
import winharness
# The catalogue of the build's PostgreSQL release.
from winharness import CATALOGUE_PATH, EXE

CATALOGUE = json.loads(CATALOGUE_PATH.read_text(encoding="utf-8"))
EXE_NAME = "pellowin-backup.exe"
# The zone of the tool's runs unless a test picks one: the tests compute the
# dates in archive names in the same zone as the program.
DEFAULT_ZONE = "UTC"

_run_numbers = itertools.count(1)


def local_date(zone=DEFAULT_ZONE):
    return datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date()


def archive_name(date, backup_name="quenlor"):
    """The dated archive name that a run on `date` gives a backup name."""
    return f"{backup_name}_{date:%Y_%m_%d}.backup"


# A partial file's name ends in this and 8 lower-case hexadecimal digits of a random token.
PARTIAL_MARKER = ".b~"
PARTIAL_MARKER_LENGTH = len(PARTIAL_MARKER) + 8


def partial_name(target_name, token):
    """The name of the partial file with the token `token` (8 hex digits) for a target named `target_name`: as
    many characters as the target's, its last 11 replaced by ".b~" and the token; a name of 11 characters or
    fewer gives ".b~" and the token alone."""
    return target_name[:max(0, len(target_name) - PARTIAL_MARKER_LENGTH)] + PARTIAL_MARKER + token


def earlier_partial_name(target_name, pid):
    """The name an earlier version gave the partial file of process `pid`: as many characters as the target's,
    its last ones replaced by "~" and the process id; a name too short for that is "~" and the last digits
    of the process id that fit."""
    digits = str(pid)
    if len(target_name) > len(digits):
        return target_name[:len(target_name) - len(digits) - 1] + "~" + digits
    return "~" + digits[len(digits) - len(target_name) + 1:]


# The token in an echoed pg_dump command line, which ends with the partial file's name.
ECHOED_TOKEN = re.compile(r"\.b~([0-9a-f]{8})\]$")


def is_partial_name(name):
    """True for names of the partial files' form (a name ending in ".b~" and 8 lower-case hex digits)."""
    return re.search(r"\.b~[0-9a-f]{8}$", name) is not None


def quoted(text):
    """The %q form of a text, for the texts the suites use: printable characters, and control
    characters (with the letter escapes for tab, line feed and the like)."""
    letters = {"\a": "\\a", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\v": "\\v"}
    out = []
    for c in text:
        if c in '\\"':
            out.append("\\" + c)
        elif c in letters:
            out.append(letters[c])
        elif ord(c) < 0x20:
            out.append(f"\\x{ord(c):02x}")
        elif c.isprintable():
            out.append(c)
        else:
            raise ValueError(f"quoted() does not cover {c!r}")
    return '"' + "".join(out) + '"'


# The run log every run keeps in its backup folder, and the older one beside it.
RUN_LOGS = frozenset({"pellowin-backup.log", "pellowin-backup.log.1"})


def backup_entries(folder):
    """The names in a backup folder, sorted, without the run logs."""
    return sorted(name for name in os.listdir(folder) if name not in RUN_LOGS)


def set_age(path, seconds):
    """Sets a file's access and modification time to `seconds` ago."""
    then = time.time() - seconds
    os.utime(path, (then, then))


# Wine's +process trace of a process start, with the program and the command line in its escaped form.
_PROCESS_START = re.compile(r'^[0-9a-f]+:trace:process:CreateProcessInternalW app L"((?:[^"\\]|\\.)*)" '
                            r'cmdline L"((?:[^"\\]|\\.)*)"')


def _wine_unescaped(text):
    """A string as Wine's trace shows it (backslash escapes) turned back into its text."""
    return re.sub(r"\\(.)", r"\1", text)


def split_process_trace(stderr):
    """Wine's standard error under the +process trace split into (the program's own standard error, the
    processes started in order as (program, command line))."""
    own, started = [], []
    for line in stderr.decode("utf-8", errors="replace").splitlines(keepends=True):
        if ":trace:process:" not in line:
            own.append(line)
            continue
        start = _PROCESS_START.match(line)
        if start:
            started.append((_wine_unescaped(start.group(1)), _wine_unescaped(start.group(2))))
    return "".join(own).encode("utf-8"), started


def output_lines(output):
    """A program's output split at line breaks; the last element is what follows the last one."""
    return output.decode("utf-8", errors="replace").split("\n")


class EndToEndTestCase(unittest.TestCase):
    # False for classes that run only other Windows programs.
    needs_exe = True
    # A database (re)created from the sample on the shared server, or None for no server.
    sample_database = None
    # The program run_tool starts unless a test gives another.
    tool_exe = EXE

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if cls.needs_exe:
            if EXE is None:
                raise unittest.SkipTest("PELLOWIN_EXE is not set")
            if not EXE.is_file():
                raise AssertionError(f"PELLOWIN_EXE names {EXE}, which does not exist")
        cls.wine = winharness.Wine(Path(sys.modules[cls.__module__].__file__).stem.removeprefix("test_"))
        cls.wine.ensure_prefix()
        # Bound and released at once: nothing listens there, so a connection is refused straight away.
        cls.closed_port = pgserver.free_port()
        cls.server = None
        if cls.sample_database is not None:
            cls.server = pgserver.shared()
            cls.server.create_sample_database(cls.sample_database)
            cls.original = cls.server.table_digests(cls.sample_database)

    def server_env(self):
        """The libpq variables of a Windows client of the shared server."""
        return {"PGPORT": str(self.server.port), "PGPASSWORD": self.server.password}

    def run_tool(self, args=(), *, exe=None, cmdline=None, env=None, unset=(), cwd=None, temp=None,
                 zone=DEFAULT_ZONE, timeout=300):
        """Runs the tool and returns its RunResult, with .temp and .dates filled in.

        The child gets TEMP=temp, by default a fresh folder of its own (unless
        "TEMP" is in unset), and the libpq variables of the shared server, or
        the closed port when the class has none; env adds to or overrides them.
        The run is in time zone `zone`. Other arguments as for Wine.run;
        exe is tool_exe unless given.
        """
        child_env = self.server_env() if self.server is not None else {"PGPORT": str(self.closed_port)}
        child_env["PGCONNECT_TIMEOUT"] = "20"
        if "TEMP" in unset:
            temp = None
        else:
            if temp is None:
                temp = self.wine.scratch(f"temp_{self._testMethodName}_{next(_run_numbers)}")
            child_env["TEMP"] = self.wine.to_windows(temp)
        child_env.update(env or {})
        for name in unset:
            child_env.pop(name, None)
        self.wine.unix_env["TZ"] = zone
        before = local_date(zone)
        result = self.wine.run(exe or self.tool_exe, args, cmdline=cmdline, env=child_env, unset=unset, cwd=cwd, timeout=timeout)
        return winharness.RunResult(result.code, result.stdout, result.stderr, temp=temp,
                                    dates=frozenset({before, local_date(zone)}))

    def run_tool_traced(self, args=(), **kwargs):
        """run_tool with Wine tracing the processes it starts. Returns the RunResult, whose stderr is the
        tool's own, and [(program, command line)] of the Windows processes started, in order."""
        self.wine.unix_env["PELLOWIN_WINEDEBUG"] = "-all,+process"
        try:
            result = self.run_tool(args, **kwargs)
        finally:
            del self.wine.unix_env["PELLOWIN_WINEDEBUG"]
        stderr, started = split_process_trace(result.stderr)
        return winharness.RunResult(result.code, result.stdout, stderr, temp=result.temp,
                                    dates=result.dates), started

    def assertVerifiedBy(self, started, pg_restore, partial):
        """The processes a run started include exactly one pg_restore, the Windows path `pg_restore`,
        which read the whole partial file `partial` (a Windows path) after pg_dump: -f NUL -- partial."""
        restores = [i for i, (program, _) in enumerate(started) if program.lower().endswith("\\pg_restore.exe")]
        self.assertEqual(1, len(restores), started)
        self.assertEqual((pg_restore, subprocess.list2cmdline([pg_restore, "-f", "NUL", "--", partial])),
                         started[restores[0]])
        dumps = [i for i, (program, _) in enumerate(started) if program.lower().endswith("\\pg_dump.exe")]
        self.assertEqual(1, len(dumps), started)
        self.assertLess(dumps[0], restores[0])

    def assertOneFailureLine(self, result, failure_prefix):
        """Exit status 1, nothing on stderr, result 0, and exactly one line starting with failure_prefix,
        which is returned (as text)."""
        self.assertEqual((1, b""), (result.code, result.stderr), result.stdout)
        self.assertTrue(result.stdout.endswith(b"\n0\n"), result.stdout)
        failures = [line for line in output_lines(result.stdout) if line.startswith(failure_prefix)]
        self.assertEqual(1, len(failures), result.stdout)
        return failures[0]

    def assertRestores(self, archive, pg_restore):
        """Restores the unix file `archive` with the Windows program pg_restore (a unix path) into a
        fresh database and compares it with the sample database: every table's rows and every
        sequence's value."""
        restored = self.sample_database + "_restored"
        self.server.dropdb(restored)
        self.server.createdb(restored)
        self.addCleanup(self.server.dropdb, restored)
        result = self.wine.run(pg_restore, ["-h127.0.0.1", "-Upostgres", "-d" + restored, "--exit-on-error",
                                            self.wine.to_windows(archive)], env=self.server_env(), timeout=300)
        self.assertEqual((0, b"", b""), tuple(result))
        # The comparison covers the sample's other schemas too.
        self.assertIn("pictures.images", self.original)
        self.assertIn("links.urls", self.original)
        self.assertEqual(self.original, self.server.table_digests(restored))
        self.assertEqual(self.server.sequence_values(self.sample_database), self.server.sequence_values(restored))
