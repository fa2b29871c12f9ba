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
from e2esuite import ECHOED_PID, archive_name, installed, output_lines, partial_name, quoted, set_age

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
        self.assertEqual({a.name for a in archives.values()}, set(os.listdir(self.backups)))
        for database, archive in archives.items():
            with self.subTest(database):
                self.assertRestores(archive, installed(results[database], "pg_restore.exe"), source=database)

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
                partials = sorted(p.name for p in self.backups.iterdir() if p.name != target.name)
                self.assertEqual(1, len(partials), partials)
                pid = ECHOED_PID.search(output_lines(result.stdout)[3]).group(1)
                self.assertEqual(partial_name(target.name, pid), partials[0])
                self.assertTrue(line.startswith(f"cannot replace {self.wine.to_windows(target)} with the completed "
                                                f"dump, which is kept at "
                                                f"{self.wine.to_windows(self.backups / partials[0])}: "), line)
                self.assertEqual(b"PGDMP", (self.backups / partials[0]).read_bytes()[:5])
                self.assertEqual(b"an earlier backup", target.read_bytes())

    def test_leftovers_go_with_the_next_run_of_their_target_and_with_age(self):
        today = e2esuite.local_date()
        target = archive_name(today, "n_lager")
        old = 40 * DAY
        planted = {
            # A killed run's partial of today's archive: the next run of that target removes it.
            partial_name(target, 99996): (0, False),
            # Partials of older archives: retention removes them when they are old enough.
            partial_name("n_lager_2020_01_01.backup", 4242): (old, False),
            partial_name("n_lohn_2020_01_01.backup", 123456): (old, False),
            partial_name("n_lager_2020_01_02.backup", 4242): (10 * DAY, True),
            # Not partials of this target, nor of any backup.
            partial_name("n_lohn_" + target[len("n_lager_"):], 99996): (0, True),
            partial_name("nightly.dump", 4242): (old, True),
            "report~2": (old, True),
            target + ".4242.partial": (old, True),
        }
        for name, (age, _) in planted.items():
            (self.backups / name).write_bytes(b"left over")
            set_age(self.backups / name, age)
        result = self.run_backup("-delete-after", "30")
        self.assertSucceeded(result)
        archive = self.dated_archive(result)
        expected = {name for name, (_, stays) in planted.items() if stays} | {archive.name}
        self.assertEqual(expected, set(os.listdir(self.backups)))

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
        self.assertRestores(archive, installed(result, "pg_restore.exe"), source="n_lager")


class PgDumpInputTest(BackupNamesTestCase):
    def test_empty_hostname_uses_the_default_host(self):
        result = self.run_backup(host="", unset=["PGHOST"])
        lines = self.assertSucceeded(result)
        self.assertEqual("host : ", lines[0])
        self.assertIn(' -h "" -dn_lager -Upostgres -Fc -f', lines[3])
        self.assertRestores(self.dated_archive(result), installed(result, "pg_restore.exe"), source="n_lager")

    def test_empty_database_with_a_literal_name_uses_the_default_database(self):
        result = self.run_backup("-backup-name", "default.dump", database="", env={"PGDATABASE": "n_lohn"})
        self.assertIn(' -h127.0.0.1 -d "" -Upostgres -Fc -f', self.assertSucceeded(result)[3])
        self.assertRestores(self.backups / "default.dump", installed(result, "pg_restore.exe"), source="n_lohn")

    def test_password_beyond_the_code_page_is_refused_unseen(self):
        password = "Geheim-Ω-42"
        result = self.run_backup(env={"PGPASSWORD": password})
        program = self.wine.to_windows(installed(result, "pg_dump.exe"))
        self.assertNothingStarted(result, f"cannot start {program}: a value has characters that pg_dump cannot "
                                  "receive in the system's code page: PGPASSWORD in code page 1252", whole=True,
                                  before=4)
        self.assertNotIn(password.encode("utf-8"), result.stdout)
        self.assertNotIn("Ω".encode("utf-8"), result.stdout)


if __name__ == "__main__":
    unittest.main()
