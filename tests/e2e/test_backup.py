"""The backup job and retention, end to end: the real executable under Wine,
the real pg_dump and pg_restore it carries, a real PostgreSQL server.

Every run gets a TEMP of its own, so each one installs the tool set from the
executable into a clean folder first.
"""

import datetime
import os
import re
import shutil
import time
import unittest

import pgserver
import winharness
from winharness import EXE

DATABASE = "quenlor"
DAY = 24 * 3600


def local_dates():
    """Today's local date as the program names it, and tomorrow's, for a run that spans midnight."""
    today = datetime.date.today()
    return [d.strftime("%Y_%m_%d") for d in (today, today + datetime.timedelta(days=1))]


def set_age(path, seconds):
    """Sets a file's access and modification time to `seconds` ago."""
    then = time.time() - seconds
    os.utime(path, (then, then))


class BackupTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if EXE is None or not EXE.is_file():
            raise unittest.SkipTest("PELLOWIN_EXE does not name the built program")
        cls.wine = winharness.Wine("backup").ensure_prefix()
        cls.server = pgserver.shared()
        cls.server.create_sample_database(DATABASE)
        cls.original = cls.server.table_digests(DATABASE)

    def setUp(self):
        # out/ holds the program, so it is also the default backup folder.
        self.scratch = self.wine.scratch(self.id().rsplit(".", 1)[-1])
        self.out = self.scratch / "out"
        self.out.mkdir()
        shutil.copy2(EXE, self.out / "pellowin-backup.exe")
        self.temp = self.scratch / "temp"

    def run_tool(self, args=(), password=None, port=None, temp=None):
        env = {
            "TEMP": self.wine.to_windows(temp or self.temp),
            "PGPASSWORD": self.server.password if password is None else password,
            "PGPORT": str(port or self.server.port),
            "PGCONNECT_TIMEOUT": "20",
        }
        code, out, err = self.wine.run(self.out / "pellowin-backup.exe", list(args), env=env, timeout=300)
        return code, out.decode("utf-8"), err.decode("utf-8")

    def win(self, path):
        return self.wine.to_windows(path)

    def pg_dump_path(self, temp=None):
        return self.win(temp or self.temp) + "\\backup_x86\\pg_dump.exe"

    def pg_restore(self, args):
        """The pg_restore.exe that the last run installed."""
        code, out, err = self.wine.run(self.temp / "backup_x86" / "pg_restore.exe", args,
                                       env={"PGPORT": str(self.server.port), "PGPASSWORD": self.server.password},
                                       timeout=300)
        self.assertEqual(0, code, err.decode())
        return out.decode("utf-8")

    def schemas_in(self, archive):
        listing = self.pg_restore(["--list", self.win(archive)])
        return set(re.findall(r"^\d+; \d+ \d+ SCHEMA - (\S+) ", listing, re.MULTILINE))

    def dated_archive(self):
        """The archive of this run: named after today's local date."""
        found = [self.out / f"quenlor_{d}.backup" for d in local_dates() if (self.out / f"quenlor_{d}.backup").exists()]
        self.assertEqual(1, len(found), sorted(p.name for p in self.out.iterdir()))
        return found[0]

    def assertNoPartialFiles(self, folder):
        self.assertEqual([], [p.name for p in folder.iterdir() if p.name.endswith(".partial")])


class BackupJobTest(BackupTestCase):
    def test_default_run_makes_a_restorable_dated_archive(self):
        code, out, err = self.run_tool()
        self.assertEqual((0, ""), (code, err), out)
        archive = self.dated_archive()
        lines = out.split("\n")
        self.assertEqual(6, len(lines), out)
        self.assertEqual(["host : localhost", "database : quenlor", "Backup path : " + self.win(self.out)],
                         lines[:3])
        target = self.win(archive)
        self.assertRegex(lines[3], "^" + re.escape(
            f"[{self.pg_dump_path()} -hlocalhost -dquenlor -Upostgres -Fc -f{target}.") + r"\d+\.partial\]$")
        self.assertEqual(["1", ""], lines[4:])
        self.assertNotIn(self.server.password, out)
        # Nothing else is left beside the program: no partial file.
        self.assertEqual({"pellowin-backup.exe", archive.name}, {p.name for p in self.out.iterdir()})
        self.assertEqual(b"PGDMP", archive.read_bytes()[:5])

        restored = DATABASE + "_restored"
        self.server.dropdb(restored)
        self.server.createdb(restored)
        self.addCleanup(self.server.dropdb, restored)
        self.pg_restore(["-h127.0.0.1", "-Upostgres", "-d" + restored, "--exit-on-error", self.win(archive)])
        self.assertEqual(self.original, self.server.table_digests(restored))
        self.assertEqual(self.server.sequence_values(DATABASE), self.server.sequence_values(restored))

    def test_exclude_schemas_only_when_exactly_one(self):
        for value, excluded in (("1", True), ("2", False)):
            with self.subTest(exclude_schemas=value):
                name = f"exclude{value}.dump"
                code, out, err = self.run_tool(["-exclude-schemas", value, "-backup-name", name])
                self.assertEqual(0, code, out + err)
                schemas = self.schemas_in(self.out / name)
                self.assertEqual(excluded, "pictures" not in schemas, schemas)
                self.assertEqual(excluded, "links" not in schemas, schemas)
                self.assertEqual(excluded, "-Upostgres -Npictures -Nlinks -Fc" in out, out)

    def test_suppress_messages_prints_only_the_result(self):
        code, out, err = self.run_tool(["-suppress-messages", "1"])
        self.assertEqual((0, "1\n", ""), (code, out, err))
        self.dated_archive()

    def test_other_backup_names_are_used_literally(self):
        for name in ("nightly.backup", "Quenlor"):
            with self.subTest(name):
                code, out, err = self.run_tool(["-backup-name", name, "-suppress-messages", "1"])
                self.assertEqual((0, "1\n"), (code, out), err)
                self.assertEqual(b"PGDMP", (self.out / name).read_bytes()[:5])
        self.assertEqual({"pellowin-backup.exe", "nightly.backup", "Quenlor"}, {p.name for p in self.out.iterdir()})


class FailedBackupTest(BackupTestCase):
    def assertFailedRun(self, code, out, err, failure_prefix):
        """Exit status 1, result 0, and a failure line starting with `failure_prefix`."""
        self.assertEqual((1, ""), (code, err), out)
        self.assertTrue(out.endswith("\n0\n"), out)
        failures = [line for line in out.split("\n") if line.startswith(failure_prefix)]
        self.assertEqual(1, len(failures), out)
        return failures[0]

    def test_wrong_password_leaves_an_existing_backup_intact(self):
        today = local_dates()[0]
        for label, args, name in (("dated", [], f"quenlor_{today}.backup"),
                                  ("literal", ["-backup-name", "keep.backup"], "keep.backup")):
            with self.subTest(label):
                previous = self.out / name
                previous.write_bytes(b"PGDMP an earlier good backup \x00\xff" * 1000)
                before = previous.read_bytes()
                code, out, err = self.run_tool(args, password="not the password")
                line = self.assertFailedRun(code, out, err, "exit status 1: ")
                self.assertIn('password authentication failed for user "postgres"', out)
                self.assertTrue(line.startswith("exit status 1: pg_dump: error: "), line)
                self.assertEqual(before, previous.read_bytes())
                self.assertNoPartialFiles(self.out)

    def test_failed_rename_keeps_the_completed_dump(self):
        # A folder where the archive should go: pg_dump succeeds, the rename cannot replace it.
        target = self.out / f"quenlor_{local_dates()[0]}.backup"
        target.mkdir()
        code, out, err = self.run_tool()
        line = self.assertFailedRun(code, out, err, "cannot replace ")
        partials = [p for p in self.out.iterdir() if p.name.endswith(".partial")]
        self.assertEqual(1, len(partials), out)
        self.assertTrue(line.startswith(f"cannot replace {self.win(target)} with the completed dump, which is kept at "
                                         f"{self.win(partials[0])}: rename "), line)
        self.assertEqual(b"PGDMP", partials[0].read_bytes()[:5])
        self.assertTrue(target.is_dir())

    def test_temp_that_is_a_file_starts_nothing(self):
        # TEMP names a file, so the tool folder cannot be made: no pg_dump is started.
        blocker = self.scratch / "not a folder"
        blocker.write_text("x")
        code, out, err = self.run_tool(temp=blocker)
        line = self.assertFailedRun(code, out, err, "mkdir ")
        self.assertTrue(line.startswith(f"mkdir {self.win(blocker)}\\: "), line)
        self.assertGreater(len(line), len(f"mkdir {self.win(blocker)}\\: "), "the system's message")
        self.assertNotIn("\n[", out, "the pg_dump command line: nothing is started")
        self.assertEqual({"pellowin-backup.exe"}, {p.name for p in self.out.iterdir()})

    def test_a_held_planted_pg_dump_never_runs(self):
        tools = self.temp / "backup_x86"
        tools.mkdir(parents=True)
        # A real program in pg_dump's place: were it started, it would end
        # with exit status 100 and the run would report that.
        planted = tools / "pg_dump.exe"
        shutil.copy2(winharness.HELPERS_DIR / "child.exe", planted)
        # The marker stays in the scratch folder: the installation clears the tool folder.
        with self.wine.held_open(planted, self.scratch / "pg_dump.exe.held"):
            code, out, err = self.run_tool()
        line = self.assertFailedRun(code, out, err, "remove ")
        self.assertTrue(line.startswith(f"remove {self.pg_dump_path()}: "), line)
        self.assertGreater(len(line), len(f"remove {self.pg_dump_path()}: "), "the system's message")
        self.assertNotIn("exit status", out)
        self.assertNotIn("\n[", out, "the pg_dump command line: nothing is started")
        self.assertEqual({"pellowin-backup.exe"}, {p.name for p in self.out.iterdir()})
        self.assertEqual((winharness.HELPERS_DIR / "child.exe").read_bytes(), planted.read_bytes())

    def test_stopped_server(self):
        stopped = pgserver.PgServer().start()
        port = stopped.port
        stopped.stop()
        code, out, err = self.run_tool(["-hostname", "127.0.0.1"], port=port)
        self.assertFailedRun(code, out, err, "exit status 1: pg_dump: error: ")
        self.assertEqual({"pellowin-backup.exe"}, {p.name for p in self.out.iterdir()})


class RetentionRunTest(BackupTestCase):
    def plant_old_files(self):
        """Backups and other files of various ages in the backup folder."""
        ages = {
            "quenlor_2020_01_01.backup": 40 * DAY,
            "quenlor_2020_01_02.backup": 31 * DAY + 3600,
            "quenlor_2020_01_03.backup": 10 * DAY,
            "nightly.backup": 100 * DAY,
            "Old.BACKUP": 100 * DAY,
            "notes.txt": 100 * DAY,
        }
        for name, age in ages.items():
            path = self.out / name
            path.write_bytes(b"old")
            set_age(path, age)
        return set(ages)

    def test_successful_run_prunes_old_archives_and_keeps_the_new_one(self):
        planted = self.plant_old_files()
        code, out, err = self.run_tool(["-suppress-messages", "1"])
        self.assertEqual((0, "1\n"), (code, out), err)
        archive = self.dated_archive()
        expected = planted - {"quenlor_2020_01_01.backup", "quenlor_2020_01_02.backup", "nightly.backup"}
        self.assertEqual(expected | {"pellowin-backup.exe", archive.name}, {p.name for p in self.out.iterdir()})

    def test_no_pruning_when_switched_off_or_after_a_failed_backup(self):
        for label, args, password, code_expected in (("delete-after 0", ["-delete-after", "0"], None, 0),
                                                     ("delete-after -5", ["-delete-after=-5"], None, 0),
                                                     ("failed backup", [], "wrong", 1)):
            with self.subTest(label):
                for path in self.out.iterdir():
                    if path.name != "pellowin-backup.exe":
                        path.unlink()
                planted = self.plant_old_files()
                code, out, err = self.run_tool(args + ["-suppress-messages", "1", "-backup-name", "new.dump"],
                                               password=password)
                self.assertEqual(code_expected, code, out + err)
                left = {p.name for p in self.out.iterdir()} - {"pellowin-backup.exe", "new.dump"}
                self.assertEqual(planted, left)


if __name__ == "__main__":
    unittest.main()
