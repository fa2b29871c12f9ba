"""Reading the archive back before it replaces the last good one, end to end:
the real executable under Wine, the pg_restore it carries, a real server.

A good dump is read back and published. The damaged archives come from a test
build of the program (helpers/pellowin-backup-standin.exe): the real payload,
but child.exe as its pg_dump, which writes the archive a test hands it and
exits with 0, as a dump damaged on its way to the disk would look. The tool's
own pg_restore has to refuse each one.
"""

import hashlib
import re
import unittest

import custom_archive
import e2esuite
import winharness
from e2esuite import ECHOED_TOKEN, backup_entries, installed, installed_pg_restore, is_partial_name, output_lines, set_age

DATABASE = "verify_sample"
STANDIN_EXE = winharness.HELPERS_DIR / "pellowin-backup-standin.exe"
DAY = 24 * 3600


def truncated(data):
    return data[:len(data) * 6 // 10]


def changed_data_block(data):
    """16 bytes in the middle of the archive (inside the big table's compressed data) turned over."""
    middle = len(data) // 2
    return data[:middle] + bytes(b ^ 0x5A for b in data[middle:middle + 16]) + data[middle + 16:]


def damaged_toc(data):
    """The first table data entry points at the second one's data block, a damage that leaves the
    table of contents readable: pg_restore --list accepts it, a full read does not."""
    entries, _ = custom_archive.read_toc(data)
    first, second = [e.offset_position for e in entries if e.description == b"TABLE DATA"][:2]
    damaged = bytearray(data)
    size = custom_archive.OFFSET_FIELD_BYTES
    damaged[first:first + size] = data[second:second + size]
    return bytes(damaged)


class VerifyTestCase(e2esuite.EndToEndTestCase):
    sample_database = DATABASE

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not STANDIN_EXE.is_file():
            raise AssertionError(f"{STANDIN_EXE} is missing: build the windows preset")
        # One good archive of the sample, from the payload's own pg_dump.
        folder = cls.wine.scratch("good_archive")
        good = folder / "good.backup"
        result = cls.wine.run_payload("pg_dump.exe", ["-h127.0.0.1", "-Upostgres", "-d" + DATABASE, "-Fc",
                                                      "-f" + cls.wine.to_windows(good)],
                                      env={"PGPORT": str(cls.server.port), "PGPASSWORD": cls.server.password})
        if tuple(result) != (0, b"", b""):
            raise AssertionError(f"pg_dump of the sample failed: {result}")
        cls.good = good.read_bytes()

    def pg_restore_read(self, path):
        """What the payload's pg_restore makes of reading the whole archive: (exit code, stderr)."""
        result = self.wine.run_payload("pg_restore.exe", ["-f", "NUL", "--", self.wine.to_windows(path)])
        return result.code, result.stderr.decode("utf-8")

    def run_standin(self, archive, extra=(), writer=None):
        """A run of the stand-in build whose pg_dump writes `archive` (bytes) and exits with 0; with
        `writer` ("during" or "after") another program writes the archive too (child.exe's writer)."""
        source = self.scratch / "handed.backup"
        source.write_bytes(archive)
        mode = "archive " if writer is None else "archive-writer "
        return self.run_backup("-backup-name", "night.backup", *extra, exe=STANDIN_EXE,
                               env={"PELLOWIN_STAND_IN": mode + self.wine.to_windows(source)})

    def run_standin_with_writer(self, archive, when):
        """run_standin with another program (child.exe's writer, outside the run's job) writing the
        partial file `when` ("during": open while pg_dump ends; "after": after pg_dump's end). Returns the
        run's result and how often the writer could write."""
        marker = self.scratch / "writer.ready"
        with self.wine._holding(["writer", self.wine.to_windows(self.backups), when, self.wine.to_windows(marker),
                                 "60"], marker, 120, "the events") as holder:
            result = self.run_standin(archive, writer=when)
        match = re.fullmatch(rb"wrote (\d+)", holder["run"].stdout)
        self.assertIsNotNone(match, holder["run"])
        return result, int(match.group(1))

    def run_log(self):
        return (self.backups / "pellowin-backup.log").read_text(encoding="utf-8")

    def partial_of(self, result, target_name):
        """The partial file that the run's echoed pg_dump command line names."""
        token = ECHOED_TOKEN.search(output_lines(result.stdout)[3])
        self.assertIsNotNone(token, result.stdout)
        return self.wine.to_windows(self.backups / e2esuite.partial_name(target_name, token.group(1)))


class PublishedTest(VerifyTestCase):
    def test_a_good_dump_is_read_back_and_published(self):
        result, started = self.run_tool_traced(self.backup_args("-backup-name", "night.backup"))
        lines = self.assertSucceeded(result)
        # The installed pg_restore read the dump back before it was published.
        self.assertVerifiedBy(started, self.wine.to_windows(installed_pg_restore(result)),
                              self.partial_of(result, "night.backup"), self.run_log())
        # Standard output as before the reading back: the echo, pg_dump's command line, 1.
        self.assertEqual(6, len(lines), result.stdout)
        self.assertTrue(lines[3].startswith("[") and lines[3].endswith("]"), lines[3])
        self.assertEqual(["1", ""], lines[4:])
        self.assertEqual(["night.backup"], backup_entries(self.backups))
        self.assertRestores(self.backups / "night.backup", installed_pg_restore(result))

    def test_an_archive_whose_last_block_begins_at_its_end_gets_the_file_s_digest(self):
        # 20 MB that do not compress, then a small table whose data block comes last: the archive's
        # digest can be taken only once pg_dump is nearly done, from a backlog of several segments
        # (hashed on two threads), while the sealed file's segments are hashed again on several more.
        database = "verify_late_block"
        self.server.dropdb(database)
        self.server.createdb(database)
        self.addCleanup(self.server.dropdb, database)
        self.server.psql("CREATE EXTENSION pgcrypto;\n"
                         "CREATE TABLE blobs (id integer PRIMARY KEY, data bytea NOT NULL);\n"
                         "ALTER TABLE blobs ALTER COLUMN data SET STORAGE EXTERNAL;\n"
                         # The inner series refers to g, so that each row gets bytes of its own.
                         "INSERT INTO blobs SELECT g, (SELECT string_agg(gen_random_bytes(1024), ''::bytea) "
                         "FROM generate_series(1, 1024 + 0 * g)) FROM generate_series(1, 20) g;\n"
                         "CREATE TABLE zz_tail (id integer PRIMARY KEY);\n"
                         "INSERT INTO zz_tail SELECT generate_series(1, 100);\n"
                         "DROP EXTENSION pgcrypto;", db=database)
        result = self.run_backup("-backup-name", "late.backup", database=database)
        self.assertSucceeded(result)
        archive = self.backups / "late.backup"
        data = archive.read_bytes()
        self.assertGreater(len(data), 20 * 1024 * 1024)
        self.assertIn(f"] read {self.partial_of(result, 'late.backup')} back while pg_dump wrote it; ", self.run_log())
        self.assertIn(f"{len(data)} bytes, pg_dump took ", self.run_log())
        self.assertIn("SHA-256 " + hashlib.sha256(data).hexdigest() + "\n", self.run_log())

    def test_the_installed_programs_load_the_installed_zlib(self):
        # The 16 set's pg_dump (the one the suites' server gets) compresses with the zlib1.dll of its folder
        # in the tool folder (the payload's zlib-ng build), never Wine's own. The newest set's pg_restore,
        # which reads it back, links zlib in and has none beside it: there only Wine's own libraries load
        # Wine's copy.
        result = self.run_backup("-backup-name", "night.backup", "-suppress-messages", "1", debug="-all,+loaddll")
        self.assertEqual(0, result.code, result.stdout)
        own_zlib = f"{winharness.DEFAULT_SET.inside}/zlib1.dll"
        self.assertTrue(installed(result, own_zlib).is_file())
        # pg_dump runs twice: the dump, and pg_dumpall's check that its pg_dump is there (-V).
        loads = e2esuite.zlib_loads(result.stderr, self.wine.to_windows(installed(result, e2esuite.DUMPED_BY)))
        self.assertEqual([self.wine.to_windows(installed(result, own_zlib)).lower()] * 2, loads)
        loads = e2esuite.zlib_loads(result.stderr, self.wine.to_windows(installed_pg_restore(result)))
        self.assertEqual([], [load for load in loads if load != "builtin"])

    def test_a_good_archive_from_the_stand_in_is_published_and_retention_runs(self):
        old = self.backups / "old.backup"
        old.write_bytes(b"PGDMP an old backup")
        set_age(old, 40 * DAY)
        result = self.run_standin(self.good, ["-delete-after", "30"])
        lines = self.assertSucceeded(result)
        self.assertTrue(self.good == (self.backups / "night.backup").read_bytes())
        self.assertEqual(["night.backup"], backup_entries(self.backups, globals_files=True))
        # The real pg_dumpall fails beside the stand-in pg_dump (it checks pg_dump -V first): the globals
        # file alone is missing, the result stays 1 and retention still runs.
        failure = [line for line in lines if line.startswith("cannot write the globals file ")]
        self.assertEqual(1, len(failure), lines)
        self.assertIn("night.globals.sql: exit status 1: ", failure[0])
        self.assertIn('pg_dumpall: error: program "pg_dump" is needed by pg_dumpall', result.stdout.decode())
        self.assertFalse(old.exists())


class SealedPartialTest(VerifyTestCase):
    """Once pg_dump has ended, no one else can write the partial file: what is read back, hashed and
    published is one content."""

    def test_a_writer_that_still_holds_the_partial_fails_the_run_and_nothing_is_published(self):
        result, _ = self.run_standin_with_writer(self.good, "during")
        line = RefusedTest.assertOneFailureLine(self, result, "the partial file ")
        self.assertEqual(f"the partial file {self.partial_of(result, 'night.backup')} is still open for writing "
                         "by another program", line)
        self.assertEqual([], backup_entries(self.backups))

    def test_a_writer_after_pg_dump_has_ended_cannot_change_what_is_published(self):
        # The writer starts 50 ms after pg_dump's end (the run seals the file first) and tries for 3 s,
        # through the reading back and the rename.
        for round_number in range(2):
            with self.subTest(round=round_number):
                for path in self.backups.iterdir():
                    path.unlink()
                result, wrote = self.run_standin_with_writer(self.good, "after")
                self.assertEqual(0, wrote, result.stdout)
                self.assertSucceeded(result)
                archive = self.backups / "night.backup"
                self.assertTrue(self.good == archive.read_bytes())
                log = (self.backups / "pellowin-backup.log").read_text(encoding="utf-8")
                self.assertIn("SHA-256 " + hashlib.sha256(self.good).hexdigest(), log)


class RefusedTest(VerifyTestCase):
    def test_damaged_archives_are_refused_and_the_earlier_one_stays(self):
        # Each with why the read while pg_dump wrote could not stand for the file.
        damages = (
            ("truncated", truncated, "could not read from input file: end of file",
             "pg_restore ended with exit status 1"),
            ("data block changed", changed_data_block, "could not uncompress data: ",
             "pg_restore ended with exit status 1"),
            # pg_restore reads a pipe without seeking, by the blocks' own dump ids: only the check of the
            # final table of contents against where the blocks were finds this one.
            ("table of contents damaged", damaged_toc, "found unexpected block ID", "the entry of dump id "),
        )
        earlier = self.backups / "night.backup"
        for label, damage, message, reason in damages:
            with self.subTest(label):
                archive = damage(self.good)
                # What the full read says of this archive is the failure line's tail.
                probe = self.scratch / "probe.backup"
                probe.write_bytes(archive)
                code, expected_output = self.pg_restore_read(probe)
                self.assertEqual(1, code)
                self.assertIn(message, expected_output)
                probe.unlink()
                earlier.write_bytes(self.good[:-1] + b"\x01")
                set_age(earlier, 40 * DAY)
                before = earlier.read_bytes()
                old = self.backups / "old.backup"
                old.write_bytes(b"PGDMP an old backup")
                set_age(old, 40 * DAY)

                result = self.run_standin(archive, ["-delete-after", "30"])

                line = self.assertOneFailureLine(result, "verify ")
                partial = self.partial_of(result, "night.backup")
                # pg_restore's line ends (CR LF) end the tool's lines, which take no CR of theirs.
                first_line = expected_output.replace("\r\n", "\n").split("\n")[0]
                self.assertEqual(f"verify {partial}: exit status 1: {first_line}", line)
                # Refused by the sequential read of the sealed file, whatever the read beside pg_dump found.
                self.assertIn(f"] read {partial} back again after pg_dump: {reason}", self.run_log())
                self.assertEqual(["0", ""], output_lines(result.stdout)[-2:])
                # The earlier archive is as it was, the refused dump is gone, retention did not run.
                self.assertTrue(before == earlier.read_bytes())
                self.assertEqual(["night.backup", "old.backup"], backup_entries(self.backups))
                self.assertFalse(any(is_partial_name(p.name) for p in self.backups.iterdir()))

    def test_an_archive_changed_behind_what_was_read_is_read_again_whole(self):
        # pg_dump writes each data block once; one that wrote an earlier part again after pg_restore had
        # read it (child.exe writes the first archive, then 3 s later the second over it in place) leaves a
        # file that is not what pg_restore read. The run reads the sealed file again whole, and that read
        # decides: a damage written late is refused, a good file written over a damaged one is published.
        damaged = changed_data_block(self.good)
        cases = (
            ("damage written late", self.good, damaged, "the data blocks were written again after pg_restore "
                                                        "had read them"),
            ("damage written over", damaged, self.good, "pg_restore ended with exit status 1"),
        )
        for label, first, final, reason in cases:
            with self.subTest(label):
                for path in self.backups.iterdir():
                    path.unlink()
                (self.scratch / "first.backup").write_bytes(first)
                (self.scratch / "final.backup").write_bytes(final)
                mode = ("archive-rewrite " + self.wine.to_windows(self.scratch / "first.backup") + " "
                        + self.wine.to_windows(self.scratch / "final.backup"))
                result = self.run_backup("-backup-name", "night.backup", exe=STANDIN_EXE,
                                         env={"PELLOWIN_STAND_IN": mode})
                partial = self.partial_of(result, "night.backup")
                self.assertIn(f"] read {partial} back again after pg_dump: {reason}\n", self.run_log())
                if final is damaged:
                    line = self.assertOneFailureLine(result, "verify ")
                    self.assertTrue(line.startswith(f"verify {partial}: exit status 1: pg_restore: error: could "
                                                    "not uncompress data: "), line)
                    self.assertEqual([], backup_entries(self.backups))
                else:
                    self.assertSucceeded(result)
                    self.assertTrue(self.good == (self.backups / "night.backup").read_bytes())

    def test_the_damaged_table_of_contents_passes_a_listing(self):
        # Why the reading back is a full read: a listing reads only the table of contents.
        archive = self.scratch / "toc.backup"
        archive.write_bytes(damaged_toc(self.good))
        result = self.wine.run_payload("pg_restore.exe", ["--list", self.wine.to_windows(archive)])
        self.assertEqual((0, b""), (result.code, result.stderr))


if __name__ == "__main__":
    unittest.main()
