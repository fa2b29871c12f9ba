"""The run log beside the backups and the Application Event Log, end to end:
the real executable under Wine against a real server.

Runs are in Europe/Berlin, so that the offset in the log's times is read from
the time zone and not assumed. Wine keeps no Event Log: its ReportEventW
writes the event ID to the advapi debug channel and the insert strings to the
eventlog channel, which this suite turns on and reads from the run's stderr.
"""

import concurrent.futures
import datetime
import hashlib
import os
import re
import unittest
import zoneinfo

import e2esuite
import winharness
from e2esuite import archive_name, set_age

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
VERIFIED_LINE = re.compile(r"verified with \[(.+)\\pg_restore\.exe -f NUL -- (.+)\] in \d+ ms")
ARCHIVE_LINE = re.compile(r"archive (.+): (\d+) bytes, pg_dump took (\d+\.\d{3}) s, SHA-256 ([0-9a-f]{64})")
LAST_LINE = re.compile(r"run ended (\S+), result ([01]), exit status (\d+)")
# Wine's lines for one ReportEventW: the stub's arguments (type and ID among them), then one line per insert.
REPORT = re.compile(r"^[0-9a-f]+:fixme:advapi:ReportEventW \([^,]*,0x([0-9a-f]{4}),0x[0-9a-f]{4},0x([0-9a-f]{8}),")
INSERT = re.compile(r'^[0-9a-f]+:(?:trace|warn|err):eventlog:ReportEventW L"(.*)"$')
INFORMATION, WARNING, ERROR = 4, 2, 1


def wine_text(escaped):
    """A text as Wine's debugstr_w writes it, back to the text."""
    letters = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
    return re.sub(r"\\(x[0-9a-fA-F]{2,4}|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x" and len(m.group(1)) > 1
                  else letters.get(m.group(1), m.group(1)), escaped)


def events(stderr):
    """(type, id, [inserts]) of every event a run reported, in order."""
    found = []
    for line in stderr.decode("utf-8", errors="replace").splitlines():
        if match := REPORT.match(line):
            found.append((int(match.group(1), 16), int(match.group(2), 16), []))
        elif (match := INSERT.match(line)) and found:
            # Wine writes an insert line by line: a piece that ends a line goes on in the next one.
            inserts = found[-1][2]
            if inserts and inserts[-1].endswith("\n"):
                inserts[-1] += wine_text(match.group(1))
            else:
                inserts.append(wine_text(match.group(1)))
    return found


class RunRecordTestCase(e2esuite.EndToEndTestCase):
    sample_database = DATABASE

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wine.unix_env["WINEDEBUG"] = "+eventlog,fixme+advapi"

    def setUp(self):
        super().setUp()
        self.tool_exe = self.install_exe(self.backups)

    def run_here(self, args=(), **kwargs):
        """A run into the backup folder, beside the program, of the suite's database unless args name another."""
        return self.run_backup(*args, host=None, zone=ZONE, **kwargs)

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
        logged_printed = [line for line in lines[2:-1]
                          if not line.startswith(("archive ", "retention ", "verified with ", "server "))]
        self.assertEqual(printed, logged_printed)
        # A good backup was read back by the tool folder's pg_restore, from the partial pg_dump wrote, which
        # the log says once, after pg_dump's command line.
        verified = [VERIFIED_LINE.fullmatch(line) for line in lines if line.startswith("verified with ")]
        self.assertEqual(1 if result == 1 else 0, len(verified), lines)
        if verified:
            self.assertIsNotNone(verified[0], lines)
            echo = next(line for line in lines if line.startswith("[") and "\\pg_dump.exe " in line)
            tools, partial = verified[0].group(1, 2)
            # pg_dump of the set the server's version chose (the suites' server is 15), pg_restore the newest's.
            self.assertTrue(echo.startswith(f"[{tools}\\{e2esuite.dumped_by()} "), (echo, tools))
            choice = CHOICE_LINE.fullmatch(lines[lines.index(echo) - 1])
            self.assertIsNotNone(choice, lines)
            self.assertEqual(("15", winharness.DEFAULT_SET.release), (choice.group(1).split(".")[0], choice.group(2)))
            self.assertTrue(echo.endswith(f" -f{partial}]"), (echo, partial))
            self.assertLess(lines.index(echo), lines.index(verified[0].group(0)))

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
        self.assertEqual([(INFORMATION, 1000, [path, size, took + " s", digest])], events(result.stderr))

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
        self.assertEqual([(ERROR, 1001, [failure_text])], events(result.stderr))

    def test_the_password_is_never_in_the_log_or_an_event(self):
        # A database named like the password puts it in the settings, the echo and pg_dump's message.
        password = self.server.password
        result = self.run_here(["-hostname", "127.0.0.1", "-database", password, "-backup-name", "nightly.backup"])
        self.assertEqual(1, result.code, result.stdout)
        self.assertIn(password.encode(), result.stdout)  # standard output stays as it always was
        log = self.log_text()
        self.assertNotIn(password, log)
        self.assertIn("database <PGPASSWORD>", log)
        reported = events(result.stderr)
        self.assertEqual([1001], [event_id for _, event_id, _ in reported])
        self.assertIn("<PGPASSWORD>", reported[0][2][0])
        self.assertNotIn(password, "".join(reported[0][2]))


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
        lines = self.printed_lines(stdout)
        self.assertTrue(lines[0].startswith(f"cannot write the run log {self.wine.to_windows(self.backups / LOG)}: "),
                        stdout)
        return lines[0], lines[1:]

    def assertUnwritableReported(self, result, line, *then):
        path_and_message = line.removeprefix("cannot write the run log ")
        path, message = path_and_message.split(": ", 1)
        reported = events(result.stderr)
        self.assertEqual((WARNING, 1003, [path, message]), reported[0])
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

    def test_a_folder_in_the_logs_place_changes_neither_result_nor_exit_status(self):
        (self.backups / LOG).mkdir()
        result = self.run_here()
        self.assertEqual(0, result.code, result.stdout)
        line, rest = self.cannot_write_line(result.stdout)
        self.assertEqual("1", rest[-1])
        self.assertUnwritableReported(result, line, 1000)

    def test_a_log_planted_as_a_link_or_another_name_is_never_written(self):
        # Someone who may create files in the backup folder plants the log's name as a link to a file
        # of their choosing, or as a second name of one: the run appends to neither.
        for label in ("symbolic link", "hard link"):
            with self.subTest(label):
                (self.backups / LOG).unlink(missing_ok=True)
                chosen = self.scratch / f"chosen by someone else ({label}).txt"
                chosen.write_bytes(b"not a log\n")
                if label == "symbolic link":
                    (self.backups / LOG).symlink_to(chosen)
                else:
                    os.link(chosen, self.backups / LOG)
                result = self.run_here()
                self.assertEqual(0, result.code, result.stdout)
                line, rest = self.cannot_write_line(result.stdout)
                self.assertEqual("1", rest[-1])
                self.assertUnwritableReported(result, line, 1000)
                self.assertEqual(b"not a log\n", chosen.read_bytes())
        (self.backups / LOG).unlink()

    def test_a_missing_backup_folder_fails_as_before(self):
        self.backups = self.scratch / "missing"
        result = self.run_here()
        self.assertEqual(1, result.code, result.stdout)
        line, rest = self.cannot_write_line(result.stdout)
        self.assertEqual("0", rest[-1])
        self.assertUnwritableReported(result, line, 1001)
        self.assertFalse(self.backups.exists())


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
        self.assertEqual([(WARNING, 1002, [path, "Sharing violation."]), ],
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
        result = self.run_tool(["-delete-after", "soon", "-backup-path", self.wine.to_windows(self.backups)], zone=ZONE)
        self.assertEqual(2, result.code)
        reported = events(result.stderr)
        self.assertEqual([(ERROR, 1004)], [event[:2] for event in reported])
        self.assertIn(reported[0][2][0].encode() + b"\n", result.stderr)
        self.assertFalse((self.backups / LOG).exists())
        # A request for help is no refusal: no event.
        helped = self.run_tool(["-h"], zone=ZONE)
        self.assertEqual((2, []), (helped.code, events(helped.stderr)))

    def test_the_message_table_gives_each_events_text_with_its_inserts(self):
        cases = {
            1000: (["D:\\b\\q.backup", "2680406", "1.299 s", "ab" * 32],
                   f"The backup succeeded: D:\\b\\q.backup (2680406 bytes; pg_dump took 1.299 s; SHA-256 {'ab' * 32})."),
            1001: (["exit status 1: pg_dump: error: no"], "The backup failed: exit status 1: pg_dump: error: no"),
            1002: (["D:\\b\\old.backup", "Access denied."], "Retention could not delete D:\\b\\old.backup: Access denied."),
            1003: (["D:\\b\\pellowin-backup.log", "Sharing violation."],
                   "The run log D:\\b\\pellowin-backup.log could not be written: Sharing violation."),
            1004: (["invalid value \"soon\" for flag -delete-after"],
                   "The command line was refused: invalid value \"soon\" for flag -delete-after"),
        }
        for event_id, (inserts, text) in cases.items():
            with self.subTest(event_id=event_id):
                result = self.wine.run(winharness.HELPERS_DIR / "child.exe",
                                       ["message", self.wine.to_windows(self.tool_exe), str(event_id)] + inserts)
                self.assertEqual(0, result.code, result)
                self.assertEqual(text, result.stdout.decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
