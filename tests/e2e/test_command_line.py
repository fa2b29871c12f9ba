"""The command line and the run driver, through the real executable under Wine.

Help requests and parse failures must end before any stage runs; runs that get
past the command line reach the installation stage and the backup job. No
database server is involved: the child gets the port of a closed socket, so
pg_dump fails at once and the tests read the echo lines, the echoed pg_dump
command line and the failure line exactly.

Every run gets a TEMP folder of its own, so the tool folder it installs (or,
after a refused command line, does not install) can be checked.
"""

import datetime
import os
import re
import unittest
import zoneinfo

import e2esuite
import winharness
from e2esuite import (DUMPED_BY, ECHOED_TOKEN, EXE, EXE_NAME, LOCK_FILE_NAME, archive_name, backup_entries,
                      dumped_by, installed, partial_name, quoted)
from winharness import ODD_FOLDER_NAME, WIDE_FOLDER_NAME

INT64_MAX = 2**63 - 1
# What the failure line of a pg_dump that could not connect begins with.
PG_DUMP_FAILED = b"exit status 1: pg_dump: error: "


def usage(program, exe_folder):
    """The usage text, for the program name of the command line and the executable's folder."""
    entries = [
        ("backup-name", "string", "Name of backup file", ' (default "quenlor")'),
        ("backup-path", "string", "Path to store backup files", f" (default {quoted(exe_folder)})"),
        ("database", "string", "Name of database to backup.", ' (default "quenlor")'),
        ("delete-after", "int", "Number of days to keep files", " (default 30)"),
        ("exclude-schemas", "int", "Do Not Use.", ""),
        ("hostname", "string", "Hostname of postgres database.", ' (default "localhost")'),
        ("suppress-messages", "int", "Do Not Use.", ""),
    ]
    names = [name.encode() for name, *_ in entries]
    assert names == sorted(names), "entries in byte order of name"
    text = f"Usage of {program}:\n"
    for name, kind, help_text, default in entries:
        text += f"  -{name} {kind}\n    \t{help_text}{default}\n"
    return text.encode("utf-8")


class CommandLineTestCase(e2esuite.EndToEndTestCase):
    # No server: run_tool gives pg_dump the closed port, whose connection is refused at once.
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Copies of the executable in folders of the suite's own: a run's
        # default backup folder is the executable's, and must hold nothing but
        # the executable afterwards.
        cls.programs = cls.wine.scratch("programs")
        cls.exe_copies = {name: winharness.copy_to_folder(EXE, cls.programs, name)
                          for name in ("plain", ODD_FOLDER_NAME, WIDE_FOLDER_NAME)}

    def assertPgDumpFailed(self, result, *, exe, host="localhost", database="quenlor", exclude_schemas=False,
                           echo=True):
        """Checks a run whose pg_dump was started and failed; returns the failure line and what follows.

        The echo lines and the echoed pg_dump command line must be exact; the
        random token in the partial file's name is read from the output.
        """
        self.assertEqual(1, result.code, result.stdout)
        self.assertEqual(b"", result.stderr)
        out = result.stdout
        folder = self.wine.to_windows(exe.parent)
        if echo:
            header = f"host : {host}\ndatabase : {database}\nBackup path : {folder}\n".encode("utf-8")
            self.assertEqual(header, out[:len(header)])
            out = out[len(header):]
            line, _, out = out.partition(b"\n")
            token = ECHOED_TOKEN.search(line.decode("utf-8"))
            self.assertIsNotNone(token, line)
            schemas = " -Npictures -Nlinks" if exclude_schemas else ""
            expected = {(f"[{self.wine.to_windows(result.temp)}\\backup_x86\\{dumped_by()} -h{host} -d{database} "
                         f"-Upostgres{schemas} -Fc -f{folder}\\{partial_name(archive_name(d, database), token.group(1))}]"
                         ).encode("utf-8") for d in result.dates}
            self.assertIn(line, expected)
        self.assertTrue(out.startswith(PG_DUMP_FAILED), out)
        # pg_dump's diagnostics end with a line break, then the result line.
        self.assertTrue(out.endswith(b"\n\n0\n"), out)
        # The installation stage used the given TEMP, and pg_dump ran from there;
        # the failed dump left no partial file behind and no backup.
        self.assertHoldsThePayload(installed(result), access_times=False, also=[LOCK_FILE_NAME])
        self.assertEqual([EXE_NAME], backup_entries(exe.parent))
        return out


class HelpTest(CommandLineTestCase):
    def test_help_writes_the_usage_text_alone(self):
        program = self.wine.to_windows(EXE)
        expected = usage(program, self.wine.to_windows(EXE.parent))
        cases = [["-h"], ["-help"], ["--help"], ["-h=1"], ["-help=x"], ["--h="],
                 # Help ends the parse where it stands: a later error is never seen.
                 ["-hostname", "db1", "-h", "-Hostname"]]
        for args in cases:
            with self.subTest(args=args):
                result = self.run_tool(args)
                self.assertEqual((2, b""), (result.code, result.stdout))
                self.assertEqual(expected, result.stderr)
                self.assertNoStageRan(result)

    def test_usage_names_the_program_as_the_command_line_does(self):
        # The name is the command line's first word with its quotes removed,
        # while backup-path's default is the folder the system reports.
        odd = self.exe_copies[ODD_FOLDER_NAME]
        wide = self.exe_copies[WIDE_FOLDER_NAME]
        odd_win, wide_win = self.wine.to_windows(odd), self.wine.to_windows(wide)
        partly_quoted = self.wine.to_windows(self.programs) + f'\\"{ODD_FOLDER_NAME}"\\{EXE_NAME}'
        cases = [
            ("quoted full path", EXE, f'"{self.wine.to_windows(EXE)}" -h', None, self.wine.to_windows(EXE)),
            ("bare relative name", EXE, "pellowin-backup -h", EXE.parent, "pellowin-backup"),
            ("blanks and umlauts", odd, f'"{odd_win}" -help', None, odd_win),
            ("partly quoted", odd, partly_quoted + " -h", None, odd_win),
            ("beyond the code page", wide, f'"{wide_win}" -h', None, wide_win),
        ]
        for label, exe, cmdline, cwd, program in cases:
            with self.subTest(label):
                result = self.run_tool(exe=exe, cmdline=cmdline, cwd=cwd)
                self.assertEqual((2, b""), (result.code, result.stdout))
                self.assertEqual(usage(program, self.wine.to_windows(exe.parent)), result.stderr)
                self.assertNoStageRan(result)


class ParseFailureTest(CommandLineTestCase):
    def test_failure_line_then_usage_and_no_stage_runs(self):
        over = str(INT64_MAX + 1)
        under = str(-INT64_MAX - 2)
        cases = [
            (["-Hostname", "db1"], "flag provided but not defined: -Hostname"),
            (["--nosuch=1"], "flag provided but not defined: -nosuch"),
            (["---x"], "bad flag syntax: ---x"),
            (["-=x"], "bad flag syntax: -=x"),
            (["--=x"], "bad flag syntax: --=x"),
            (["-hostname"], "flag needs an argument: -hostname"),
            (["-database", "db1", "--hostname"], "flag needs an argument: -hostname"),
            (["-delete-after", "0x"], 'invalid value "0x" for flag -delete-after: parse error'),
            (["-delete-after", "1e3"], 'invalid value "1e3" for flag -delete-after: parse error'),
            (["-delete-after", "30.5"], 'invalid value "30.5" for flag -delete-after: parse error'),
            (["-delete-after", "_30"], 'invalid value "_30" for flag -delete-after: parse error'),
            (["-delete-after", "3 0"], 'invalid value "3 0" for flag -delete-after: parse error'),
            (["-delete-after", "3\t0"], 'invalid value "3\\t0" for flag -delete-after: parse error'),
            (["-delete-after", "30ü"], 'invalid value "30ü" for flag -delete-after: parse error'),
            (["-delete-after="], 'invalid value "" for flag -delete-after: parse error'),
            (["-delete-after", over], f'invalid value "{over}" for flag -delete-after: value out of range'),
            (["--exclude-schemas=" + under],
             f'invalid value "{under}" for flag -exclude-schemas: value out of range'),
            # The option takes the next argument, whatever it looks like.
            (["-suppress-messages", "-hostname", "db1"],
             'invalid value "-hostname" for flag -suppress-messages: parse error'),
        ]
        expected_usage = usage(self.wine.to_windows(EXE), self.wine.to_windows(EXE.parent))
        for args, line in cases:
            with self.subTest(args=args):
                result = self.run_tool(args)
                self.assertEqual((2, b""), (result.code, result.stdout))
                self.assertEqual(line.encode("utf-8") + b"\n" + expected_usage, result.stderr)
                self.assertNoStageRan(result)

    def test_words_after_the_options_are_refused(self):
        # Each of these once ran with the options before the stray word only,
        # backed up the wrong database or into the wrong folder, and exited 0.
        program = self.wine.to_windows(EXE)
        cases = [
            ("a path without its option", f'"{program}" D:\\Backups -delete-after 1 -database lager',
             'unexpected argument "D:\\\\Backups" after the options'),
            # Task Scheduler's "Add arguments" box with a folder that has a blank, unquoted.
            ("a path split at its blank", f'"{program}" -backup-path D:\\My Backups -database lager',
             'unexpected argument "Backups" after the options'),
            ("a word after a valid option", f'"{program}" -hostname 127.0.0.1 quenlor',
             'unexpected argument "quenlor" after the options'),
            ("a word after --", f'"{program}" -hostname 127.0.0.1 -- -database lager',
             'unexpected argument "-database" after the options'),
            ("a lone dash", f'"{program}" - -hostname x', 'unexpected argument "-" after the options'),
            ("an empty word", f'"{program}" -hostname x ""', 'unexpected argument "" after the options'),
            ("help after a stray word", f'"{program}" extra -h', 'unexpected argument "extra" after the options'),
        ]
        expected_usage = usage(program, self.wine.to_windows(EXE.parent))
        for label, cmdline, line in cases:
            with self.subTest(label):
                result = self.run_tool(cmdline=cmdline)
                self.assertEqual((2, b""), (result.code, result.stdout))
                self.assertEqual(line.encode("utf-8") + b"\n" + expected_usage, result.stderr)
                self.assertNoStageRan(result)


class RunTest(CommandLineTestCase):
    def test_options_reach_the_echo_lines_and_pg_dump(self):
        exe = self.exe_copies["plain"]
        cases = [
            ("no options", [], {}),
            ("last value wins", ["-hostname", "db1", "--hostname=127.0.0.1"], {"host": "127.0.0.1"}),
            ("a double dash at the end", ["-hostname=127.0.0.1", "--"], {"host": "127.0.0.1"}),
            ("double dash as a value", ["-database", "--", "-hostname", "127.0.0.1"],
             {"host": "127.0.0.1", "database": "--"}),
            ("integers in every base", ["-hostname", "127.0.0.1"] + [
                a for v in ("0x1e", "0X1E", "0b11110", "0o36", "3_0", "030", "0_30", "-5", "+7", "0",
                            str(INT64_MAX), str(-INT64_MAX - 1)) for a in ("-delete-after", v)],
             {"host": "127.0.0.1"}),
            ("exclude-schemas 1", ["-hostname", "127.0.0.1", "-exclude-schemas", "1"],
             {"host": "127.0.0.1", "exclude_schemas": True}),
            ("exclude-schemas 2", ["-hostname", "127.0.0.1", "-exclude-schemas", "2"], {"host": "127.0.0.1"}),
            ("exclude-schemas -1", ["-hostname", "127.0.0.1", "-exclude-schemas=-1"], {"host": "127.0.0.1"}),
        ]
        for label, args, expected in cases:
            with self.subTest(label):
                result = self.run_tool(args, exe=exe)
                self.assertPgDumpFailed(result, exe=exe, **expected)

    def test_suppress_messages_leaves_only_the_failure_and_the_result(self):
        # Any value but 0 silences the echo lines and the echoed command line;
        # the failure line of the dump stays, so a failed backup still says why.
        exe = self.exe_copies["plain"]
        for value in ("1", "2", "-1"):
            with self.subTest(value):
                result = self.run_tool(["-suppress-messages", value, "-hostname", "127.0.0.1"], exe=exe)
                out = self.assertPgDumpFailed(result, exe=exe, echo=False)
                self.assertEqual(result.stdout, out)

    def test_hostname_with_a_blank_stays_one_argument(self):
        exe = self.exe_copies["plain"]
        result = self.run_tool(["-hostname", "bad host"], exe=exe)
        out = self.assertPgDumpFailed(result, exe=exe, host="bad host")
        self.assertIn(b'could not translate host name "bad host" to address', out)

    def test_echo_lines_in_a_folder_with_blanks_and_umlauts(self):
        exe = self.exe_copies[ODD_FOLDER_NAME]
        result = self.run_tool(["-hostname", "127.0.0.1"], exe=exe)
        self.assertPgDumpFailed(result, exe=exe, host="127.0.0.1")

    def test_a_folder_beyond_the_code_page_keeps_pg_dump_from_starting(self):
        # pg_dump would get "-f..." with look-alikes for the letters outside the
        # ANSI code page and write its archive to another folder.
        exe = self.exe_copies[WIDE_FOLDER_NAME]
        result = self.run_tool([], exe=exe)
        self.assertEqual((1, b""), (result.code, result.stderr))
        folder = self.wine.to_windows(exe.parent)
        program = self.wine.to_windows(result.temp) + "\\backup_x86\\" + dumped_by()
        match = re.fullmatch(rb"(.*)\n\[(.*)\]\n(.*) (\d+)\n0\n", result.stdout, re.DOTALL)
        self.assertIsNotNone(match, result.stdout)
        self.assertEqual(f"host : localhost\ndatabase : quenlor\nBackup path : {folder}".encode("utf-8"),
                         match.group(1))
        token = ECHOED_TOKEN.search(match.group(2).decode("utf-8") + "]").group(1)
        targets = {f"-f{folder}\\{partial_name(archive_name(d), token)}" for d in result.dates}
        shown = {f"{program} -hlocalhost -dquenlor -Upostgres -Fc {t}".encode("utf-8") for t in targets}
        self.assertIn(match.group(2), shown)
        archives = {f"{folder}\\{archive_name(d)}" for d in result.dates}
        refusals = {f"cannot start {program}: a value has characters that pg_dump cannot receive in the system's "
                    f"code page: the backup file {quoted(a)} in code page".encode("utf-8") for a in archives}
        self.assertIn(match.group(3), refusals)
        self.assertEqual(b"1252", match.group(4))
        # Nothing was written, neither there nor in a look-alike folder.
        self.assertEqual([EXE_NAME], backup_entries(exe.parent))
        self.assertEqual(sorted(["plain", ODD_FOLDER_NAME, WIDE_FOLDER_NAME]), sorted(os.listdir(self.programs)))

    def test_options_beyond_the_code_page_are_named_in_the_refusal(self):
        exe = self.exe_copies["plain"]
        for option, value in (("-database", "Ωmega"), ("-hostname", "db-Ωmega")):
            with self.subTest(option):
                result = self.run_tool([option, value], exe=exe)
                program = self.wine.to_windows(installed(result, DUMPED_BY))
                self.assertNothingStarted(result, f"cannot start {program}: a value has characters that pg_dump "
                                          f"cannot receive in the system's code page: {option} {quoted(value)} in "
                                          "code page 1252", whole=True, before=4, folder=exe.parent, program=exe)

    def test_dated_name_follows_the_local_zone(self):
        # 26 hours apart: on any day the two zones' dates differ from each
        # other, so at least one of them differs from the UTC date.
        zones = ("Pacific/Kiritimati", "Etc/GMT+12")
        now = datetime.datetime.now(datetime.timezone.utc)
        self.assertNotEqual(*(now.astimezone(zoneinfo.ZoneInfo(z)).date() for z in zones))
        exe = self.exe_copies["plain"]
        for zone in zones:
            with self.subTest(zone):
                result = self.run_tool(["-hostname", "127.0.0.1"], exe=exe, zone=zone)
                self.assertPgDumpFailed(result, exe=exe, host="127.0.0.1")


if __name__ == "__main__":
    unittest.main()
