"""The tool folder is the run's own, and runs that share it take turns: the real
executable under Wine, its real payload, a real server.

An attacker on the same machine may leave anything in TEMP\\backup_x86 before a
run: files the tool never writes (a DLL that pg_dump looks for beside itself),
files held open so that they cannot be removed, links to folders and files
elsewhere. The run either starts pg_dump from a folder holding exactly what it
wrote itself, or starts nothing and says why; it never touches anything outside
the folder. Under Wine a Unix symbolic link shows as a reparse point.
"""

import concurrent.futures
import os
import random
import threading
import time
import unittest

import e2esuite
from e2esuite import output_lines as lines
from winharness import PAYLOAD_DIR

INSTALLED = sorted(p.name for p in PAYLOAD_DIR.iterdir()) if PAYLOAD_DIR.is_dir() else []
SAMPLE_DB = "tool_folder_sample"
# Big enough that a dump under Wine takes about as long as the start of a run,
# so that two runs started together would dump at the same time.
BIG_DB = "tool_folder_big"
BIG_SQL = """
CREATE TABLE readings (id bigint PRIMARY KEY, sensor text NOT NULL, taken timestamptz NOT NULL,
                       value double precision, note text);
INSERT INTO readings
SELECT i, 'sensor-' || (i % 97), timestamptz '2024-01-01' + i * interval '1 second', random() * 1000,
       md5(i::text) || md5((i * 7)::text) || md5((i * 13)::text)
FROM generate_series(1, 400000) AS i;
"""


class ToolFolderTestCase(e2esuite.EndToEndTestCase):
    sample_database = SAMPLE_DB

    def setUp(self):
        self.scratch = self.wine.scratch(self.id().rsplit(".", 1)[-1])
        self.temp = self.scratch / "temp"
        self.temp.mkdir()
        self.backups = self.scratch / "backups"
        self.backups.mkdir()

    def backup(self, database=SAMPLE_DB, backup_name="quenlor"):
        """One run of the tool with this test's TEMP, into this test's backup folder."""
        return self.run_tool(["-hostname", "127.0.0.1", "-database", database, "-backup-name", backup_name,
                              "-backup-path", self.wine.to_windows(self.backups)], temp=self.temp, timeout=600)

    def assertNothingStarted(self, result, failure_prefix):
        """Exit status 1, result 0, one failure line with the system's message, and no pg_dump."""
        out = lines(result.stdout)
        self.assertEqual((1, b""), (result.code, result.stderr), result.stdout)
        self.assertEqual(["0", ""], out[-2:], result.stdout)
        self.assertEqual(6, len(out), result.stdout)  # three echo lines, the failure, the result, ""
        self.assertTrue(out[3].startswith(failure_prefix), result.stdout)
        self.assertTrue(out[3][len(failure_prefix):].strip(), "the system's message is missing")
        self.assertEqual([], e2esuite.backup_entries(self.backups), "pg_dump ran")
        self.assertNotIn(self.server.password.encode(), result.stdout)
        return out[3]

    def assertFreshToolFolder(self, folder):
        self.assertEqual(INSTALLED, sorted(p.name for p in folder.iterdir()))
        for name in INSTALLED:
            self.assertFalse((folder / name).is_symlink(), name)
            self.assertTrue((PAYLOAD_DIR / name).read_bytes() == (folder / name).read_bytes(), name)

    def assertFreshFolderOrRefusedLink(self, result, tool, links):
        """Windows removes a link as a link, and the run goes on from a fresh folder. Wine follows
        Unix symbolic links even when asked not to: then the tool must refuse the link, leave it
        as it is and start nothing."""
        if result.code == 0:
            self.assertEqual(["1", ""], lines(result.stdout)[-2:], result.stdout)
            self.assertFalse(tool.is_symlink())
            self.assertFreshToolFolder(tool)
            return
        refused = self.assertNothingStarted(result, "remove ")
        named = [link for link in links if refused.startswith(f"remove {self.wine.to_windows(link)}: it leads to ")]
        self.assertEqual(1, len(named), refused)
        self.assertTrue(refused.endswith(", a link this system follows; left as it is"), refused)
        self.assertTrue(named[0].is_symlink())

    def pg_restore(self, args):
        """Runs the installed pg_restore.exe (the server's own may be older than the archives)."""
        return self.wine.run(self.temp / "backup_x86" / "pg_restore.exe", ["-h127.0.0.1", "-Upostgres", *args],
                             env=self.server_env(), timeout=600)


class PlantedFilesTest(ToolFolderTestCase):
    def test_a_held_dll_the_tool_never_writes_stops_the_run(self):
        tool = self.temp / "backup_x86"
        tool.mkdir()
        # pg_dump.exe looks for VCRUNTIME140.dll in its own folder first.
        planted = tool / "VCRUNTIME140.dll"
        planted.write_bytes((PAYLOAD_DIR / "libzstd.dll").read_bytes())
        with self.wine.held_open(planted, self.scratch / "planted.held"):
            result = self.backup()
        self.assertNothingStarted(result, "remove " + self.wine.to_windows(planted) + ": ")
        self.assertTrue(planted.is_file())

    def test_links_in_the_old_folder_are_removed_and_never_followed(self):
        # Bait outside TEMP that a removal following links would delete.
        outside = self.scratch / "outside"
        (outside / "folder" / "deeper").mkdir(parents=True)
        bait = {outside / "folder" / f"bait{i}.txt": f"bait {i}" for i in range(50)}
        bait[outside / "folder" / "deeper" / "bait.dll"] = "deeper bait"
        bait[outside / "file.txt"] = "a file outside"
        for path, text in bait.items():
            path.write_text(text)
        os.chmod(outside / "folder" / "bait0.txt", 0o444)

        tool = self.temp / "backup_x86"
        (tool / "sub folder" / "deeper").mkdir(parents=True)
        (tool / "foreign.dll").write_bytes(b"MZ planted")
        (tool / "pg_dump.exe").write_bytes(b"not the real pg_dump")
        (tool / "read-only.txt").write_text("read-only")
        os.chmod(tool / "read-only.txt", 0o444)
        (tool / "sub folder" / "deeper" / "note.txt").write_text("left behind")
        os.symlink(outside / "folder", tool / "link to a folder")
        os.symlink(outside / "file.txt", tool / "link to a file")
        os.symlink(outside / "folder", tool / "sub folder" / "deeper" / "nested link")
        os.symlink(outside / "missing", tool / "dangling link")

        result = self.backup()
        links = [tool / "link to a folder", tool / "link to a file", tool / "sub folder" / "deeper" / "nested link",
                 tool / "dangling link"]
        self.assertFreshFolderOrRefusedLink(result, tool, links)
        for path, text in bait.items():
            self.assertEqual(text, path.read_text(), path)
        self.assertEqual({f"bait{i}.txt" for i in range(50)} | {"deeper"},
                         {p.name for p in (outside / "folder").iterdir()})

    def test_the_tool_folder_itself_a_link_to_a_folder_outside(self):
        outside = self.scratch / "outside"
        outside.mkdir()
        (outside / "keep.txt").write_text("keep")
        (outside / "pg_dump.exe").write_bytes(b"not the real pg_dump")
        os.symlink(outside, self.temp / "backup_x86")

        result = self.backup()
        self.assertFreshFolderOrRefusedLink(result, self.temp / "backup_x86", [self.temp / "backup_x86"])
        self.assertEqual(["keep.txt", "pg_dump.exe"], sorted(p.name for p in outside.iterdir()))
        self.assertEqual(b"not the real pg_dump", (outside / "pg_dump.exe").read_bytes())


class SharedTempTest(ToolFolderTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.dropdb(BIG_DB)
        cls.server.createdb(BIG_DB)
        cls.server.psql(BIG_SQL, db=BIG_DB)

    def test_two_runs_started_together_take_turns_and_both_succeed(self):
        pairs = 10
        rng = random.Random(8)
        timings = []
        for pair in range(pairs):
            results = {}

            def run(label):
                started = time.monotonic()
                results[label] = (self.backup(database=BIG_DB, backup_name=f"pair{pair}{label}.backup"),
                                  started, time.monotonic())

            first = threading.Thread(target=run, args=("a",))
            second = threading.Thread(target=run, args=("b",))
            first.start()
            time.sleep(rng.uniform(0, 0.2))
            second.start()
            first.join()
            second.join()
            for label in "ab":
                result = results[label][0]
                with self.subTest(pair=pair, run=label):
                    self.assertEqual((0, b""), (result.code, result.stderr), result.stdout)
                    self.assertEqual(["1", ""], lines(result.stdout)[-2:], result.stdout)
            timings.append(results)

        archives = [self.backups / name for name in e2esuite.backup_entries(self.backups)]
        self.assertEqual(sorted(f"pair{i}{label}.backup" for i in range(pairs) for label in "ab"),
                         [p.name for p in archives])
        # Every archive reads to its end (pg_restore turns all of it into SQL);
        # the last pair's two are restored and compared with the database.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            checks = list(pool.map(lambda a: self.pg_restore(["-f", "NUL", self.wine.to_windows(a)]), archives))
        for archive, check in zip(archives, checks):
            self.assertEqual((0, b"", b""), tuple(check), archive.name)
        digests = self.server.table_digests(BIG_DB)
        restored = BIG_DB + "_restored"
        self.addCleanup(self.server.dropdb, restored)
        for archive in archives[-2:]:
            self.server.dropdb(restored)
            self.server.createdb(restored)
            self.assertEqual((0, b"", b""),
                             tuple(self.pg_restore(["-d" + restored, "--exit-on-error", self.wine.to_windows(archive)])))
            self.assertEqual(digests, self.server.table_digests(restored), archive.name)
        spans = [max(r[2] for r in t.values()) - min(r[1] for r in t.values()) for t in timings]
        singles = [r[2] - r[1] for t in timings for r in t.values()]
        print(f"\n{pairs} pairs: a pair took {min(spans):.1f} to {max(spans):.1f} s, "
              f"one run {min(singles):.1f} to {max(singles):.1f} s")


if __name__ == "__main__":
    unittest.main()
