"""The tool folder that every run lays out, on the real executable under Wine.

Each run installs the payload into TEMP\\backup_x86, kept between runs while it
is the account's own, and then starts pg_dump from there. Most runs here point pg_dump at a closed port on 127.0.0.1, so that the
backup fails at once after the installation (the run prints 0 and ends with
exit status 1); one run against a real server makes an archive and restores it
with the installed pg_restore.
"""

import os
import unittest
from pathlib import Path

import e2esuite
import winharness
from e2esuite import LOCK_FILE_NAME, dumped_by, installed_pg_restore, output_lines, quoted
from winharness import SOURCE_DIR

SAMPLE_DB = "install_sample"
# A letter outside every ANSI code page: the backup job refuses such an
# argument before it starts pg_dump, so nothing reads the installed files.
UNRECEIVABLE_DATABASE = "install_\U0001F418"


class InstallTest(e2esuite.EndToEndTestCase):
    # No server: run_tool gives pg_dump the closed port, whose connection is refused at once.
    # These runs fail before an archive exists; still, pg_dump's file goes to the test's backup folder.
    backup_database = "install_absent"

    def assertConnectionRefused(self, result, program):
        """The run went through to pg_dump, which could not connect; it printed 0 and ended with 1."""
        out = output_lines(result.stdout)
        self.assertEqual((1, b""), (result.code, result.stderr), result.stdout)
        self.assertEqual(["0", ""], out[-2:], result.stdout)
        self.assertIn(f"[{program} -h127.0.0.1 ", result.stdout.decode(), "the echoed pg_dump command line")
        # pg_dump's own message: the installed program and its libraries ran.
        self.assertIn(f'exit status 1: pg_dump: error: connection to server at "127.0.0.1", '
                      f'port {self.closed_port} failed', result.stdout.decode())

    def test_replaces_whatever_the_tool_folder_held(self):
        temp = self.scratch / "temp"
        tool = temp / "backup_x86"
        (tool / "stray folder" / "deeper").mkdir(parents=True)
        # Open to no one else, which Wine reads as the account's own: the run keeps it.
        os.chmod(tool, 0o700)
        (tool / "stray folder" / "deeper" / "note.txt").write_text("left behind")
        (tool / "stray.txt").write_text("left behind")
        (tool / "read-only stray.txt").write_text("left behind")
        # Wine shows a file without write permission as read-only.
        os.chmod(tool / "read-only stray.txt", 0o444)
        # A stale, read-only pg_dump.exe, longer than the real one.
        (tool / "pg_dump.exe").write_bytes(b"stale" * 300000)
        os.chmod(tool / "pg_dump.exe", 0o444)
        # Where the older sets go: a file in the place of one folder, strays in the other.
        (tool / "16").write_bytes(b"a file where a folder goes")
        (tool / "17" / "deeper").mkdir(parents=True)
        (tool / "17" / "libpq.dll").write_bytes(b"an older libpq")
        (tool / "17" / "deeper" / "stray.dll").write_bytes(b"MZ stray")

        result = self.run_backup(database=UNRECEIVABLE_DATABASE, temp=temp)
        program = self.wine.to_windows(tool) + "\\" + dumped_by()
        # Echo lines, the pg_dump command line and the refusal: no installation error between them.
        self.assertNothingStarted(result, f"cannot start {program}: a value has characters that pg_dump cannot "
                                  f"receive in the system's code page: -database {quoted(UNRECEIVABLE_DATABASE)} "
                                  "in code page 1252", whole=True, before=4)
        self.assertHoldsThePayload(tool, also=[LOCK_FILE_NAME])

    def test_creates_a_temp_folder_that_does_not_exist(self):
        temp = self.scratch / winharness.ODD_FOLDER_NAME / "nested" / "Temp"
        result = self.run_backup(temp=temp)
        self.assertConnectionRefused(result, self.wine.to_windows(temp / "backup_x86") + "\\" + dumped_by())
        # pg_dump has loaded its libraries by now, which moves their access times.
        self.assertHoldsThePayload(temp / "backup_x86", access_times=False, also=[LOCK_FILE_NAME])
        self.assertEqual(["backup_x86"], [p.name for p in temp.iterdir()])

    def test_without_temp_uses_the_root_of_the_current_drive(self):
        drive_folder = self.scratch / "drive"
        drive_folder.mkdir()
        (drive_folder / "backup_x86").mkdir(mode=0o700)
        os.chmod(drive_folder / "backup_x86", 0o700)
        (drive_folder / "backup_x86" / "stray.txt").write_text("left behind")
        # Started in a sub-folder, so that a tool folder relative to the
        # working folder would land somewhere else than the drive's root.
        (drive_folder / "jobs").mkdir()
        drive = self.wine.add_drive("S", drive_folder)
        self.addCleanup(self.wine.remove_drive, "S")
        elsewhere = [self.wine.to_unix("C:\\backup_x86"), self.wine.to_unix("Z:\\backup_x86")]
        wine_root = Path(os.environ.get("PELLOWIN_WINE_ROOT", SOURCE_DIR / ".cache" / "wine-root"))
        if wine_root.is_dir():
            elsewhere.append(wine_root / "backup_x86")
        before = {path: path.exists() for path in elsewhere}

        result = self.run_backup(unset=["TEMP"], cwd=drive + "jobs")
        # The root of the current drive, made a full path at the start like every folder of the run.
        self.assertConnectionRefused(result, drive + "backup_x86\\" + dumped_by())
        self.assertHoldsThePayload(drive_folder / "backup_x86", access_times=False, also=[LOCK_FILE_NAME])
        self.assertEqual([], list((drive_folder / "jobs").iterdir()))
        self.assertEqual(before, {path: path.exists() for path in elsewhere}, "a tool folder at another root")


class RealBackupTest(e2esuite.EndToEndTestCase):
    sample_database = SAMPLE_DB

    def test_archive_from_a_clean_temp_restores_with_the_installed_pg_restore(self):
        temp = self.scratch / "Temp"
        result = self.run_backup(temp=temp)
        self.assertSucceeded(result)
        archive = self.dated_archive(result, alone=True)
        self.assertRestores(archive, installed_pg_restore(temp))


if __name__ == "__main__":
    unittest.main()
