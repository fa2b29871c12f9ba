"""The run log beside the backups and the Application Event Log, end to end:
the real executable under Wine against a real server.

Runs are in Europe/Berlin, so that the offset in the log's times is read from
the time zone and not assumed. Wine keeps no Event Log: its ReportEventW
writes the event ID to the advapi debug channel and the insert strings to the
eventlog channel, which this suite turns on and reads from the run's stderr.
"""

import concurrent.futures
import contextlib
import datetime
import hashlib
import os
import re
import shutil
import subprocess
import time
import unittest
import zoneinfo

import e2esuite
import winharness
import pgserver
from e2esuite import archive_name, set_age
from winetrace import EVENT_CHANNELS, events

ZONE = "Europe/Berlin"
# The suite's own sample databases on the shared server.
DATABASE = "run_record"
OTHER_DATABASE = "run_record_b"
DAY = 24 * 3600
LOG = "pellowin-backup.log"
OLDER_LOG = "pellowin-backup.log.1"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Pellowin Backup"

LINE = re.compile(r"(\S+) \[(\d+)\] (.*)")
FIRST_LINE = re.compile(r"run started (\S+), process (\d+), account (\S+\\\S+), pellowin-backup "
                        r"(\d+\.\d+\.0\.0) with PostgreSQL (.+)")
# The run's choice of client set, noted before pg_dump's command line.
CHOICE_LINE = re.compile(r"server (\d+\.\d+|unknown): pg_dump (\d+\.\d+)")
VERIFIED_LINE = re.compile(r"verified with \[(.+)\\pg_restore\.exe -f NUL\] in \d+ ms")
READ_LINE = re.compile(r"read (.+) back while pg_dump wrote it; its final table of contents and data agree "
                       r"with what pg_restore read")
ARCHIVE_LINE = re.compile(r"archive (.+): (\d+) bytes, pg_dump took (\d+\.\d{3}) s, SHA-256 ([0-9a-f]{64})")
LAST_LINE = re.compile(r"run ended (\S+), result ([01]), exit status (\d+)")
FREE_SPACE_LINE = re.compile(r"the volume of the backup folder (.+) has (\d+) bytes free \(\d+\.\d MiB\)")
UNFINISHED_LINE = re.compile(r"the run of process (\d+) started at (\S+) did not finish; its last line was: (.*)")
# Lines of the log that standard output does not show.
LOG_ONLY = ("archive ", "globals ", "retention ", "server ", "cannot ask the server", "read ", "verified with ", "the volume of the backup folder ", "the run of process ")
INFORMATION, WARNING, ERROR = 4, 2, 1


class RunRecordTestCase(e2esuite.EndToEndTestCase):
    sample_database = DATABASE

    def setUp(self):
        super().setUp()
        self.tool_exe = self.install_exe(self.backups)

    def run_here(self, args=(), **kwargs):
        """A run into the backup folder, beside the program, of the suite's database unless args name another,
        with Wine's channels of the events it reports on."""
        return self.run_backup(*args, host=None, zone=ZONE, debug=EVENT_CHANNELS, **kwargs)

    def log_text(self, folder=None):
        return ((folder or self.backups) / LOG).read_bytes().decode("utf-8")

    def blocks(self, text):
        """{pid: [text of each line]} of a log, after checking every line's form and time."""
        self.assertTrue(text.endswith("\r\n"), text[-200:])
        found = {}
        for line in text[:-2].split("\r\n"):
            match = LINE.fullmatch(line)
            self.assertIsNotNone(match, line)
            self.assertLocalTime(match.group(1))
            found.setdefault(int(match.group(2)), []).append(match.group(3))
        return found

    def assertLocalTime(self, text):
        """An ISO 8601 time with the offset Berlin's clock had then, within the last ten minutes."""
        when = datetime.datetime.fromisoformat(text)
        self.assertRegex(text, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
        self.assertEqual(when.utcoffset(), when.astimezone(zoneinfo.ZoneInfo(ZONE)).utcoffset(), text)
        age = datetime.datetime.now(datetime.timezone.utc) - when
        self.assertTrue(datetime.timedelta(seconds=-2) < age < datetime.timedelta(minutes=10), text)

    def assertWellFormedBlock(self, lines, pid, printed, result, exit_status):
        """First line, settings, the printed lines in order, the last line."""
        first = FIRST_LINE.fullmatch(lines[0])
        self.assertIsNotNone(first, lines[0])
        self.assertEqual(str(pid), first.group(2))
        releases = [s.release for s in winharness.CLIENT_SETS]
        self.assertEqual(", ".join(releases[:-1]) + " and " + releases[-1], first.group(5))
        self.assertEqual(winharness.NEWEST_SET.release + ".0.0", first.group(4))
        self.assertTrue(lines[1].startswith("settings: host "), lines[1])
        last = LAST_LINE.fullmatch(lines[-1])
        self.assertIsNotNone(last, lines[-1])
        self.assertEqual((str(result), str(exit_status)), last.group(2, 3))
        logged_printed = [line for line in lines[2:-1] if not line.startswith(LOG_ONLY)]
        self.assertEqual(printed, logged_printed)
        # A good backup was read back by the tool folder's pg_restore, from the partial pg_dump wrote, which
        # the log says once, after pg_dump's command line.
        verified = [VERIFIED_LINE.fullmatch(line) for line in lines if line.startswith("verified with ")]
        self.assertEqual(1 if result == 1 else 0, len(verified), lines)
        if verified:
            self.assertIsNotNone(verified[0], lines)
            echo = next(line for line in lines if line.startswith("[") and "\\pg_dump.exe " in line)
            tools = verified[0].group(1)
            read = [READ_LINE.fullmatch(line) for line in lines if line.startswith("read ")]
            self.assertEqual(1, len(read), lines)
            self.assertIsNotNone(read[0], lines)
            partial = read[0].group(1)
            self.assertEqual(lines.index(read[0].group(0)) + 1, lines.index(verified[0].group(0)))
            # pg_dump of the set the server's version chose (the suites' server is 15), pg_restore the newest's.
            self.assertTrue(echo.startswith(f"[{tools}\\{e2esuite.dumped_by()} "), (echo, tools))
            choice = CHOICE_LINE.fullmatch(lines[lines.index(echo) - 1])
            self.assertIsNotNone(choice, lines)
            self.assertEqual(("15", winharness.DEFAULT_SET.release), (choice.group(1).split(".")[0], choice.group(2)))
            self.assertTrue(echo.endswith(f" -f{partial}]"), (echo, partial))
            self.assertLess(lines.index(echo), lines.index(verified[0].group(0)))

    def task(self, folder=None, database=DATABASE, host="localhost"):
        """The inserts every event but 1004 begins with: database, host, backup folder, log."""
        folder = self.wine.to_windows(folder or self.backups)
        return [database, host, folder, folder + "\\" + LOG]

    def printed_lines(self, stdout):
        """Standard output as the log's lines: one per line break, CR LF taken as one."""
        text = stdout.decode("utf-8")
        self.assertTrue(text.endswith("\n"))
        return text[:-1].replace("\r\n", "\n").split("\n")

    def only_block(self, result):
        blocks = self.blocks(self.log_text())
        self.assertEqual(1, len(blocks), blocks)
        return next(iter(blocks.items()))


class GoodAndFailedRunTest(RunRecordTestCase):
    def test_a_good_run_logs_its_archive_and_reports_event_1000(self):
        result = self.run_here()
        self.assertEqual(0, result.code, result.stdout)
        self.assertTrue(result.stdout.startswith(b"host : localhost\n"), result.stdout)
        pid, lines = self.only_block(result)
        self.assertWellFormedBlock(lines, pid, self.printed_lines(result.stdout), 1, 0)
        self.assertEqual(f"settings: host localhost, database {DATABASE}, backup folder {self.wine.to_windows(self.backups)}, "
                         "backup name quenlor, schemas excluded none, days kept 30", lines[1])
        archive_lines = [ARCHIVE_LINE.fullmatch(line) for line in lines if line.startswith("archive ")]
        self.assertEqual(1, len(archive_lines), lines)
        path, size, took, digest = archive_lines[0].groups()
        archive = self.wine.to_unix(path)
        self.assertIn(archive.name, {archive_name(date, DATABASE) for date in result.dates})
        self.assertEqual(archive.stat().st_size, int(size))
        self.assertEqual(hashlib.sha256(archive.read_bytes()).hexdigest(), digest)
        # The archive line follows pg_dump's command line and comes before the result.
        self.assertLess(lines.index(archive_lines[0].group(0)), lines.index("1"))
        self.assertEqual([(INFORMATION, 1000, self.task() + [path, size, took + " s", digest])], events(result.stderr))

    def test_with_suppress_messages_every_line_is_still_logged(self):
        result = self.run_here(["-suppress-messages", "1"])
        self.assertEqual((0, b"1\n"), (result.code, result.stdout))
        pid, lines = self.only_block(result)
        self.assertEqual(["host : localhost", f"database : {DATABASE}", "Backup path : " + self.wine.to_windows(self.backups)],
                         lines[2:5])
        self.assertIsNotNone(CHOICE_LINE.fullmatch(lines[5]), lines[5])
        self.assertTrue(lines[6].startswith("[") and lines[6].endswith("]"), lines[6])

    def test_a_failed_run_logs_the_failure_line_as_printed_and_reports_event_1001(self):
        result = self.run_here(["-hostname", "127.0.0.1"], env={"PGPASSWORD": "not-the-password"})
        self.assertEqual(1, result.code, result.stdout)
        self.assertTrue(result.stdout.endswith(b"\n0\n"), result.stdout)
        self.assertIn(b"password authentication failed", result.stdout)
        pid, lines = self.only_block(result)
        printed = self.printed_lines(result.stdout)
        self.assertWellFormedBlock(lines, pid, printed, 0, 1)
        self.assertNotIn("not-the-password", self.log_text())
        # The failure text as printed: from "exit status" up to the result line, without the last line break.
        text = result.stdout.decode("utf-8")
        start = text.index("exit status 1: ")
        failure_text = text[start:text.rindex("\n0\n")]
        self.assertEqual([(ERROR, 1001, self.task(host="127.0.0.1") + [failure_text])], events(result.stderr))
        # The failed dump's note of the backup folder's free space, as the system counts it.
        free = [FREE_SPACE_LINE.fullmatch(line) for line in lines if line.startswith("the volume of ")]
        self.assertEqual(1, len(free), lines)
        self.assertEqual(self.wine.to_windows(self.backups), free[0].group(1))
        self.assertLess(abs(int(free[0].group(2)) - shutil.disk_usage(self.backups).free), 64 << 20)
        self.assertGreater(lines.index(free[0].group(0)), lines.index(printed[-2]))

    def test_no_word_is_marked_as_the_password(self):
        # A weak password, the user's own name: marking every word equal to it would tell it to every reader.
        result = self.run_here(["-hostname", "127.0.0.1"], env={"PGPASSWORD": "postgres"})
        self.assertEqual(1, result.code, result.stdout)
        log = self.log_text()
        self.assertIn(" -Upostgres ", log)
        self.assertIn('user "postgres"', log)
        self.assertNotIn("<PGPASSWORD>", log)
        self.assertNotIn("<PGPASSWORD>", "".join(insert for event in events(result.stderr) for insert in event[2]))

    def test_a_table_name_cannot_forge_a_line_of_the_log(self):
        # Anyone with CREATE on public can name a table so; a lock another session holds makes pg_dump's
        # failure quote the name, line breaks and all.
        forged = "x\r\n1\r\nrun ended, result 1, exit status 0"
        database = "run_record_forged"
        self.server.dropdb(database)
        self.server.createdb(database)
        self.addCleanup(self.server.dropdb, database)
        self.server.psql(f"CREATE TABLE public.{pgserver.quote_ident(forged)} (v int)", db=database)
        with self.table_locked(database, forged), concurrent.futures.ThreadPoolExecutor(1) as pool:
            run = pool.submit(self.run_here, ["-database", database])
            self.cancel_lock_wait(database, run)
            result = run.result()
        self.assertEqual(1, result.code, result.stdout)
        self.assertIn(b"canceling statement due to user request", result.stdout)
        pid, lines = self.only_block(result)
        # Only the tool's own lines begin as the tool's do.
        self.assertEqual(1, sum(1 for line in lines if line.startswith("run ended")), lines)
        self.assertEqual(1, sum(1 for line in lines if line.startswith("run started")), lines)
        self.assertNotIn("1", lines)
        # pg_dump's text mode makes the name's CR LF a CR CR LF: the extra CR shows as an escape.
        self.assertIn("| run ended, result 1, exit status 0\" IN ACCESS SHARE MODE", lines)
        self.assertWellFormedBlock(lines, pid, self.printed_lines(result.stdout), 0, 1)
        # Standard output alike: no line of it is a result but the last.
        printed = self.printed_lines(result.stdout)
        self.assertEqual(["0"], [line for line in printed if line in ("0", "1")])
        self.assertNotIn(b"\r", result.stdout.replace(b"\r\n", b"\n"))
        self.assertEqual([1001], [event[1] for event in events(result.stderr)])

    def cancel_lock_wait(self, database, run):
        """Cancels pg_dump's statement once it waits for a lock in `database`."""
        deadline = datetime.datetime.now() + datetime.timedelta(seconds=120)
        while not run.done() and datetime.datetime.now() < deadline:
            cancelled = self.server.psql(
                "SELECT pg_cancel_backend(pid) FROM pg_stat_activity "
                f"WHERE datname = {pgserver.quote_literal(database)} AND wait_event_type = 'Lock'")
            if "t" in cancelled.split():
                return
            time.sleep(0.2)
        self.fail("pg_dump never waited for the lock")

    @contextlib.contextmanager
    def table_locked(self, database, table):
        """A psql session that holds an ACCESS EXCLUSIVE lock on public.<table> for the block's time."""
        session = subprocess.Popen([self.server.client_program("psql"), "-X", "-q", "-A", "-t"],
                                   env=self.server.client_env(database), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True, encoding="utf-8")
        try:
            session.stdin.write(f"BEGIN; LOCK TABLE public.{pgserver.quote_ident(table)} IN ACCESS EXCLUSIVE MODE;\n"
                                "SELECT 'locked';\n")
            session.stdin.flush()
            self.assertEqual("locked\n", session.stdout.readline())
            yield
        finally:
            session.stdin.close()
            session.wait(timeout=30)
            session.stdout.close()


class SharedFolderTest(RunRecordTestCase):
    def test_two_runs_at_once_give_two_intact_blocks(self):
        # Two accounts' tasks: other TEMPs, other databases, one backup folder.
        self.server.create_sample_database(OTHER_DATABASE)

        def run(database):
            return self.run_here(["-database", database])

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            results = list(pool.map(run, [DATABASE, OTHER_DATABASE]))
        blocks = self.blocks(self.log_text())
        self.assertEqual(2, len(blocks), blocks)
        for result in results:
            self.assertEqual(0, result.code, result.stdout)
            pids = [pid for pid, lines in blocks.items() if lines[2:4] == self.printed_lines(result.stdout)[:2]]
            self.assertEqual(1, len(pids), blocks)
            self.assertWellFormedBlock(blocks[pids[0]], pids[0], self.printed_lines(result.stdout), 1, 0)

    def test_a_log_past_1_mib_is_set_aside_and_retention_keeps_both_logs(self):
        big = b"2020-01-01T00:00:00+01:00 [1] an old line\r\n" * 25000
        self.assertGreater(len(big), 1 << 20)
        (self.backups / LOG).write_bytes(big)
        (self.backups / OLDER_LOG).write_bytes(b"the oldest log\r\n")
        old_archive = self.backups / "quenlor_2020_01_01.backup"
        old_archive.write_bytes(b"old")
        for path in (self.backups / LOG, self.backups / OLDER_LOG, old_archive):
            set_age(path, 400 * DAY)
        result = self.run_here()
        self.assertEqual(0, result.code, result.stdout)
        self.assertEqual(big, (self.backups / OLDER_LOG).read_bytes())
        pid, lines = self.only_block(result)
        self.assertWellFormedBlock(lines, pid, self.printed_lines(result.stdout), 1, 0)
        self.assertFalse(old_archive.exists())
        self.assertEqual(1, sum(1 for line in lines if line.startswith("retention deleted quenlor_2020_01_01.backup (last written ")))
        # A second run: the new log is small and is written on; both logs stay, however old.
        set_age(self.backups / LOG, 400 * DAY)
        again = self.run_here()
        self.assertEqual(0, again.code, again.stdout)
        self.assertEqual(2, len(self.blocks(self.log_text())))
        self.assertEqual(big, (self.backups / OLDER_LOG).read_bytes())


class UnwritableLogTest(RunRecordTestCase):
    def cannot_write_line(self, stdout):
        """The complaint, right after the echo lines (first with -suppress-messages), and the other lines."""
        lines = self.printed_lines(stdout)
        at = 3 if lines[0].startswith("host : ") else 0
        self.assertEqual([True] * at, [line.startswith(e2esuite.ECHO_PREFIXES) for line in lines[:at]], stdout)
        self.assertTrue(lines[at].startswith(f"cannot write the run log {self.wine.to_windows(self.backups / LOG)}: "),
                        stdout)
        return lines[at], lines[:at] + lines[at + 1:]

    def assertUnwritableReported(self, result, line, *then):
        path_and_message = line.removeprefix("cannot write the run log ")
        path, message = path_and_message.split(": ", 1)
        reported = events(result.stderr)
        self.assertEqual(self.task()[3], path)
        self.assertEqual((WARNING, 1003, self.task() + [message]), reported[0])
        self.assertEqual(list(then), [event_id for _, event_id, _ in reported[1:]])

    def test_a_held_log_changes_neither_result_nor_exit_status(self):
        (self.backups / LOG).write_bytes(b"")
        with self.wine.held_open(self.backups / LOG, self.scratch / "log.held"):
            result = self.run_here()
            quiet = self.run_here(["-suppress-messages", "1"])
        self.assertEqual(0, result.code, result.stdout)
        line, rest = self.cannot_write_line(result.stdout)
        self.assertEqual("host : localhost", rest[0])
        self.assertEqual("1", rest[-1])
        self.assertUnwritableReported(result, line, 1000)
        # Printed with -suppress-messages too.
        self.assertEqual((0, (line + "\n1\n").encode()), (quiet.code, quiet.stdout))
        self.assertEqual(b"", (self.backups / LOG).read_bytes())

    def test_a_folder_or_a_planted_link_in_the_logs_place_changes_neither_result_nor_exit_status(self):
        # A folder in the log's place; or someone who may create files in the backup folder plants the log's
        # name as a link to a file of their choosing, or as a second name of one: the run appends to none,
        # and says so right after the echo lines.
        log = self.backups / LOG
        for label in ("folder", "symbolic link", "hard link"):
            with self.subTest(label):
                if log.is_dir() and not log.is_symlink():
                    log.rmdir()
                log.unlink(missing_ok=True)
                chosen = self.scratch / f"chosen by someone else ({label}).txt"
                chosen.write_bytes(b"not a log\n")
                if label == "folder":
                    log.mkdir()
                elif label == "symbolic link":
                    log.symlink_to(chosen)
                else:
                    os.link(chosen, log)
                result = self.run_here()
                self.assertEqual(0, result.code, result.stdout)
                line, rest = self.cannot_write_line(result.stdout)
                self.assertEqual(["host : localhost", f"database : {DATABASE}",
                                  f"Backup path : {self.wine.to_windows(self.backups)}"], rest[:3])
                self.assertEqual("1", rest[-1])
                self.assertUnwritableReported(result, line, 1000)
                self.assertEqual(b"not a log\n", chosen.read_bytes())
        log.unlink()


class LogFileTest(RunRecordTestCase):
    def test_a_long_backup_folder_has_its_log_like_any_other(self):
        # Past MAX_PATH: the log is opened, written and set aside there; never called a link.
        folder = self.backups
        while len(self.wine.to_windows(folder)) < 300:
            folder = folder / ("d" * 50)
        folder.mkdir(parents=True)
        result = self.run_here(["-backup-path", self.wine.to_windows(folder)])
        self.assertNotIn(b"cannot write the run log", result.stdout)
        self.assertNotIn(1003, [event[1] for event in events(result.stderr)])
        blocks = self.blocks(self.log_text(folder))
        self.assertEqual(1, len(blocks), blocks)
        pid, lines = next(iter(blocks.items()))
        self.assertWellFormedBlock(lines, pid, self.printed_lines(result.stdout), 0 if result.code else 1, result.code)

    def test_a_torn_last_line_is_ended_and_its_unfinished_run_reported_once(self):
        # A run killed in the middle of a write: its block has no end, its last line no line end. Process
        # ids are multiples of four, so 3 is no process.
        start = (datetime.datetime.now().astimezone(zoneinfo.ZoneInfo(ZONE)) - datetime.timedelta(minutes=5)
                 ).isoformat(timespec="seconds")
        dead = (f"{start} [3] run started {start}, process 3, account VM\\backup, pellowin-backup 16.0.0.0 with "
                f"PostgreSQL 16.0\r\n{start} [3] settings: host db02, database other\r\n{start} [3] pg_dump: dumpi")
        (self.backups / LOG).write_bytes(dead.encode())
        result = self.run_here()
        self.assertEqual(0, result.code, result.stdout)
        text = self.log_text()
        self.assertTrue(text.startswith(dead + "\r\n"), text[:400])
        blocks = self.blocks(text)
        self.assertEqual({3, result_pid(blocks, 3)}, set(blocks))
        lines = blocks[result_pid(blocks, 3)]
        self.assertWellFormedBlock(lines, result_pid(blocks, 3), self.printed_lines(result.stdout), 1, 0)
        reports = [UNFINISHED_LINE.fullmatch(line) for line in lines if line.startswith("the run of process ")]
        self.assertEqual(1, len(reports), lines)
        self.assertEqual(("3", start, f"{start} [3] pg_dump: dumpi"), reports[0].groups())
        # It follows the settings line, before anything printed.
        self.assertEqual(2, lines.index(reports[0].group(0)))
        self.assertEqual([(WARNING, 1005, self.task() + ["3", start, f"{start} [3] pg_dump: dumpi",
                                                         "settings: host db02, database other"]),
                          (INFORMATION, 1000)],
                         [event if event[1] == 1005 else event[:2] for event in events(result.stderr)])
        # The next run finds the report and says nothing again.
        again = self.run_here()
        self.assertEqual(0, again.code, again.stdout)
        self.assertEqual(1, self.log_text().count("the run of process 3 started at "))
        self.assertEqual([1000], [event[1] for event in events(again.stderr)])

    def test_a_full_disk_is_named_and_its_torn_line_ended_by_the_next_run(self):
        volume = self.scratch / "small volume"
        volume.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(volume)],
                                 stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a small volume: {mounted.stderr!r}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(volume)])
        self.wine.restart_server()
        folder = volume / "backups"
        folder.mkdir()
        # An earlier, finished block filling most of one page; then the volume is filled up, so the next
        # write fits only partly: the first part, then no space at all.
        earlier = f"{datetime.datetime.now().astimezone(zoneinfo.ZoneInfo(ZONE)).isoformat(timespec='seconds')} [4] "
        (folder / LOG).write_bytes(((earlier + "x" * 60 + "\r\n") * 45).encode()[:4000 - 100] + b"\r\n")
        with contextlib.suppress(OSError), open(volume / "filler", "wb") as filler:
            while True:
                filler.write(b"\0" * 4096)
                filler.flush()
        result = self.run_here(["-backup-path", self.wine.to_windows(folder)])
        self.assertEqual(1, result.code, result.stdout)
        # The system's text for a full disk (ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL), not "short write".
        full_disk = ("There is not enough space on the disk.", "The disk is full.", "Disk full.")
        lines = self.printed_lines(result.stdout)
        complaint = f"cannot write the run log {self.task(folder)[3]}: "
        said = [line.removeprefix(complaint) for line in lines if line.startswith(complaint)]
        self.assertEqual(1, len(said), lines)
        self.assertIn(said[0], full_disk)
        unwritable = [event for event in events(result.stderr) if event[1] == 1003]
        self.assertEqual([self.task(folder) + said], [e[2] for e in unwritable])
        torn = (folder / LOG).read_bytes()
        self.assertFalse(torn.endswith(b"\r\n"), torn[-200:])
        # With space again, the next run ends the torn line before its own block.
        (volume / "filler").unlink()
        again = self.run_here(["-backup-path", self.wine.to_windows(folder), "-delete-after", "0"])
        text = (folder / LOG).read_bytes()
        self.assertTrue(text.startswith(torn + b"\r\n"), text[len(torn) - 100:len(torn) + 100])
        new_lines = text[len(torn) + 2:].decode("utf-8")
        blocks = self.blocks(new_lines)
        self.assertEqual(1, len(blocks), blocks)
        pid, lines = next(iter(blocks.items()))
        self.assertWellFormedBlock(lines, pid, self.printed_lines(again.stdout), 0 if again.code else 1, again.code)

    def test_links_at_the_logs_names_are_left_as_they_are(self):
        outside = self.scratch / "outside"
        outside.mkdir()
        big = b"2020-01-01T00:00:00+01:00 [1] an old line\r\n" * 25000
        cases = {
            # A link to a large file: not written, not set aside; the file stays where it is.
            "link to a large file": (LOG, outside / "large.txt", big),
            # A dangling link: nothing is created where it points.
            "dangling link": (LOG, outside / "not there.txt", None),
        }
        for label, (name, target, content) in cases.items():
            with self.subTest(label):
                for entry in (self.backups / LOG, self.backups / OLDER_LOG):
                    entry.unlink(missing_ok=True)
                if content is not None:
                    target.write_bytes(content)
                (self.backups / name).symlink_to(target)
                result = self.run_here()
                self.assertEqual(0, result.code, result.stdout)
                line = f"cannot write the run log {self.task()[3]}: it is a link, not a file"
                self.assertIn(line.encode() + b"\n", result.stdout)
                self.assertTrue((self.backups / LOG).is_symlink())
                self.assertFalse(os.path.lexists(self.backups / OLDER_LOG))
                if content is None:
                    self.assertFalse(os.path.lexists(target))
                else:
                    self.assertEqual(content, target.read_bytes())
        # A link at the older log's name is replaced as a link; what it points to is not touched.
        (self.backups / LOG).unlink()
        (self.backups / LOG).write_bytes(big)
        (outside / "chosen.txt").write_bytes(b"chosen\r\n")
        (self.backups / OLDER_LOG).symlink_to(outside / "chosen.txt")
        result = self.run_here()
        self.assertEqual(0, result.code, result.stdout)
        self.assertNotIn(b"cannot write the run log", result.stdout)
        self.assertFalse((self.backups / OLDER_LOG).is_symlink())
        self.assertEqual(big, (self.backups / OLDER_LOG).read_bytes())
        self.assertEqual(b"chosen\r\n", (outside / "chosen.txt").read_bytes())


def result_pid(blocks, other):
    """The one process id of `blocks` that is not `other`."""
    (pid,) = set(blocks) - {other}
    return pid


class RetentionTest(RunRecordTestCase):
    def test_an_archive_that_cannot_be_deleted_is_logged_and_reported(self):
        held = self.backups / "quenlor_2020_01_01.backup"
        held.write_bytes(b"old")
        set_age(held, 400 * DAY)
        with self.wine.held_open(held, self.scratch / "archive.held"):
            result = self.run_here()
        self.assertEqual(0, result.code, result.stdout)
        self.assertTrue(held.exists())
        pid, lines = self.only_block(result)
        self.assertWellFormedBlock(lines, pid, self.printed_lines(result.stdout), 1, 0)
        failures = [line for line in lines if line.startswith("retention could not delete ")]
        path = self.wine.to_windows(held)
        self.assertEqual([f"retention could not delete {path}: Sharing violation."], failures)
        self.assertEqual([(WARNING, 1002, self.task() + [path, "Sharing violation."]), ],
                         [event for event in events(result.stderr) if event[1] == 1002])
        self.assertEqual([1002, 1000], [event_id for _, event_id, _ in events(result.stderr)])


class EventSourceTest(RunRecordTestCase):
    def registry_values(self):
        result = self.wine.run("C:\\windows\\system32\\reg.exe", ["query", EVENT_SOURCE_KEY])
        self.assertEqual(0, result.code, result.stdout)
        values = {}
        for line in result.stdout.decode("utf-8", errors="replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], parts[2])
        return values

    def test_the_source_is_registered_and_follows_the_exe(self):
        result = self.run_tool(["-no-such-option"], zone=ZONE)
        self.assertEqual(2, result.code)
        self.assertEqual({"EventMessageFile": ("REG_EXPAND_SZ", self.wine.to_windows(self.tool_exe)),
                          "TypesSupported": ("REG_DWORD", "0x7")}, self.registry_values())
        moved = self.install_exe(self.scratch / "moved")
        self.run_tool(["-no-such-option"], exe=moved, zone=ZONE)
        self.assertEqual(self.wine.to_windows(moved), self.registry_values()["EventMessageFile"][1])

    def test_a_refused_command_line_reports_event_1004_and_writes_no_log(self):
        result = self.run_tool(["-delete-after", "soon", "-backup-path", self.wine.to_windows(self.backups)], zone=ZONE,
                               debug=EVENT_CHANNELS)
        self.assertEqual(2, result.code)
        reported = events(result.stderr)
        self.assertEqual([(ERROR, 1004)], [event[:2] for event in reported])
        self.assertIn(reported[0][2][0].encode() + b"\n", result.stderr)
        self.assertFalse((self.backups / LOG).exists())
        # A request for help is no refusal: no event.
        helped = self.run_tool(["-h"], zone=ZONE, debug=EVENT_CHANNELS)
        self.assertEqual((2, []), (helped.code, events(helped.stderr)))

    def test_the_message_table_gives_each_events_text_with_its_inserts(self):
        task = ["quenlor", "db01", "D:\\b", "D:\\b\\pellowin-backup.log"]
        of_task = "The backup of database quenlor on db01 into D:\\b"
        cases = {
            1000: (task + ["D:\\b\\q.backup", "2680406", "1.299 s", "ab" * 32],
                   f"{of_task} succeeded: D:\\b\\q.backup (2680406 bytes; pg_dump took 1.299 s; SHA-256 {'ab' * 32}). "
                   "The run log is D:\\b\\pellowin-backup.log."),
            1001: (task + ["exit status 1: pg_dump: error: no"],
                   f"{of_task} failed: exit status 1: pg_dump: error: no\r\nNo archive was made by this run; the older "
                   "archives are kept. The run log D:\\b\\pellowin-backup.log has every line of the run."),
            1002: (task + ["D:\\b\\old.backup", "Access denied."],
                   f"{of_task} could not delete the old archive D:\\b\\old.backup (Access denied.). It stays until a "
                   "later run deletes it, or delete it yourself. The run log is D:\\b\\pellowin-backup.log."),
            1003: (task + ["Sharing violation."],
                   f"{of_task} could not write its run log D:\\b\\pellowin-backup.log (Sharing violation.). The backup "
                   "goes on; its lines are on standard output only."),
            1004: (["invalid value \"soon\" for flag -delete-after"],
                   "The command line was refused: invalid value \"soon\" for flag -delete-after"),
            1005: (task + ["8", "2025-03-07T02:00:01+01:00", "2025-03-07T02:00:09+01:00 [8] [pg_dump ...]",
                           "settings: host db02, database other"],
                   "An earlier backup into D:\\b did not finish: the run of process 8 started at 2025-03-07T02:00:01+01:00 "
                   "ended without its last line (it was stopped, its computer went down, or its disk was full). Its "
                   "settings: host db02, database other. Its last line: 2025-03-07T02:00:09+01:00 [8] "
                   "[pg_dump ...]. Found by the backup of database quenlor on db01; the run log is "
                   "D:\\b\\pellowin-backup.log."),
            1006: (task + ["cannot write the globals file D:\\b\\q.globals.sql: exit status 1: pg_dumpall: error: no"],
                   f"{of_task} succeeded, but its globals file (the roles and tablespaces) was not written: cannot "
                   "write the globals file D:\\b\\q.globals.sql: exit status 1: pg_dumpall: error: no\r\nThe archive "
                   "is published. Without the globals file a restore onto a new server lacks the roles; the next good "
                   "run writes one. The run log D:\\b\\pellowin-backup.log has every line of the run."),
        }
        for event_id, (inserts, text) in cases.items():
            with self.subTest(event_id=event_id):
                result = self.wine.run(winharness.HELPERS_DIR / "child.exe",
                                       ["message", self.wine.to_windows(self.tool_exe), str(event_id)] + inserts)
                self.assertEqual(0, result.code, result)
                self.assertEqual(text, result.stdout.decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
