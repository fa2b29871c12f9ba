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
from e2esuite import ECHOED_PID, archive_name, backup_entries, output_lines, partial_name, quoted, set_age

DAY = 24 * 3600
# Two databases with different rows, so that each archive shows whose it is.
DATABASES = {"n_lager": ["bolts", "nuts", "washers"], "n_lohn": ["alice", "bob"]}


class BackupNamesTestCase(e2esuite.EndToEndTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = pgserver.shared()
        cls.digests = {}
        for database, rows in DATABASES.items():
            cls.server.dropdb(database)
            cls.server.createdb(database)
            values = ", ".join(f"({i}, '{row}')" for i, row in enumerate(rows))
            cls.server.psql(f"CREATE TABLE items (id integer PRIMARY KEY, name text); INSERT INTO items VALUES {values}",
                            db=database)
            cls.digests[database] = cls.server.table_digests(database)

    def setUp(self):
        self.scratch = self.wine.scratch(self.id().rsplit(".", 1)[-1])
        self.backups = self.scratch / "backups"
        self.backups.mkdir()

    def backup(self, *args, database="n_lager", folder=None, env=None):
        """Runs a backup of `database` at 127.0.0.1 into `folder` (the test's backup folder)."""
        folder = folder or self.backups
        return self.run_tool(["-hostname", "127.0.0.1", "-database", database,
                              "-backup-path", self.wine.to_windows(folder), *args], env=env)

    def today_archive(self, result, database, folder=None):
        folder = folder or self.backups
        found = [folder / archive_name(d, database) for d in result.dates
                 if (folder / archive_name(d, database)).exists()]
        self.assertEqual(1, len(found), sorted(p.name for p in folder.iterdir()))
        return found[0]

    def assertArchiveOf(self, archive, database, result):
        """The archive restores, with the pg_restore.exe that the run installed, to `database`'s rows."""
        restored = "names_restored"
        self.server.dropdb(restored)
        self.server.createdb(restored)
        self.addCleanup(self.server.dropdb, restored)
        restore = self.wine.run(result.temp / "backup_x86" / "pg_restore.exe",
                                ["-h127.0.0.1", "-Upostgres", "-d" + restored, "--exit-on-error",
                                 self.wine.to_windows(archive)], env=self.server_env(), timeout=300)
        self.assertEqual((0, b"", b""), tuple(restore))
        self.assertEqual(self.digests[database], self.server.table_digests(restored))

    def assertRefused(self, result, line):
        """Exit status 1, result 0, the failure line `line` right after the three echo lines, and no
        pg_dump command line: pg_dump was not started, and nothing was written to the backup folder."""
        self.assertEqual((1, b""), (result.code, result.stderr), result.stdout)
        lines = output_lines(result.stdout)
        self.assertEqual(6, len(lines), result.stdout)
        self.assertEqual([line, "0", ""], lines[3:])
        self.assertEqual([], backup_entries(self.backups))


class DatedNameTest(BackupNamesTestCase):
    def test_two_databases_share_a_folder_with_default_names(self):
        # Two scheduled tasks that differ only in -database.
        results = {database: self.backup(database=database) for database in DATABASES}
        archives = {}
        for database, result in results.items():
            self.assertEqual((0, b""), (result.code, result.stderr), result.stdout)
            archives[database] = self.today_archive(result, database)
        self.assertEqual({a.name for a in archives.values()}, set(backup_entries(self.backups)))
        for database, archive in archives.items():
            with self.subTest(database):
                self.assertArchiveOf(archive, database, results[database])

    def test_database_names_that_cannot_name_a_file_are_refused(self):
        for database in ("", "sales/2025", "a\\b", "c:d", "what?", "<x>", 'say "hi"', "a|b", "star*",
                         "tab\there", "unit\x1fseparator"):
            with self.subTest(database=database):
                result = self.backup(database=database)
                self.assertRefused(result, f"cannot name the backup after the database {quoted(database)}, "
                                           "which a Windows file name cannot hold; give -backup-name")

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
                result = self.backup("-backup-name", name)
                self.assertRefused(result, f"cannot use the backup name {quoted(name)}: {reason}")


class PartialFileTest(BackupNamesTestCase):
    def test_read_only_target_leaves_one_partial_file_at_most(self):
        target = self.backups / "kept.backup"
        target.write_bytes(b"an earlier backup")
        os.chmod(target, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        self.addCleanup(os.chmod, target, stat.S_IRUSR | stat.S_IWUSR)
        for run in range(3):
            with self.subTest(run=run):
                result = self.backup("-backup-name", "kept.backup")
                line = self.assertOneFailureLine(result, "cannot replace ")
                partials = [name for name in backup_entries(self.backups) if name != target.name]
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
        result = self.backup("-delete-after", "30")
        self.assertEqual((0, b""), (result.code, result.stderr), result.stdout)
        archive = self.today_archive(result, "n_lager")
        expected = {name for name, (_, stays) in planted.items() if stays} | {archive.name}
        self.assertEqual(expected, set(backup_entries(self.backups)))

    def test_folder_of_230_characters_holds_the_archive(self):
        base = self.wine.to_windows(self.scratch)
        folder = self.scratch / ("f" * (230 - len(base) - 1))
        folder.mkdir()
        self.assertEqual(230, len(self.wine.to_windows(folder)))
        result = self.backup(folder=folder)
        self.assertEqual((0, b""), (result.code, result.stderr), result.stdout)
        archive = self.today_archive(result, "n_lager", folder)
        self.assertEqual(256, len(self.wine.to_windows(archive)))
        shown = re.search(r" -f(.*)\]$", output_lines(result.stdout)[3]).group(1)
        self.assertEqual(256, len(shown), shown)
        self.assertEqual([archive.name], backup_entries(folder))
        self.assertArchiveOf(archive, "n_lager", result)


class PgDumpInputTest(BackupNamesTestCase):
    def test_empty_hostname_uses_the_default_host(self):
        result = self.run_tool(["-hostname=", "-database", "n_lager", "-backup-path",
                                self.wine.to_windows(self.backups)], unset=["PGHOST"])
        self.assertEqual((0, b""), (result.code, result.stderr), result.stdout)
        lines = output_lines(result.stdout)
        self.assertEqual("host : ", lines[0])
        self.assertIn(' -h "" -dn_lager -Upostgres -Fc -f', lines[3])
        self.assertArchiveOf(self.today_archive(result, "n_lager"), "n_lager", result)

    def test_empty_database_with_a_literal_name_uses_the_default_database(self):
        result = self.backup("-backup-name", "default.dump", database="", env={"PGDATABASE": "n_lohn"})
        self.assertEqual((0, b""), (result.code, result.stderr), result.stdout)
        self.assertIn(' -h127.0.0.1 -d "" -Upostgres -Fc -f', output_lines(result.stdout)[3])
        self.assertArchiveOf(self.backups / "default.dump", "n_lohn", result)

    def test_password_beyond_the_code_page_is_refused_unseen(self):
        password = "Geheim-Ω-42"
        result = self.backup(env={"PGPASSWORD": password})
        line = self.assertOneFailureLine(result, "cannot start ")
        program = self.wine.to_windows(result.temp) + "\\backup_x86\\pg_dump.exe"
        match = re.fullmatch(re.escape(f"cannot start {program}: the value of PGPASSWORD has characters that "
                                       "pg_dump cannot receive in the system's code page ") + r"(\d+): ", line)
        self.assertIsNotNone(match, line)
        self.assertEqual("1252", match.group(1))
        self.assertNotIn(password.encode("utf-8"), result.stdout)
        self.assertNotIn("Ω".encode("utf-8"), result.stdout)
        self.assertEqual([], backup_entries(self.backups))


if __name__ == "__main__":
    unittest.main()
