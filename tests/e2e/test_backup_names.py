"""Backup names, partial files and what pg_dump is handed, end to end: the real
executable under Wine, the real pg_dump and pg_restore it carries, a real
PostgreSQL server.

The databases here are small ones of this suite's own, so the runs are quick;
every run names its database and backup folder.
"""

import os
import re
import stat
import unittest

import e2esuite
import pgserver
from e2esuite import (DUMPED_BY, ECHOED_TOKEN, archive_name, backup_entries, earlier_partial_name, installed,
                      installed_pg_restore, is_partial_name, output_lines, partial_name, quoted, set_age)

DAY = 24 * 3600
# Two databases with different rows, so that each archive shows whose it is.
DATABASES = {"n_lager": ["bolts", "nuts", "washers"], "n_lohn": ["alice", "bob"]}


class BackupNamesTestCase(e2esuite.EndToEndTestCase):
    backup_database = "n_lager"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = pgserver.shared()
        for database, rows in DATABASES.items():
            cls.server.dropdb(database)
            cls.server.createdb(database)
            values = ", ".join(f"({i}, '{row}')" for i, row in enumerate(rows))
            cls.server.psql(f"CREATE TABLE items (id integer PRIMARY KEY, name text); INSERT INTO items VALUES {values}",
                            db=database)


class DatedNameTest(BackupNamesTestCase):
    def test_two_databases_share_a_folder_with_default_names(self):
        # Two scheduled tasks that differ only in -database.
        results = {database: self.run_backup(database=database) for database in DATABASES}
        archives = {}
        for database, result in results.items():
            self.assertSucceeded(result)
            archives[database] = self.dated_archive(result, database)
        self.assertEqual({a.name for a in archives.values()}, set(backup_entries(self.backups)))
        for database, archive in archives.items():
            with self.subTest(database):
                self.assertRestores(archive, installed_pg_restore(results[database]), source=database)

    def test_database_names_that_cannot_name_a_file_are_refused(self):
        for database in ("", "sales/2025", "a\\b", "c:d", "what?", "<x>", 'say "hi"', "a|b", "star*",
                         "tab\there", "unit\x1fseparator"):
            with self.subTest(database=database):
                result = self.run_backup(database=database)
                self.assertNothingStarted(result, f"cannot name the backup after the database {quoted(database)}, "
                                                  "which a Windows file name cannot hold; give -backup-name",
                                          whole=True)

    def test_device_names_and_trailing_dots_or_spaces_are_refused(self):
        for name, reason in (("NUL", 'Windows takes "NUL" for a device'),
                             ("con.backup", 'Windows takes "con.backup" for a device'),
                             ("Com1.dump", 'Windows takes "Com1.dump" for a device'),
                             ("LPT9", 'Windows takes "LPT9" for a device'),
                             ("nightly.", 'Windows drops a dot or a space at the end of "nightly.", '
                                          'so the file would get another name'),
                             ("nightly ", 'Windows drops a dot or a space at the end of "nightly ", '
                                          'so the file would get another name')):
            with self.subTest(name=name):
                result = self.run_backup("-backup-name", name)
                self.assertNothingStarted(result, f"cannot use the backup name {quoted(name)}: {reason}", whole=True)


class PartialFileTest(BackupNamesTestCase):
    def test_read_only_target_leaves_one_partial_file_at_most(self):
        target = self.backups / "kept.backup"
        target.write_bytes(b"an earlier backup")
        os.chmod(target, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        self.addCleanup(os.chmod, target, stat.S_IRUSR | stat.S_IWUSR)
        for run in range(3):
            with self.subTest(run=run):
                result = self.run_backup("-backup-name", "kept.backup")
                line = self.assertOneFailureLine(result, "cannot replace ")
                partials = [name for name in backup_entries(self.backups) if name != target.name]
                self.assertEqual(1, len(partials), partials)
                token = ECHOED_TOKEN.search(output_lines(result.stdout)[3]).group(1)
                self.assertEqual(partial_name(target.name, token), partials[0])
                self.assertTrue(line.startswith(f"cannot replace {self.wine.to_windows(target)} with the completed "
                                                f"dump, which is kept at "
                                                f"{self.wine.to_windows(self.backups / partials[0])}: "), line)
                self.assertEqual(b"PGDMP", (self.backups / partials[0]).read_bytes()[:5])
                self.assertEqual(b"an earlier backup", target.read_bytes())

    def test_leftovers_go_with_the_next_run_of_their_target_and_with_age(self):
        today = e2esuite.local_date()
        target = archive_name(today, "n_lager")
        other_target = "n_lohn_" + target[len("n_lager_"):]
        old = 40 * DAY
        planted = {
            # A killed run's partials of today's archive, of this naming and the earlier one: the next run of
            # that target removes them.
            partial_name(target, "0badc0de"): (0, False),
            earlier_partial_name(target, 99996): (0, False),
            earlier_partial_name(target, 4242): (old, False),
            # This naming's partials of other targets: retention removes them when they are old enough,
            # whatever the target was.
            partial_name("n_lager_2020_01_01.backup", "00c0ffee"): (old, False),
            partial_name("nightly.dump", "7e57ab1e"): (old, False),
            partial_name("n_lager_2020_01_02.backup", "00c0ffee"): (10 * DAY, True),
            partial_name(other_target, "0badc0de"): (0, True),
            # The earlier naming's partials of other targets: only their own target's next run removes them.
            earlier_partial_name("n_lager_2020_01_01.backup", 4242): (old, True),
            earlier_partial_name("n_lohn_2020_01_01.backup", 123456): (old, True),
            earlier_partial_name(other_target, 99996): (0, True),
            # Look-alikes a user may keep.
            "report~123456": (old, True),
            "scan_2024~20240115": (old, True),
            "notes.txt~1234567": (old, True),
            "report~2": (old, True),
            "n_lager_2020_0.b~00C0FFEE": (old, True),
            target + ".4242.partial": (old, True),
        }
        for name, (age, _) in planted.items():
            (self.backups / name).write_bytes(b"left over")
            set_age(self.backups / name, age)
        result = self.run_backup("-delete-after", "30")
        self.assertSucceeded(result)
        archive = self.dated_archive(result)
        expected = {name for name, (_, stays) in planted.items() if stays} | {archive.name}
        self.assertEqual(expected, set(backup_entries(self.backups)))

    def test_pre_made_partial_names_receive_nothing(self):
        # Someone who can create files in the backup folder makes the names the earlier naming would give
        # this run's partial (every process id up to 2048) and names of this naming, and holds them all
        # open for reading and writing: the run writes into none of them and succeeds.
        target = archive_name(e2esuite.local_date(), "n_lager")
        names = [earlier_partial_name(target, pid) for pid in range(4, 2052, 4)]
        names += [partial_name(target, f"{n * 2654435761 % (1 << 32):08x}") for n in range(1, 513)]
        self.assertEqual(1024, len(set(names)))
        paths = [self.backups / name for name in names]
        with self.wine.squatting(paths, self.scratch / "squatted.txt", self.scratch / "squatting") as report:
            result = self.run_backup()
            self.assertSucceeded(result)
            token = ECHOED_TOKEN.search(output_lines(result.stdout)[3]).group(1)
            self.assertNotIn(partial_name(target, token), names)
        self.assertEqual({"held": 1024, "read": 0}, report)
        for path in paths:
            # The clean-up removed those it could; none holds a byte.
            self.assertFalse(path.exists() and path.stat().st_size > 0, path.name)
        archive = self.dated_archive(result)
        self.assertRestores(archive, installed_pg_restore(result), source="n_lager")

    def test_a_partial_another_run_holds_is_never_removed(self):
        # Another run of the same target holds its partial as the tool does, without delete sharing: the
        # clean-up passes over it without a word, and the run succeeds.
        target = archive_name(e2esuite.local_date(), "n_lager")
        theirs = self.backups / partial_name(target, "5e1f09c2")
        theirs.write_bytes(b"PGDMP being written")
        with self.wine.held_open(theirs, self.scratch / "theirs.held"):
            result = self.run_backup()
        self.assertEqual(6, len(self.assertSucceeded(result)), result.stdout)
        self.assertEqual(b"PGDMP being written", theirs.read_bytes())
        archive = self.dated_archive(result)
        self.assertEqual({archive.name, theirs.name}, set(backup_entries(self.backups)))

    def test_a_short_backup_name_gets_the_whole_marker(self):
        result = self.run_backup("-backup-name", "db.dump")
        shown = re.search(r" -f(.*)\]$", self.assertSucceeded(result)[3]).group(1)
        self.assertRegex(shown, r"\\\.b~[0-9a-f]{8}$")
        self.assertEqual(["db.dump"], backup_entries(self.backups))
        self.assertRestores(self.backups / "db.dump", installed_pg_restore(result), source="n_lager")

    def test_a_partial_that_cannot_be_created_starts_nothing(self):
        # A backup name in a folder that does not exist: the backup folder itself is there, and gets the log.
        missing = self.backups / "missing"
        result = self.run_backup("-backup-name", "missing\\db.backup")
        line = self.assertOneFailureLine(result, "cannot start ")
        lines = output_lines(result.stdout)
        # The echo lines and pg_dump's command line, as for the other refusals before pg_dump starts.
        self.assertEqual(7, len(lines), result.stdout)
        shown = re.search(r" -f(.*)\]$", lines[3]).group(1)
        self.assertEqual(self.wine.to_windows(missing), shown.rsplit("\\", 1)[0])
        program = self.wine.to_windows(installed(result, DUMPED_BY))
        self.assertTrue(line.startswith(f"cannot start {program}: create {shown}: "), line)
        self.assertTrue(line.endswith(": ") and len(line) > len(f"cannot start {program}: create {shown}: : "),
                        "the system's message")
        self.assertFalse(missing.exists())

    def test_a_backup_name_of_the_partial_form_is_refused(self):
        result = self.run_backup("-backup-name", "nightly.b~0123abcd")
        program = self.wine.to_windows(installed(result, DUMPED_BY))
        target = self.wine.to_windows(self.backups / "nightly.b~0123abcd")
        self.assertNothingStarted(result, f"cannot start {program}: the backup file {target} has the name of a "
                                  "partial file; give another -backup-name: ", whole=True)

    def test_folder_of_230_characters_holds_the_archive(self):
        base = self.wine.to_windows(self.scratch)
        folder = self.scratch / ("f" * (230 - len(base) - 1))
        folder.mkdir()
        self.assertEqual(230, len(self.wine.to_windows(folder)))
        result = self.run_backup(folder=folder)
        self.assertSucceeded(result)
        archive = self.dated_archive(result, folder=folder, alone=True)
        self.assertEqual(256, len(self.wine.to_windows(archive)))
        shown = re.search(r" -f(.*)\]$", output_lines(result.stdout)[3]).group(1)
        self.assertEqual(256, len(shown), shown)
        self.assertRestores(archive, installed_pg_restore(result), source="n_lager")


class BackupFolderTest(BackupNamesTestCase):
    def folder_of_length(self, length, parent=None):
        """A path below `parent` (the scratch folder) whose Windows form has `length` characters, in elements
        of at most 200."""
        folder = parent or self.scratch
        while len(self.wine.to_windows(folder)) < length:
            room = length - len(self.wine.to_windows(folder)) - 1
            folder = folder / ("f" * min(200, room if room <= 200 else room - 20))
        self.assertEqual(length, len(self.wine.to_windows(folder)))
        return folder

    def assertDumpedInto(self, result, folder):
        """A good run whose archive, restorable and not empty, is in `folder` with the run's log, and no
        partial or archive is left there or in the tool folder, where pg_dump starts."""
        self.assertSucceeded(result)
        archive = self.dated_archive(result, folder=folder)
        self.assertGreater(archive.stat().st_size, 0)
        self.assertTrue((folder / "pellowin-backup.log").is_file())
        self.assertEqual([], [n for n in backup_entries(folder) if is_partial_name(n)])
        self.assertEqual([], [n for n in os.listdir(installed(result)) if n.endswith(".backup") or is_partial_name(n)])
        self.assertRestores(archive, installed_pg_restore(result), source="n_lager")
        return archive

    def test_every_spelling_of_the_folder_names_one_folder_for_the_run_pg_dump_and_pg_restore(self):
        # The tool starts pg_dump and pg_restore in its tool folder under TEMP (on Z:), not in its own
        # current folder: each spelling must mean the same folder to all three.
        work = self.scratch / "work"
        (work / "sub").mkdir(parents=True)
        drive = self.scratch / "drive_d"
        for folder in ("cur/sub", "x"):
            (drive / folder).mkdir(parents=True)
        self.wine.add_drive("D", drive)
        self.addCleanup(self.wine.remove_drive, "D")
        here = self.wine.to_windows(work)
        rows = [
            (".", here, {}, work),
            ("sub", here, {}, work / "sub"),
            # Drive-relative: the current folder of drive D, as the run's current folder or as its own
            # "=D:" variable, the way cmd.exe keeps one per drive.
            ("D:", "D:\\cur", {}, drive / "cur"),
            ("D:sub", "D:\\cur", {}, drive / "cur" / "sub"),
            ("D:", here, {"=D:": "D:\\cur"}, drive / "cur"),
            ("D:sub", here, {"=D:": "D:\\cur"}, drive / "cur" / "sub"),
            # Root-relative, on another drive than TEMP's.
            ("\\x", "D:\\cur", {}, drive / "x"),
            ("\\\\?\\D:\\x", here, {}, drive / "x"),
        ]
        for spelling, cwd, env, folder in rows:
            with self.subTest(spelling=spelling, cwd=cwd, env=env):
                result = self.run_tool(["-hostname", "127.0.0.1", "-database", "n_lager", "-backup-path", spelling],
                                       cwd=cwd, env=env)
                self.assertEqual("Backup path : " + spelling, output_lines(result.stdout)[2])
                archive = self.assertDumpedInto(result, folder)
                archive.unlink()

    def test_a_relative_temp_is_taken_against_the_current_folder_too(self):
        work = self.scratch / "work"
        work.mkdir()
        result = self.run_tool(["-hostname", "127.0.0.1", "-database", "n_lager", "-backup-path", "."],
                               cwd=work, env={"TEMP": "tmp"})
        tools = work / "tmp" / e2esuite.TOOL_FOLDER_NAME
        echoed = output_lines(result.stdout)[3]
        self.assertTrue(echoed.startswith(f"[{self.wine.to_windows(tools)}\\{e2esuite.dumped_by()} "), echoed)
        self.assertIn(f" -f{self.wine.to_windows(work)}\\n_lager_", echoed)
        self.assertSucceeded(result)
        archive = self.dated_archive(result, folder=work)
        self.assertRestores(archive, installed_pg_restore(work / "tmp"), source="n_lager")

    def test_a_missing_folder_is_made_with_its_parents_and_the_log_says_so(self):
        folder = self.scratch / "new" / "nested" / "backups"
        result = self.run_backup(folder=folder)
        self.assertDumpedInto(result, folder)
        log = (folder / "pellowin-backup.log").read_text(encoding="utf-8")
        self.assertIn(f"] made the backup folder {self.wine.to_windows(folder)}\n", log)
        # An existing folder is not made again.
        again = self.run_backup(folder=folder)
        self.assertSucceeded(again)
        self.assertEqual(1, (folder / "pellowin-backup.log").read_text(encoding="utf-8").count("made the backup folder"))

    def test_a_folder_that_cannot_be_made_is_refused_before_anything_runs(self):
        parent = self.scratch / "a file"
        parent.write_bytes(b"not a folder\n")
        folder = parent / "backups"
        result = self.run_backup(folder=folder)
        self.assertNothingStarted(result, f"cannot make the backup folder {self.wine.to_windows(folder)}: "
                                          f"{self.wine.to_windows(parent)} is a file, not a folder", whole=True)
        self.assertNoStageRan(result)
        self.assertEqual(b"not a folder\n", parent.read_bytes())

    def test_an_archive_path_longer_than_pg_dump_opens_is_refused_before_it_starts(self):
        # pg_dump and pg_restore open paths of up to 259 characters ("n_lager_YYYY_MM_DD.backup" has 25).
        for length, fits in ((259, True), (260, False)):
            with self.subTest(length=length):
                folder = self.folder_of_length(length - 26)
                folder.mkdir(parents=True, exist_ok=True)
                result = self.run_backup(folder=folder)
                if fits:
                    archive = self.assertDumpedInto(result, folder)
                    self.assertEqual(length, len(self.wine.to_windows(archive)))
                    continue
                program = self.wine.to_windows(installed(result, DUMPED_BY))
                target = self.wine.to_windows(folder / archive_name(sorted(result.dates)[0], "n_lager"))
                self.assertEqual(length, len(target))
                self.assertNothingStarted(result, f"cannot start {program}: the backup file {target} is written "
                                                  "through a path of 260 characters, more than the 259 that "
                                                  "pg_dump and pg_restore can open; give a shorter -backup-path "
                                                  "or -backup-name", whole=True, folder=folder)

    def test_retention_deletes_old_files_at_paths_past_260_characters(self):
        folder = self.folder_of_length(200)
        folder.mkdir(parents=True)
        old_archive = folder / ("o" * 80 + ".backup")
        old_partial = folder / ("p" * 80 + ".b~0123abcd")
        for path in (old_archive, old_partial):
            path.write_bytes(b"old")
            set_age(path, 3 * DAY)
            self.assertLess(260, len(self.wine.to_windows(path)))
        result = self.run_backup("-delete-after", "1", folder=folder)
        archive = self.assertDumpedInto(result, folder)
        self.assertEqual([archive.name], backup_entries(folder))
        log = (folder / "pellowin-backup.log").read_text(encoding="utf-8")
        for path in (old_archive, old_partial):
            self.assertIn(f"] retention deleted {path.name} (last written ", log)


class PgDumpInputTest(BackupNamesTestCase):
    def test_empty_hostname_uses_the_default_host(self):
        result = self.run_backup(host="", unset=["PGHOST"])
        lines = self.assertSucceeded(result)
        self.assertEqual("host : ", lines[0])
        self.assertIn(' -h "" -dn_lager -Upostgres -Fc -f', lines[3])
        self.assertRestores(self.dated_archive(result), installed_pg_restore(result), source="n_lager")

    def test_empty_database_with_a_literal_name_uses_the_default_database(self):
        result = self.run_backup("-backup-name", "default.dump", database="", env={"PGDATABASE": "n_lohn"})
        self.assertIn(' -h127.0.0.1 -d "" -Upostgres -Fc -f', self.assertSucceeded(result)[3])
        self.assertRestores(self.backups / "default.dump", installed_pg_restore(result), source="n_lohn")

    def test_password_beyond_the_code_page_is_refused_unseen(self):
        password = "Geheim-Ω-42"
        result = self.run_backup(env={"PGPASSWORD": password})
        program = self.wine.to_windows(installed(result, DUMPED_BY))
        self.assertNothingStarted(result, f"cannot start {program}: a value has characters that pg_dump cannot "
                                  "receive in the system's code page: PGPASSWORD in code page 1252", whole=True,
                                  before=4)
        self.assertNotIn(password.encode("utf-8"), result.stdout)
        self.assertNotIn("Ω".encode("utf-8"), result.stdout)


if __name__ == "__main__":
    unittest.main()
