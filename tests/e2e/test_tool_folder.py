"""The tool folder is the run's own, and runs that share it take turns: the real
executable under Wine, its real payload, a real server.

An attacker on the same machine may take the name TEMP\\backup_x86 before a run
or while runs happen, leave anything in it (a DLL that pg_dump looks for beside
itself, files held open so that they cannot be removed, links to folders and
files elsewhere), or create kernel objects under the names older runs locked.
The run starts pg_dump only from a folder holding exactly what it wrote itself:
the kept folder when the system says it is the account's own and it can be
emptied, or else a private folder of the run's own beside it, which one line
names. It never touches anything outside those folders, and no one can stop it.

Wine is not Windows: it keeps no access list that a test could set for another
account. What it does keep are the Unix permission bits and owner, read back as
entries: a folder open to others (mode 0777 or 0755) reads as "open to
Everyone", one of mode 0700 as the account's own; a file of another Unix user
(chown) reads as owned by someone else (ANONYMOUS LOGON); `chattr +i` stands in
for an entry that denies the tool. A Unix symbolic link shows as a reparse point
that Wine follows.
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import random
import threading
import time
import unittest

import e2esuite
import winetrace
from e2esuite import LOCK_FILE_NAME, TOOL_FOLDER_NOTICE as NOTICE, backup_entries, dumped_by, installed_names, installed_pg_restore, set_files
from e2esuite import output_lines as lines
from winharness import HELPERS_DIR, PAYLOAD_DIR

INSTALLED = installed_names()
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
    # ctest runs each class on its own, side by side: a prefix and a sample database of its own.
    prefix_per_class = True

    test_folders = ("temp", "backups")

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        cls.sample_database = f"{SAMPLE_DB}_{cls.__name__.lower()}"

    def backup(self, database=None, backup_name="quenlor"):
        """One run of the tool with this test's TEMP, into this test's backup folder (of the class's sample
        database unless `database` names another)."""
        return self.run_backup("-backup-name", backup_name, database=database, temp=self.temp, timeout=600)

    def assertSucceededFromAToolFolder(self, result):
        """A run that succeeded, with the archive's pg_dump started from the kept tool folder or the
        run's own folder beside it; returns the fallback line's match, or None for the kept folder."""
        out = self.assertSucceeded(result)
        notices = [NOTICE.match(line) for line in out if line.startswith("the tool folder ")]
        self.assertLessEqual(len(notices), 1, result.stdout)
        tool = self.wine.to_windows(self.temp / "backup_x86")
        if notices:
            self.assertIsNotNone(notices[0], result.stdout)
            self.assertEqual(tool, notices[0]["tool"])
            started_from = notices[0]["own"]
            self.assertFalse(self.wine.to_unix(started_from).exists(), "the run's own folder stays")
        else:
            started_from = tool
        self.assertIn(f"\n[{started_from}\\{dumped_by()} ".encode(), result.stdout)
        self.assertNotIn(self.server.password.encode(), result.stdout)
        self.assertEqual([], self.own_folders(), "a run's own folder was left")
        return notices[0] if notices else None

    def own_folders(self):
        return sorted(p.name for p in self.temp.iterdir() if p.name.startswith("backup_x86."))

    def assertKeptToolFolder(self, folder):
        """The kept folder: the payload as installed (pg_dump has run from it since) and the lock file."""
        self.assertHoldsThePayload(folder, access_times=False, also=[LOCK_FILE_NAME])

    def pg_restore(self, args):
        """Runs the installed pg_restore.exe (the server's own may be older than the archives)."""
        return self.run_installed_pg_restore(self.temp, ["-h127.0.0.1", "-Upostgres", *args])


class PlantedFilesTest(ToolFolderTestCase):
    def test_a_held_dll_the_tool_never_writes_stops_nothing(self):
        tool = self.temp / "backup_x86"
        tool.mkdir(mode=0o700)
        os.chmod(tool, 0o700)
        # pg_dump.exe looks for VCRUNTIME140.dll in its own folder first.
        planted = tool / "VCRUNTIME140.dll"
        planted.write_bytes((PAYLOAD_DIR / "libzstd.dll").read_bytes())
        with self.wine.held_open(planted, self.scratch / "planted.held"):
            result = self.backup()
            notice = self.assertSucceededFromAToolFolder(result)
        self.assertEqual("cannot be emptied", notice["why"])
        self.assertTrue(notice["detail"].startswith(f"remove {self.wine.to_windows(planted)}: "), notice["detail"])
        # Said right after the echo lines, before pg_dump's command line.
        self.assertEqual(notice.string, lines(result.stdout)[3])
        self.assertEqual((PAYLOAD_DIR / "libzstd.dll").read_bytes(), planted.read_bytes())
        self.assertEqual(["backup_x86"], sorted(p.name for p in self.temp.iterdir()))
        # Once it can be emptied the kept folder is used again.
        self.assertIsNone(self.assertSucceededFromAToolFolder(self.backup()))
        self.assertKeptToolFolder(tool)

    def test_links_in_the_old_folder_are_never_followed(self):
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
        # The account's own, so that the run empties it.
        os.chmod(tool, 0o700)
        (tool / "foreign.dll").write_bytes(b"MZ planted")
        (tool / "pg_dump.exe").write_bytes(b"not the real pg_dump")
        (tool / "read-only.txt").write_text("read-only")
        os.chmod(tool / "read-only.txt", 0o444)
        (tool / "sub folder" / "deeper" / "note.txt").write_text("left behind")
        links = [tool / "link to a folder", tool / "link to a file", tool / "sub folder" / "deeper" / "nested link",
                 tool / "dangling link"]
        os.symlink(outside / "folder", links[0])
        os.symlink(outside / "file.txt", links[1])
        os.symlink(outside / "folder", links[2])
        os.symlink(outside / "missing", links[3])

        notice = self.assertSucceededFromAToolFolder(self.backup())
        if notice is None:
            # Windows removes a link as a link.
            self.assertKeptToolFolder(tool)
        else:
            # Wine follows Unix links even when asked not to: the emptying stops at one and says so.
            self.assertEqual("cannot be emptied", notice["why"])
            named = [link for link in links
                     if notice["detail"].startswith(f"remove {self.wine.to_windows(link)}: it leads to ")]
            self.assertEqual(1, len(named), notice["detail"])
            self.assertTrue(named[0].is_symlink())
        for path, text in bait.items():
            self.assertEqual(text, path.read_text(), path)
        self.assertEqual({f"bait{i}.txt" for i in range(50)} | {"deeper"},
                         {p.name for p in (outside / "folder").iterdir()})

    def test_the_tool_folder_itself_a_link_to_a_folder_outside(self):
        outside = self.scratch / "outside"
        outside.mkdir(mode=0o700)
        os.chmod(outside, 0o700)
        (outside / "keep.txt").write_text("keep")
        (outside / "pg_dump.exe").write_bytes(b"not the real pg_dump")
        os.symlink(outside, self.temp / "backup_x86")

        notice = self.assertSucceededFromAToolFolder(self.backup())
        # Never used through the link, whether the system shows it as one or follows it.
        self.assertIsNotNone(notice)
        self.assertEqual("cannot be used", notice["why"])
        self.assertTrue((self.temp / "backup_x86").is_symlink())
        self.assertEqual(["keep.txt", "pg_dump.exe"], sorted(p.name for p in outside.iterdir()))
        self.assertEqual(b"not the real pg_dump", (outside / "pg_dump.exe").read_bytes())


FOREIGN_UID = 12345


def foreign(path):
    """Gives `path` to another Unix user, whom Wine shows as another account."""
    os.chown(path, FOREIGN_UID, FOREIGN_UID)


def immutable(path, on=True):
    """chattr +i (or -i) on a unix path; False when this file system or account cannot."""
    return subprocess.run(["chattr", "+i" if on else "-i", str(path)], capture_output=True).returncode == 0


def old_lock_name(folder_key):
    """The mutex name that runs before the file lock took for a tool folder: FNV-1a of the upper-cased
    full path."""
    value = 14695981039346656037
    for byte in folder_key.upper().encode("utf-8"):
        value = ((value ^ byte) * 1099511628211) % (1 << 64)
    return f"Global\\pellowin-backup-tool-folder-{value:016x}"


class SquattedToolFolderTest(ToolFolderTestCase):
    def test_a_racer_that_keeps_taking_the_name_stops_nothing(self):
        tool = self.temp / "backup_x86"
        stop = threading.Event()
        wins = []

        def racer():
            # As another account would: take the name whenever it is free and open it to everyone.
            # Given away before it is opened: a folder of the run's own account that is open to
            # others, which another account cannot make, would be taken back by the run.
            while not stop.is_set():
                try:
                    os.mkdir(tool, 0o700)
                    foreign(tool)
                    os.chmod(tool, 0o777)
                    wins.append(time.monotonic())
                except OSError:
                    pass
                try:
                    # Gives the name back when the folder is its own and empty, to take it again.
                    if not any(tool.iterdir()):
                        os.rmdir(tool)
                except OSError:
                    pass

        thread = threading.Thread(target=racer, daemon=True)
        thread.start()
        try:
            notices = [self.assertSucceededFromAToolFolder(self.backup(backup_name=f"race{i}.backup")) for i in range(5)]
        finally:
            stop.set()
            thread.join()
        for notice in notices:
            if notice is not None:
                self.assertIn(notice["why"], ("is not this account's own", "cannot be used"), notice.string)
        print(f"\nthe racer took the name {len(wins)} times; {sum(n is not None for n in notices)} of 5 runs "
              "installed beside it")
        self.assertEqual(sorted(f"race{i}.backup" for i in range(5)), backup_entries(self.backups))

    def test_a_folder_of_someone_else_or_one_that_cannot_be_emptied_stops_nothing(self):
        tool = self.temp / "backup_x86"
        tool.mkdir()
        os.chmod(tool, 0o777)
        foreign(tool)
        (tool / "pg_dump.exe").write_bytes(b"not the real pg_dump")
        # Printed also with -suppress-messages: the administrator needs to know.
        result = self.run_backup("-backup-name", "open.backup", "-suppress-messages", "1", temp=self.temp,
                                 timeout=600)
        out = lines(result.stdout)
        self.assertEqual((0, b"", ["1", ""]), (result.code, result.stderr, out[1:]), result.stdout)
        notice = NOTICE.match(out[0])
        self.assertIsNotNone(notice, result.stdout)
        self.assertEqual("is not this account's own", notice["why"])
        # The owner as DOMAIN\name (SID), and whom it is open to.
        self.assertRegex(notice["detail"], r"^owner .+\\.+ \(S-1-5-[0-9-]+\); open to .*Everyone \(S-1-1-0\)")
        self.assertEqual(b"not the real pg_dump", (tool / "pg_dump.exe").read_bytes())
        self.assertEqual((0o777, FOREIGN_UID), (tool.stat().st_mode & 0o777, tool.stat().st_uid))
        self.assertEqual([], self.own_folders())
        os.chown(tool, os.getuid(), os.getgid())

        # The account's own folder, with a file in it that cannot be deleted, then
        # the folder itself unchangeable: both left as they are.
        os.chmod(tool, 0o700)
        stuck = tool / "stuck.dll"
        stuck.write_bytes(b"MZ stuck")
        if not immutable(stuck):
            self.skipTest("chattr +i is not available here")
        self.addCleanup(immutable, stuck, False)
        notice = self.assertSucceededFromAToolFolder(self.backup(backup_name="stuck.backup"))
        self.assertEqual("cannot be emptied", notice["why"])
        self.assertTrue(notice["detail"].startswith(f"remove {self.wine.to_windows(stuck)}: "), notice["detail"])
        self.assertRegex(notice["detail"], r"; owner .+ \(S-1-5-[0-9-]+\)$")
        self.assertTrue(stuck.exists())
        immutable(stuck, False)
        stuck.unlink()
        self.assertTrue(immutable(tool))
        self.addCleanup(immutable, tool, False)
        notice = self.assertSucceededFromAToolFolder(self.backup(backup_name="frozen.backup"))
        self.assertIn(notice["why"], ("cannot be used", "cannot be emptied", "cannot be written"), notice.string)
        # Open to others as well: the access list cannot be taken back, and the run says so.
        immutable(tool, False)
        os.chmod(tool, 0o777)
        self.assertTrue(immutable(tool))
        notice = self.assertSucceededFromAToolFolder(self.backup(backup_name="frozen-open.backup"))
        self.assertEqual("cannot be used", notice["why"])
        self.assertTrue(notice["detail"].startswith(f"set the access list of {self.wine.to_windows(tool)}: "),
                        notice["detail"])
        self.assertEqual(0o777, tool.stat().st_mode & 0o777)
        immutable(tool, False)
        os.chmod(tool, 0o700)

        # Nothing in the way: the kept folder is used again, and twice in a row.
        for name in ("again.backup", "and-again.backup"):
            self.assertIsNone(self.assertSucceededFromAToolFolder(self.backup(backup_name=name)))
            self.assertKeptToolFolder(tool)
        self.assertEqual(sorted(["open.backup", "stuck.backup", "frozen.backup", "frozen-open.backup", "again.backup",
                                 "and-again.backup"]),
                         backup_entries(self.backups))

    def test_an_open_folder_of_the_accounts_own_is_taken_back_and_used(self):
        # As an earlier tool or an administrator's mkdir leaves it: ours, open to everyone.
        tool = self.temp / "backup_x86"
        tool.mkdir()
        os.chmod(tool, 0o777)
        (tool / "pg_dump.exe").write_bytes(b"not the real pg_dump")
        (tool / LOCK_FILE_NAME).write_bytes(b"made while anyone could")
        result = self.run_backup("-backup-name", "open.backup", "-suppress-messages", "1", temp=self.temp,
                                 timeout=600)
        self.assertEqual((0, b"", ["1", ""]), (result.code, result.stderr, lines(result.stdout)), result.stdout)
        self.assertKeptToolFolder(tool)
        self.assertEqual(b"", (tool / LOCK_FILE_NAME).read_bytes())
        self.assertEqual(0, tool.stat().st_mode & 0o007)
        taken = [line for line in self.log_lines() if " was open to " in line]
        self.assertEqual(1, len(taken), taken)
        self.assertRegex(taken[0], rf"the tool folder {re.escape(self.wine.to_windows(tool))} was open to "
                         r".*Everyone \(S-1-1-0\).*; this run took back its access list \(this account, SYSTEM and "
                         r"Administrators only\) and uses it$")
        # Ours now: used as it is, nothing to take back.
        self.assertIsNone(self.assertSucceededFromAToolFolder(self.backup(backup_name="again.backup")))
        self.assertEqual(1, sum(" was open to " in line for line in self.log_lines()))

    def log_lines(self):
        return (self.backups / "pellowin-backup.log").read_text(encoding="utf-8").splitlines()

    def test_a_link_at_the_lock_files_name_is_never_followed(self):
        tool = self.temp / "backup_x86"
        tool.mkdir(mode=0o700)
        os.chmod(tool, 0o700)
        outside = self.scratch / "outside.txt"
        outside.write_text("outside")
        lock = tool / LOCK_FILE_NAME
        for label, target in (("dangling", self.scratch / "made-by-the-lock"), ("to a file", outside)):
            with self.subTest(label):
                lock.unlink(missing_ok=True)
                os.symlink(target, lock)
                notice = self.assertSucceededFromAToolFolder(self.backup(backup_name=f"{label}.backup"))
                self.assertIsNotNone(notice)
                self.assertEqual("cannot be used", notice["why"])
                self.assertTrue(notice["detail"].startswith(f"lock {self.wine.to_windows(tool)}: open "),
                                notice["detail"])
                self.assertTrue(lock.is_symlink())
        self.assertFalse(os.path.lexists(self.scratch / "made-by-the-lock"))
        self.assertEqual("outside", outside.read_text())

    def test_a_lock_name_taken_first_changes_nothing(self):
        tool_windows = self.wine.to_windows(self.temp / "backup_x86")
        names = {old_lock_name(tool_windows), old_lock_name(tool_windows.lower()),
                 old_lock_name(self.wine.to_windows(self.temp) + "\\\\backup_x86")}
        objects = [f"{kind}:{name}" for name, kind in zip(sorted(names), ["mutex", "event", "mutex"])]
        objects.append("event:" + old_lock_name(tool_windows).replace("Global\\", "Local\\"))
        marker = self.scratch / "objects.held"
        holder = threading.Thread(target=self.wine.run, args=(HELPERS_DIR / "child.exe",
                                                             ["objects", "120", self.wine.to_windows(marker), *objects]),
                                  kwargs={"timeout": 180})
        holder.start()
        try:
            deadline = time.monotonic() + 60
            while not marker.exists() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(marker.exists(), "the holder did not start")
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                results = list(pool.map(lambda n: self.backup(backup_name=f"objects{n}.backup"), range(2)))
            for result in results:
                self.assertIsNone(self.assertSucceededFromAToolFolder(result))
        finally:
            marker.unlink(missing_ok=True)
            holder.join()
        self.assertKeptToolFolder(self.temp / "backup_x86")

    def test_a_missing_temp_and_two_runs_at_once(self):
        shutil.rmtree(self.temp)
        self.temp = self.scratch / "not yet" / "Temp"
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            futures = [pool.submit(self.backup, backup_name=f"missing{n}.backup") for n in range(2)]
            results = [f.result() for f in futures]
        for result in results:
            self.assertIsNone(self.assertSucceededFromAToolFolder(result))
        self.assertKeptToolFolder(self.temp / "backup_x86")
        self.assertEqual(["missing0.backup", "missing1.backup"], backup_entries(self.backups))


class LockHolder:
    """Holds the locks of `folders` (unix paths) in another Windows process of the prefix while the block runs."""

    def __init__(self, case, folders):
        self.case, self.folders = case, folders
        self.marker = case.scratch / "locks.held"

    def __enter__(self):
        wine = self.case.wine
        args = ["lock-hold", "120", wine.to_windows(self.marker), *[wine.to_windows(f) for f in self.folders]]
        self.thread = threading.Thread(target=wine.run, args=(HELPERS_DIR / "child.exe", args),
                                       kwargs={"timeout": 180})
        self.thread.start()
        deadline = time.monotonic() + 60
        while not self.marker.exists() and self.thread.is_alive() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.case.assertTrue(self.marker.exists(), "the lock holder did not start")
        return self

    def __exit__(self, *exc):
        self.marker.unlink(missing_ok=True)
        self.thread.join()


class LockAndLeftoversTest(ToolFolderTestCase):
    def test_a_run_that_waits_for_the_lock_says_so_as_the_wait_starts(self):
        tool = self.temp / "backup_x86"
        log = self.backups / "pellowin-backup.log"
        waiting = f"waiting for the tool folder {self.wine.to_windows(tool)}, which another run is using"
        # The holder lets go when its block ends, while both runs still wait: the pool's block, which waits
        # for the runs, is the outer one.
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            with LockHolder(self, [tool]):
                said = pool.submit(self.backup, backup_name="said.backup")
                quiet = pool.submit(lambda: self.run_backup("-backup-name", "quiet.backup", "-suppress-messages", "1",
                                                            temp=self.temp, timeout=600))
                # Both say it in the log while they wait, before the lock is let go.
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    if log.exists() and log.read_text(encoding="utf-8").count(waiting) == 2:
                        break
                    time.sleep(0.1)
                self.assertEqual(2, log.read_text(encoding="utf-8").count(waiting))
                self.assertFalse(said.done() or quiet.done())
        out = self.assertSucceeded(said.result())
        self.assertEqual(waiting, out[3], said.result().stdout)
        self.assertEqual(["1", ""], lines(quiet.result().stdout), quiet.result().stdout)
        self.assertKeptToolFolder(tool)

    def test_leftover_folders_beside_are_removed_when_no_run_holds_them(self):
        def leftover(name, mode=0o700):
            folder = self.temp / name
            folder.mkdir(mode=mode)
            os.chmod(folder, mode)
            shutil.copy2(PAYLOAD_DIR / "pg_dump.exe", folder / "pg_dump.exe")
            (folder / LOCK_FILE_NAME).write_bytes(b"")
            return folder

        # As killed runs leave them, the system having let go of their locks.
        left = [leftover("backup_x86.0123456789abcdef"), leftover("backup_x86.00000000ffffffff")]
        os.chmod(left[1] / "pg_dump.exe", 0o444)
        # Left alone: a run's folder in use, names of other forms, someone else's, a link to a folder outside.
        in_use = leftover("backup_x86.fedcba9876543210")
        stay = [in_use, leftover("backup_x86.ABCDEF0123456789"), leftover("backup_x86.0123456789abcde"),
                leftover("backup_x86.old"), leftover("backup_x86.1111111111111111", 0o777)]
        foreign(leftover("backup_x86.2222222222222222"))
        stay.append(self.temp / "backup_x86.2222222222222222")
        outside = self.scratch / "outside"
        outside.mkdir()
        (outside / "keep.txt").write_text("keep")
        os.symlink(outside, self.temp / "backup_x86.3333333333333333")
        with LockHolder(self, [in_use]):
            out = self.assertSucceeded(self.backup())
        self.assertEqual([], [line for line in out if line.startswith("the tool folder ")])
        for folder in left:
            self.assertFalse(os.path.lexists(folder), folder)
        for folder in stay:
            self.assertTrue((folder / "pg_dump.exe").exists(), folder)
        self.assertTrue((self.temp / "backup_x86.3333333333333333").is_symlink())
        self.assertEqual(["keep.txt"], [p.name for p in outside.iterdir()])
        log = (self.backups / "pellowin-backup.log").read_text(encoding="utf-8")
        for folder in left:
            self.assertIn(f"removed {self.wine.to_windows(folder)}, which a run that did not finish left\n", log)
        self.assertEqual(2, log.count(", which a run that did not finish left"), log)


class RefusedBackupFolderTest(ToolFolderTestCase):
    def test_a_backup_folder_that_is_the_tool_folder_is_refused(self):
        tool = self.temp / "backup_x86"
        self.assertIsNone(self.assertSucceededFromAToolFolder(self.backup()))
        earlier = tool / "earlier.backup"
        earlier.write_bytes(b"PGDMP an archive someone kept here")
        link = self.scratch / "link to the tool folder"
        os.symlink(tool, link)
        tool_windows = self.wine.to_windows(tool)
        for label, folder in (("as spelled", tool_windows),
                              ("upper case, trailing backslash", tool_windows.upper() + "\\"),
                              ("through a link", self.wine.to_windows(link)),
                              ("a folder inside", tool_windows + "\\sub\\..\\deeper")):
            with self.subTest(label):
                result = self.run_backup(folder=folder, temp=self.temp)
                self.assertEqual((1, b""), (result.code, result.stderr), result.stdout)
                self.assertEqual([f"Backup path : {folder}",
                                  f"cannot back up into {folder}: it is the tool folder {tool_windows} or inside it, "
                                  "which every run empties; give another -backup-path", "0", ""],
                                 lines(result.stdout)[2:], result.stdout)
                self.assertEqual(b"PGDMP an archive someone kept here", earlier.read_bytes())
                self.assertEqual(sorted(INSTALLED + [LOCK_FILE_NAME, "earlier.backup"]),
                                 sorted(p.name for p in tool.iterdir()))



class NothingFromOutsideTest(ToolFolderTestCase):
    """pg_dump and libpq were built to find their message catalogues in \\share\\locale of a drive's
    root, a folder that any user may create on Windows. Under this harness that root is the shared
    Wine root, which the tests must not write into; so Wine's +file trace shows which names the
    programs open, in a run of the tool and in a control run of the same pg_dump started as before."""

    def traced(self, run):
        """The full names of files opened during run(debug=...), from Wine's +file trace, and its result."""
        result = run(debug="+file")
        trace = result.stderr.decode("utf-8", errors="replace")
        (self.scratch / f"trace{len(list(self.scratch.glob('trace*')))}.txt").write_text(trace)
        names = {name.removeprefix("\\??\\") for _, name in winetrace.opened_names(result.stderr)
                 if name.startswith("\\??\\")}
        self.assertGreater(len(names), 10, trace[:2000])
        return names, result

    def tool_run(self, args, env):
        # Wine passes its own LC_ALL (C.UTF-8) on to Windows programs; a Windows caller rarely sets one.
        return lambda **run: self.run_tool(args, temp=self.temp, env={"PGPORT": str(self.closed_port), **env},
                                           unset=[] if "LC_ALL" in env else ["LC_ALL"], **run)

    def test_message_catalogues_are_never_looked_up_whatever_the_caller_sets(self):
        def lookups(names):
            return sorted(n for n in names if n.lower().endswith((".mo", "locale.alias")))

        # The control: the installed pg_dump started as before (its current folder outside the tool
        # folder, none of the tool's variables) reads libintl's alias file and looks for catalogues at
        # the root of its drive.
        control = self.scratch / "control"
        control.mkdir()
        for name in set_files():
            shutil.copy2(PAYLOAD_DIR / name, control / name)
        refused = ["-h127.0.0.1", f"-p{self.closed_port}", "-Upostgres", "-dnone", "-fNUL"]
        names, _ = self.traced(lambda **run: self.wine.run(control / "pg_dump.exe", refused,
                                                           env={"LC_ALL": "C.UTF-8", "LC_MESSAGES": "de"}, **run))
        self.assertIn("c:\\pgBuild64\\share\\locale\\locale.alias", lookups(names))
        self.assertIn("\\share\\locale\\C.UTF-8\\LC_MESSAGES\\libpq-16.mo", "".join(lookups(names)))

        # pg_dump gets LC_ALL=C and LC_MESSAGES=C over whatever the caller set, so libintl looks up
        # nothing at all: neither the alias file nor a catalogue, in the tool folder or elsewhere.
        args = ["-hostname", "127.0.0.1", "-database", "none", "-backup-path", self.wine.to_windows(self.backups)]
        cases = [
            ("a shell's LC_ALL and a language", {"LC_ALL": "C.UTF-8", "LC_MESSAGES": "de"}),
            ("a language in LC_ALL", {"LC_ALL": "de_DE.UTF-8"}),
            # LANGUAGE outranks LC_ALL for messages, except in the C locale.
            ("LANG and LANGUAGE", {"LANG": "de", "LANGUAGE": "de"}),
        ]
        for label, env in cases:
            with self.subTest(label):
                names, result = self.traced(self.tool_run(args, env))
                self.assertIn(b'exit status 1: pg_dump: error: connection to server at "127.0.0.1", port ',
                              result.stdout)
                self.assertEqual([], lookups(names))

    def test_a_good_run_opens_nothing_outside_its_folders(self):
        # The tool beside its archives, as by default, so that its own folder is the backup folder.
        exe = self.install_exe(self.backups)
        names, result = self.traced(lambda **run: self.run_tool(
            ["-hostname", "127.0.0.1", "-database", self.sample_database, "-backup-name", "traced.backup"],
            exe=exe, temp=self.temp, timeout=600, **run))
        self.assertEqual(0, result.code, result.stdout)
        self.assertTrue(result.stdout.endswith(b"\n1\n"), result.stdout)
        temp = self.wine.to_windows(self.temp)
        # The account's profile: a Wine prefix has that one and Public only.
        profile = "C:\\users\\"
        allowed = [temp + "\\backup_x86", self.wine.to_windows(self.backups), profile, "C:\\windows\\",
                   "CONIN$", "CONOUT$", "NUL", "pipe\\", "MountPointManager", "unix\\",
                   # The harness's launcher, which starts the tool; Wine's own files and its services'
                   # (the prefix's update stamp, the Unix home's menus and MIME types).
                   self.wine.to_windows(HELPERS_DIR), "Z:\\usr\\", "Z:\\root\\", "Nsi",
                   self.wine.to_windows(self.wine.prefix / ".update-timestamp")]
        # Fixed in the client programs' build, moved by no variable; only administrators can
        # create or write them on Windows (see docs/safeguards.md).
        known = ["C:\\Program Files\\Common Files\\SSL\\openssl.cnf"]

        def allowed_name(name):
            lowered = name.lower()
            # Roots and the system folder, opened as folders on the way to what is inside.
            if re.fullmatch(r"[a-z]:\\?|c:\\windows|z:\\root", lowered):
                return True
            # The temp folder and the folders above the ones the run uses are opened as folders
            # only, to open or resolve what is inside them.
            if lowered.endswith("\\") and any(f.lower().startswith(lowered) for f in allowed[:2] + [temp]):
                return True
            return lowered == temp.lower() or any(lowered.startswith(f.lower()) for f in allowed + known)

        self.assertEqual([], sorted(n for n in names if not allowed_name(n)))
        print(f"\n{len(names)} names opened; known exceptions seen: {sorted(n for n in names if n in known)}")


class NothingBesideTheExeTest(ToolFolderTestCase):
    """The .exe's folder is also the default backup folder. Windows looks for a DLL that is not one of its
    known DLLs there first, for a static import as for a load by name; Wine prefers its own copies, so
    this prefix makes the programs here prefer a file, as Windows would."""

    def test_a_bcrypt_dll_beside_the_exe_never_runs_in_the_tool(self):
        planted = self.backups / "bcrypt.dll"
        shutil.copy2(HELPERS_DIR / "planted" / "bcrypt.dll", planted)
        marker = self.backups / "bcrypt.dll.loaded"
        control = self.backups / "beside-bcrypt-control.exe"
        shutil.copy2(HELPERS_DIR / "child.exe", control)
        exe = self.backups / "beside-bcrypt-tool.exe"
        shutil.copy2(e2esuite.EXE, exe)
        for program in (control, exe):
            self.wine.prefer_native_dll(program.name, "bcrypt")
        # The control: a program beside it that loads bcrypt.dll by name gets the planted one.
        code, out, err = self.wine.run(control, ["load", "bcrypt.dll"])
        self.assertEqual((0, self.wine.to_windows(planted).encode()), (code, out), err)
        self.assertEqual(self.wine.to_windows(control) + "\n", marker.read_text(encoding="utf-8"))
        marker.unlink()

        result = self.run_tool(["-hostname", "127.0.0.1", "-database", self.sample_database], exe=exe, temp=self.temp,
                               timeout=600)
        self.assertSucceeded(result)
        self.assertFalse(marker.exists(), "the planted bcrypt.dll was loaded")
        # The system's generator and hash: a random partial name, a real digest.
        token = e2esuite.ECHOED_TOKEN.search(lines(result.stdout)[3])
        self.assertNotEqual("00000000", token.group(1))
        log = (self.backups / "pellowin-backup.log").read_text(encoding="utf-8")
        self.assertRegex(log, r"bytes, pg_dump took [0-9.]+ s, SHA-256 [0-9a-f]{64}\n")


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
                    self.assertSucceeded(result)
            timings.append(results)

        archives = [self.backups / name for name in e2esuite.backup_entries(self.backups)]
        self.assertKeptToolFolder(self.temp / "backup_x86")
        self.assertEqual(sorted(f"pair{i}{label}.backup" for i in range(pairs) for label in "ab"),
                         [p.name for p in archives])
        # Every archive reads to its end (pg_restore turns all of it into SQL);
        # the last pair's two are restored and compared with the database.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            checks = list(pool.map(lambda a: self.pg_restore(["-f", "NUL", self.wine.to_windows(a)]), archives))
        for archive, check in zip(archives, checks):
            self.assertEqual((0, b"", b""), tuple(check), archive.name)
        content = self.content_of(BIG_DB)
        for archive in archives[-2:]:
            with self.subTest(restored=archive.name):
                self.assertRestores(archive, installed_pg_restore(self.temp), source=BIG_DB,
                                    content=content)
        spans = [max(r[2] for r in t.values()) - min(r[1] for r in t.values()) for t in timings]
        singles = [r[2] - r[1] for t in timings for r in t.values()]
        print(f"\n{pairs} pairs: a pair took {min(spans):.1f} to {max(spans):.1f} s, "
              f"one run {min(singles):.1f} to {max(singles):.1f} s")


if __name__ == "__main__":
    unittest.main()
