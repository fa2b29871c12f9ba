"""The base class and shared helpers of the end-to-end suites.

Each suite module subclasses EndToEndTestCase once; its setUpClass gives every
class of the module the same Wine prefix (named after the module), the port of
a closed socket and, when the class names a sample database, the shared
PostgreSQL server with that database. Each test gets a scratch folder of its
own with the folders the class names in it (a backup folder by default):

    class BackupTestCase(e2esuite.EndToEndTestCase):
        sample_database = "quenlor"

    result = self.run_backup("-suppress-messages", "1")   # a RunResult
    self.assertSucceeded(result)
    self.assertRestores(self.dated_archive(result), installed_pg_restore(result))

The suites speak of a run in the same few words: assertSucceeded,
assertOneFailureLine, assertNothingStarted (failed before pg_dump started),
assertNoStageRan (refused before the installation), assertHoldsThePayload,
assertRestores and dated_archive.

Paths in a suite are converted with self.wine.to_windows() and, back, with
self.wine.to_unix().
"""

import datetime
import itertools
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import zoneinfo
from pathlib import Path

import pgserver
import winetrace
import winharness
# The catalogue of the build's PostgreSQL release.
from winharness import CATALOGUE_PATH, EXE, PAYLOAD_DIR

CATALOGUE = json.loads(CATALOGUE_PATH.read_text(encoding="utf-8"))
EXE_NAME = "pellowin-backup.exe"
# The folder under TEMP that a run installs the client programs into, and the lock file it keeps there.
TOOL_FOLDER_NAME = "backup_x86"
LOCK_FILE_NAME = "pellowin-backup.lock"
# The line of a run that could not use the kept tool folder and installs into a folder of its own beside it.
TOOL_FOLDER_NOTICE = re.compile(r"^the tool folder (?P<tool>.+?) (?P<why>is not this account's own|cannot be used|"
                                r"cannot be emptied|cannot be written) \((?P<detail>.*)\); this run installs into "
                                r"(?P<own>.+\.[0-9a-f]{16}) and removes it at the end$")
# The three echo lines a run prints first unless its messages are suppressed.
ECHO_PREFIXES = ("host : ", "database : ", "Backup path : ")
# The zone of the tool's runs unless a test picks one: the tests compute the
# dates in archive names in the same zone as the program.
DEFAULT_ZONE = "UTC"

_run_numbers = itertools.count(1)
# The table digests of the shared server's sample databases, by their template.
_sample_digests = {}


def set_files(client_set=winharness.DEFAULT_SET):
    """The files of one client set an installation writes, sorted: the catalogue's, its optional ones
    only when the payload folder has them (only those are embedded)."""
    return sorted(entry["name"] for entry in client_set.catalogue["files"]
                  if not entry.get("optional", False) or (client_set.payload / entry["name"]).is_file())


def installed_files(sets=winharness.CLIENT_SETS):
    """{path inside the tool folder ("pg_restore.exe", "16/pg_dump.exe"): (payload file, modification
    time)} of everything an installation writes."""
    files = {}
    for client_set in sets:
        times = {entry["name"]: entry["modTime"] for entry in client_set.catalogue["files"]}
        for name in set_files(client_set):
            inside = f"{client_set.inside}/{name}" if client_set.inside else name
            files[inside] = (client_set.payload / name, times[name])
    return files


def installed_names(sets=winharness.CLIENT_SETS):
    """The entries an installation makes in the tool folder itself, sorted: the newest set's files
    and the folders of the older sets."""
    return sorted({inside.split("/")[0] for inside in installed_files(sets)})


# The first release whose pg_restore sets transaction_timeout, and whose servers know it.
TRANSACTION_TIMEOUT_SINCE = 17
TRANSACTION_TIMEOUT_ERROR = 'unrecognized configuration parameter "transaction_timeout"'


def server_major(server):
    """The major version a server runs, asked once."""
    if not hasattr(server, "_pellowin_major"):
        server._pellowin_major = int(server.psql("SHOW server_version_num").strip()) // 10000
    return server._pellowin_major


def installed(result, name=""):
    """The unix path of a file that a run installed in its TEMP's tool folder (e.g. "pg_restore.exe",
    "16/pg_dump.exe"), or of the folder itself."""
    return result.temp / TOOL_FOLDER_NAME / name


def installed_pg_restore(run):
    """The pg_restore.exe that restores every archive (the newest set's), in the tool folder a run installed:
    `run` is the run's RunResult or the unix TEMP folder it was given."""
    temp = run.temp if isinstance(run, winharness.RunResult) else Path(run)
    return temp / TOOL_FOLDER_NAME / "pg_restore.exe"


# The pg_dump.exe a run starts for the suites' server (PostgreSQL 15) and whenever the server cannot be
# asked (a closed port): the default set's, inside the tool folder ("16/pg_dump.exe").
DUMPED_BY = f"{winharness.DEFAULT_SET.inside}/pg_dump.exe"


def dumped_by(client_set=winharness.DEFAULT_SET):
    """The pg_dump.exe of a client set inside the tool folder, "16\\pg_dump.exe": the one a run starts for
    the suites' server (PostgreSQL 15) and whenever the server cannot be asked (a closed port)."""
    return (client_set.inside + "\\" if client_set.inside else "") + "pg_dump.exe"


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


# What a good run writes beside its archive (test_globals covers these files).
GLOBALS_SUFFIX = ".globals.sql"


def backup_entries(folder, *, globals_files=False):
    """The names in a backup folder, sorted, without the run logs, and without the globals files unless
    globals_files."""
    return sorted(name for name in os.listdir(folder)
                  if name not in RUN_LOGS and (globals_files or not name.endswith(GLOBALS_SUFFIX)))


def set_age(path, seconds):
    """Sets a file's access and modification time to `seconds` ago."""
    then = time.time() - seconds
    os.utime(path, (then, then))


def zlib_loads(trace, program):
    """How the process of `program` (its Windows path) loaded zlib1.dll, from Wine's loaddll channel: the
    Windows path, lower case, of each native copy, and "builtin" for each of Wine's own. Other processes
    of the run (the launcher) are left out."""
    loaded = [(thread, path.lower(), kind) for thread, path, kind in winetrace.loaded_dlls(trace)]
    processes = {thread for thread, path, _ in loaded if path == program.lower()}
    return [path if kind == "native" else kind for thread, path, kind in loaded
            if thread in processes and path.endswith("\\zlib1.dll")]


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
    # The folders made in each test's scratch folder, set as attributes of the same name.
    test_folders = ("backups",)
    # The database that run_backup names unless a test gives one (None: the sample database).
    backup_database = None
    # True in a suite whose classes ctest runs side by side (tests/CMakeLists.txt): each class then has a
    # Wine prefix of its own, and needs a sample database of its own.
    prefix_per_class = False
    # False for a class whose Wine server must end with its last program (Wine.keep_server).
    keep_wine_server = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if cls.needs_exe:
            if EXE is None:
                raise unittest.SkipTest("PELLOWIN_EXE is not set")
            if not EXE.is_file():
                raise AssertionError(f"PELLOWIN_EXE names {EXE}, which does not exist")
        prefix = Path(sys.modules[cls.__module__].__file__).stem.removeprefix("test_")
        cls.wine = winharness.Wine(f"{prefix}.{cls.__name__}" if cls.prefix_per_class else prefix)
        if cls.keep_wine_server:
            cls.wine.keep_server()
        else:
            cls.wine.ensure_prefix()
        # Bound and released at once: nothing listens there, so a connection is refused straight away.
        cls.closed_port = pgserver.free_port()
        cls.server = None
        if cls.sample_database is not None:
            cls.server = pgserver.shared()
            cls.server.create_sample_database(cls.sample_database)
            # Every sample database is a copy of one template: its digests are taken once.
            if pgserver.SAMPLE_TEMPLATE not in _sample_digests:
                _sample_digests[pgserver.SAMPLE_TEMPLATE] = cls.server.table_digests(cls.sample_database)
            cls.original = dict(_sample_digests[pgserver.SAMPLE_TEMPLATE])

    def setUp(self):
        super().setUp()
        self.scratch = self.wine.scratch(self._testMethodName)
        for name in self.test_folders:
            (self.scratch / name).mkdir()
            setattr(self, name, self.scratch / name)

    def server_env(self, server=None):
        """The libpq variables of a Windows client of `server` (the shared one unless given)."""
        server = server or self.server
        return {"PGPORT": str(server.port), "PGPASSWORD": server.password}

    def install_exe(self, folder):
        """A copy of the tool's executable in `folder`, whose path is returned: a run's default backup
        folder is the executable's own."""
        return winharness.copy_to_folder(EXE, folder.parent, folder.name)

    def backup_args(self, *extra, database=None, host="127.0.0.1", folder=None):
        """A backup's arguments: -hostname host (none when host is None), -database (the class's
        backup_database or sample database unless given; none when extra names one), -backup-path
        folder (the test's backups unless given; a unix path, or a Windows one given as it is), then
        extra."""
        if database is None:
            database = self.backup_database or self.sample_database
        host_args = [] if host is None else ["-hostname", host]
        database_args = [] if "-database" in extra else ["-database", database]
        folder = self.backups if folder is None else folder
        return [*host_args, *database_args, "-backup-path",
                folder if winharness.is_windows_path(folder) else self.wine.to_windows(folder), *extra]

    def run_backup(self, *extra, database=None, host="127.0.0.1", folder=None, **run):
        """Runs the tool with backup_args(...); `run` goes to run_tool."""
        return self.run_tool(self.backup_args(*extra, database=database, host=host, folder=folder), **run)

    def run_tool(self, args=(), *, exe=None, cmdline=None, env=None, unset=(), cwd=None, temp=None,
                 zone=DEFAULT_ZONE, timeout=300, terminal=False, debug=None):
        """Runs the tool and returns its RunResult, with .temp and .dates filled in.

        The child gets TEMP=temp, by default a fresh folder of its own (unless
        "TEMP" is in unset), and the libpq variables of the shared server, or
        the closed port when the class has none; env adds to or overrides them.
        The run is in time zone `zone`. Other arguments as for Wine.run
        (terminal: with a console; debug: Wine's debug channels); exe is
        tool_exe unless given.
        """
        child_env = self.server_env() if self.server is not None else {"PGPORT": str(self.closed_port)}
        child_env["PGCONNECT_TIMEOUT"] = "20"
        if "TEMP" in unset:
            temp = None
        else:
            if temp is None:
                temp = self.wine.scratch(f"temp_{self._testMethodName}_{next(_run_numbers)}")
                # The installed tool folder (34 MB) is the payload again: it goes once the test
                # has looked at it, so that a suite's scratch stays small.
                self.addCleanup(shutil.rmtree, temp / TOOL_FOLDER_NAME, ignore_errors=True)
            child_env["TEMP"] = self.wine.to_windows(temp)
        child_env.update(env or {})
        for name in unset:
            child_env.pop(name, None)
        before = local_date(zone)
        result = self.wine.run(exe or self.tool_exe, args, cmdline=cmdline, env=child_env, unset=unset, cwd=cwd,
                               timeout=timeout, terminal=terminal, debug=debug, zone=zone)
        return winharness.RunResult(result.code, result.stdout, result.stderr, temp=temp,
                                    dates=frozenset({before, local_date(zone)}))

    def assertSucceeded(self, result):
        """Exit status 0, nothing on standard error, and the result line 1 last; returns the lines."""
        self.assertEqual((0, b""), (result.code, result.stderr), result.stdout)
        lines = output_lines(result.stdout)
        self.assertEqual(["1", ""], lines[-2:], result.stdout)
        return lines

    def run_tool_traced(self, args=(), **kwargs):
        """run_tool with Wine tracing the processes it starts. Returns the RunResult, whose stderr is the
        tool's own, and [(program, command line)] of the Windows processes started, in order."""
        result = self.run_tool(args, debug="-all,+process", **kwargs)
        stderr, _ = winetrace.split(result.stderr)
        return winharness.RunResult(result.code, result.stdout, stderr, temp=result.temp,
                                    dates=result.dates), winetrace.started_processes(result.stderr)

    def run_installed_pg_restore(self, run, args, *, server=None, timeout=600):
        """Runs the pg_restore.exe a run installed (installed_pg_restore(run)) with `args`, as a client of
        `server` (the shared one, if the class has one); returns its RunResult."""
        server = server or self.server
        return self.wine.run(installed_pg_restore(run), args,
                             env=self.server_env(server) if server is not None else None, timeout=timeout)

    def assertVerifiedBy(self, started, pg_restore, partial, log):
        """The processes a run started include exactly one pg_restore, the Windows path `pg_restore`,
        reading its standard input (-f NUL), which the run fed the partial file `partial` (a Windows path)
        while pg_dump wrote it (the two start side by side, in either order); the run log (`log`, text) says
        that the final file agreed with what pg_restore read, so it was not read a second time."""
        restores = [i for i, (program, _) in enumerate(started) if program.lower().endswith("\\pg_restore.exe")]
        self.assertEqual(1, len(restores), started)
        self.assertEqual((pg_restore, subprocess.list2cmdline([pg_restore, "-f", "NUL"])), started[restores[0]])
        # pg_dumpall starts pg_dump -V to check that it is there.
        dumps = [i for i, (program, cmdline) in enumerate(started)
                 if program.lower().endswith("\\pg_dump.exe") and not cmdline.endswith(" -V")]
        self.assertEqual(1, len(dumps), started)
        self.assertIn(f"] read {partial} back while pg_dump wrote it; its final table of contents and data agree "
                      "with what pg_restore read\n", log)

    def assertOneFailureLine(self, result, failure_prefix):
        """Exit status 1, nothing on stderr, result 0, and exactly one line starting with failure_prefix,
        which is returned (as text)."""
        self.assertEqual((1, b""), (result.code, result.stderr), result.stdout)
        self.assertTrue(result.stdout.endswith(b"\n0\n"), result.stdout)
        failures = [line for line in output_lines(result.stdout) if line.startswith(failure_prefix)]
        self.assertEqual(1, len(failures), result.stdout)
        return failures[0]

    def assertNothingStarted(self, result, failure, *, whole=False, before=len(ECHO_PREFIXES), folder=None,
                             program=None):
        """A run that ended before pg_dump started: exit status 1, nothing on standard error, `before`
        lines (the echo lines; 4 when the pg_dump command line was echoed and then refused; 0 when
        nothing was echoed), one failure line, the result 0 and nothing else. The failure line is
        `failure` when whole, else it starts with `failure` and goes on with a reason. The backup
        folder `folder` (the test's backups), if it exists, holds nothing the run wrote but its log:
        only `program` (the class's tool_exe) when that lives there. The server's password is shown nowhere. Returns the line."""
        self.assertEqual((1, b""), (result.code, result.stderr), result.stdout)
        lines = output_lines(result.stdout)
        self.assertEqual(before + 3, len(lines), result.stdout)
        self.assertEqual(["0", ""], lines[before + 1:], result.stdout)
        for line, prefix in zip(lines[:min(before, len(ECHO_PREFIXES))], ECHO_PREFIXES):
            self.assertTrue(line.startswith(prefix), result.stdout)
        echoed_commands = [line for line in lines[:before + 1] if line.startswith("[")]
        if before > len(ECHO_PREFIXES):
            self.assertEqual([lines[3]], echoed_commands, "the echoed pg_dump command line")
            self.assertTrue(lines[3].endswith("]"), lines[3])
        else:
            self.assertEqual([], echoed_commands, "a pg_dump command line: pg_dump would have started")
        line = lines[before]
        if whole:
            self.assertEqual(failure, line)
        else:
            self.assertTrue(line.startswith(failure), result.stdout)
            self.assertTrue(line[len(failure):].strip(), "the failure line gives no reason")
        folder = self.backups if folder is None else folder
        program = Path(self.tool_exe if program is None else program)
        if folder.exists():
            self.assertEqual([program.name] if program.parent == folder else [], backup_entries(folder),
                             "the backup folder")
        if self.server is not None:
            self.assertNotIn(self.server.password.encode(), result.stdout)
        return line

    def assertNoStageRan(self, result):
        """The run's TEMP is as it was given, empty: the installation stage did not run."""
        self.assertEqual([], sorted(os.listdir(result.temp)), "the installation stage wrote into TEMP")

    def assertHoldsThePayload(self, folder, *, access_times=True, also=(), sets=winharness.CLIENT_SETS):
        """`folder` holds exactly the installed files (and the names `also`), the older sets in their
        folders, each a file of its own (no link) with the payload's bytes and the catalogue's
        modification time, and unless access_times is False (a program has run from the folder since)
        its access time too."""
        self.assertTrue(folder.is_dir(), f"{folder} is missing")
        files = installed_files(sets)
        self.assertEqual(sorted([*installed_names(sets), *also]), sorted(p.name for p in folder.iterdir()))
        for inside in {s.inside for s in sets if s.inside}:
            self.assertFalse((folder / inside).is_symlink(), folder / inside)
            self.assertEqual(sorted(n.split("/")[1] for n in files if n.startswith(inside + "/")),
                             sorted(p.name for p in (folder / inside).iterdir()), inside)
        # The times first: reading the files on this side moves their access time.
        stats = {name: os.lstat(folder / name) for name in files}
        for name, (payload, mod_time) in files.items():
            with self.subTest(file=name):
                path, stat = folder / name, stats[name]
                self.assertFalse(path.is_symlink(), path)
                self.assertTrue(path.is_file(), path)
                self.assertEqual(mod_time, stat.st_mtime, "modification time")
                if access_times:
                    self.assertEqual(mod_time, stat.st_atime, "access time")
                self.assertEqual(payload.stat().st_size, stat.st_size)
                self.assertTrue(payload.read_bytes() == path.read_bytes(), "content differs from the payload")

    def content_of(self, database, server=None):
        """What a restore is compared by: every table's rows and every sequence's value."""
        server = server or self.server
        return server.table_digests(database), server.sequence_values(database)

    def assertRestores(self, archive, pg_restore, *, source=None, content=None, server=None, into=None,
                       options=None, tolerated_error=None, reader_major=None):
        """Restores the unix file `archive` with the Windows program pg_restore (a unix path) and
        compares the result with the database `source` (the class's sample database) of `server`
        (the shared one), or with its `content` taken earlier (see content_of).

        By default the restore goes into a fresh database <source>_restored with -d and
        --exit-on-error; `into` names the database to compare instead (not created here) and
        `options` gives pg_restore's options before the archive's path instead (a restore as the
        README writes it). tolerated_error: the one error pg_restore may report (once per connection),
        restoring everything else (then without --exit-on-error).
        Every pg_restore the program installs is the newest set's (18), which sets transaction_timeout;
        a server before 17 does not know it, so there that one error is tolerated unless another is
        named. reader_major: the release of a pg_restore that is not the newest set's, which sets
        transaction_timeout only from 17 on."""
        server = server or self.server
        source = source or self.sample_database
        reader_major = reader_major or winharness.NEWEST_SET.major
        if (tolerated_error is None and server_major(server) < TRANSACTION_TIMEOUT_SINCE
                and reader_major >= TRANSACTION_TIMEOUT_SINCE):
            tolerated_error = TRANSACTION_TIMEOUT_ERROR
        if content is None:
            content = self.content_of(source, server)
        if self.sample_database is not None and source == self.sample_database:
            # The comparison covers the sample's other schemas too.
            self.assertIn("pictures.images", content[0])
            self.assertIn("links.urls", content[0])
        if into is None:
            into = source + "_restored"
            server.dropdb(into)
            server.createdb(into)
            self.addCleanup(server.dropdb, into)
        if options is None:
            options = ["-h127.0.0.1", "-Upostgres", "-d" + into] + ([] if tolerated_error else ["--exit-on-error"])
        result = self.wine.run(pg_restore, [*options, self.wine.to_windows(archive)], env=self.server_env(server),
                               timeout=600)
        if tolerated_error is None:
            self.assertEqual((0, b"", b""), tuple(result))
        else:
            err = result.stderr.decode("utf-8", errors="replace")
            self.assertEqual((1, b""), (result.code, result.stdout), err)
            # Once per connection: -C connects twice.
            errors = re.findall(r"^pg_restore: error: (.*)$", err, re.MULTILINE)
            self.assertTrue(errors and all(tolerated_error in e for e in errors), err)
            self.assertIn(f"errors ignored on restore: {len(errors)}", err)
        self.assertEqual(content, self.content_of(into, server))

    def dated_archive(self, result, backup_name=None, folder=None, *, alone=False):
        """The archive a run made: named after `backup_name` (the class's backup database or sample
        database) and one of the local dates the run spanned, in `folder` (the test's backups). Exactly
        one such file exists; with alone, the folder holds nothing else (but the program living
        there and the run logs)."""
        backup_name = backup_name or self.backup_database or self.sample_database
        folder = self.backups if folder is None else folder
        found = [folder / archive_name(d, backup_name) for d in result.dates
                 if (folder / archive_name(d, backup_name)).exists()]
        self.assertEqual(1, len(found), backup_entries(folder))
        if alone:
            program = Path(self.tool_exe)
            self.assertEqual(sorted([found[0].name] + ([program.name] if program.parent == folder else [])),
                             backup_entries(folder))
        self.assertEqual(b"PGDMP", found[0].read_bytes()[:5])
        return found[0]
