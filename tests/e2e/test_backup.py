"""The backup job and retention, end to end: the real executable under Wine,
the real pg_dump and pg_restore it carries, a real PostgreSQL server.

Every run gets a TEMP of its own, so each one installs the tool set from the
executable into a clean folder first.
"""

import os
import re
import shutil
import socket
import struct
import threading
import time
import unittest

import e2esuite
import pgserver
import winetrace
import winharness
from e2esuite import (ECHOED_TOKEN, EXE_NAME, archive_name, backup_entries, dumped_by, installed, installed_pg_restore,
                      is_partial_name, local_date, partial_name, set_age)

DAY = 24 * 3600


class BackupTestCase(e2esuite.EndToEndTestCase):
    sample_database = "quenlor"

    def setUp(self):
        super().setUp()
        # The backup folder holds the program, so it is also the default backup folder.
        self.tool_exe = self.install_exe(self.backups)

    def pg_dump_path(self, temp):
        return self.wine.to_windows(temp) + "\\backup_x86\\" + dumped_by()

    def schemas_in(self, archive, temp):
        """The schemas in an archive, as the pg_restore.exe installed in TEMP folder `temp` lists them."""
        result = self.run_installed_pg_restore(temp, ["--list", self.wine.to_windows(archive)], timeout=300)
        self.assertEqual(0, result.code, result.stderr)
        return set(re.findall(r"^\d+; \d+ \d+ SCHEMA - (\S+) ", result.stdout.decode("utf-8"), re.MULTILINE))

    def assertNoPartialFiles(self, folder):
        self.assertEqual([], [p.name for p in folder.iterdir() if is_partial_name(p.name)])


class BackupJobTest(BackupTestCase):
    def test_default_run_makes_a_restorable_dated_archive(self):
        result = self.run_tool()
        lines = self.assertSucceeded(result)
        archive = self.dated_archive(result, alone=True)
        self.assertEqual(6, len(lines), result.stdout)
        self.assertEqual(["host : localhost", "database : quenlor",
                          "Backup path : " + self.wine.to_windows(self.backups)], lines[:3])
        token = ECHOED_TOKEN.search(lines[3])
        self.assertIsNotNone(token, lines[3])
        partial = self.wine.to_windows(self.backups / partial_name(archive.name, token.group(1)))
        self.assertEqual(f"[{self.pg_dump_path(result.temp)} -hlocalhost -dquenlor -Upostgres -Fc -f{partial}]",
                         lines[3])
        self.assertEqual(["1", ""], lines[4:])
        self.assertNotIn(self.server.password.encode(), result.stdout)
        # Nothing else is left beside the program (dated_archive alone): no partial file.
        self.assertRestores(archive, installed_pg_restore(result))

    def test_exclude_schemas_only_when_exactly_one(self):
        for value, excluded in (("1", True), ("2", False)):
            with self.subTest(exclude_schemas=value):
                name = f"exclude{value}.dump"
                result = self.run_tool(["-exclude-schemas", value, "-backup-name", name])
                self.assertSucceeded(result)
                schemas = self.schemas_in(self.backups / name, result.temp)
                self.assertEqual(excluded, "pictures" not in schemas, schemas)
                self.assertEqual(excluded, "links" not in schemas, schemas)
                self.assertEqual(excluded, b"-Upostgres -Npictures -Nlinks -Fc" in result.stdout, result.stdout)

    def test_suppress_messages_prints_only_the_result(self):
        result = self.run_tool(["-suppress-messages", "1"])
        self.assertEqual((0, b"1\n", b""), tuple(result))
        self.dated_archive(result)

    def test_other_backup_names_are_used_literally(self):
        for name in ("nightly.backup", "Quenlor"):
            with self.subTest(name):
                result = self.run_tool(["-backup-name", name, "-suppress-messages", "1"])
                self.assertEqual(b"1\n", result.stdout)
                self.assertSucceeded(result)
                self.assertEqual(b"PGDMP", (self.backups / name).read_bytes()[:5])
        self.assertEqual({EXE_NAME, "nightly.backup", "Quenlor"}, set(backup_entries(self.backups)))


class NewerServer:
    """A stand-in for a server newer than every carried client set: it answers libpq's start-up on
    127.0.0.1 as PostgreSQL 19.0 would (no authentication, its server_version, ready for queries)
    and then waits for the client to go. No PostgreSQL 19 server is at hand to start for real; the
    version check reads nothing but this from a server."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.connections = 0
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            with conn:
                self.answer(conn)

    @staticmethod
    def message(kind, body):
        return kind + struct.pack("!I", len(body) + 4) + body

    def answer(self, conn):
        conn.settimeout(30)
        try:
            while True:
                length, code = struct.unpack("!II", self.read(conn, 8))
                self.read(conn, length - 8)
                # SSLRequest and GSSENCRequest: neither is offered.
                if code in (80877103, 80877104):
                    conn.sendall(b"N")
                    continue
                break
            conn.sendall(self.message(b"R", struct.pack("!I", 0))
                         + self.message(b"S", b"server_version\x0019.0\x00")
                         + self.message(b"S", b"server_encoding\x00UTF8\x00")
                         + self.message(b"S", b"client_encoding\x00UTF8\x00")
                         + self.message(b"K", struct.pack("!II", 4242, 4242))
                         + self.message(b"Z", b"I"))
            while conn.recv(4096):
                pass
        except (OSError, struct.error):
            pass

    @staticmethod
    def read(conn, count):
        data = b""
        while len(data) < count:
            chunk = conn.recv(count - len(data))
            if not chunk:
                raise OSError("closed")
            data += chunk
        return data

    def close(self):
        self.listener.close()


class FailedBackupTest(BackupTestCase):
    def test_a_server_newer_than_every_carried_set_is_refused_before_pg_dump(self):
        server = NewerServer()
        self.addCleanup(server.close)
        result = self.run_tool(env={"PGPORT": str(server.port)})
        newest = winharness.NEWEST_SET.release
        self.assertNothingStarted(result, f"the server runs PostgreSQL 19.0, newer than PostgreSQL {newest}, the "
                                  f"newest release this program carries; pg_dump {newest} cannot back it up",
                                  whole=True)
        self.assertEqual(1, server.connections, "asked once, by the version check alone")

    def test_wrong_password_leaves_an_existing_backup_intact(self):
        for label, args, name in (("dated", [], archive_name(local_date())),
                                  ("literal", ["-backup-name", "keep.backup"], "keep.backup")):
            with self.subTest(label):
                previous = self.backups / name
                previous.write_bytes(b"PGDMP an earlier good backup \x00\xff" * 1000)
                before = previous.read_bytes()
                result = self.run_tool(args, env={"PGPASSWORD": "not the password"})
                line = self.assertOneFailureLine(result, "exit status 1: ")
                self.assertIn(b'password authentication failed for user "postgres"', result.stdout)
                self.assertTrue(line.startswith("exit status 1: pg_dump: error: "), line)
                self.assertNotIn(MissingPasswordTest.HINT.encode(), result.stdout, "a password was supplied")
                self.assertEqual(before, previous.read_bytes())
                self.assertNoPartialFiles(self.backups)

    def test_a_target_that_cannot_be_replaced_is_named_for_what_it_is_and_the_dump_kept(self):
        # pg_dump succeeds, the rename cannot replace the target: a folder where the dated archive should go,
        # or an earlier archive that is read-only or held.
        for label, reason in (("a folder", "a folder"), ("read-only", "read-only"),
                              ("held without delete sharing", "in use by another program"),
                              ("held with delete sharing", None)):
            with self.subTest(label):
                for path in self.backups.iterdir():
                    if path.is_dir():
                        path.rmdir()
                    elif path.name != EXE_NAME:
                        path.unlink()
                target = self.backups / "night.backup"
                args = ["-backup-name", target.name, "-delete-after", "0"]
                if label == "a folder":
                    target = self.backups / archive_name(local_date())
                    target.mkdir()
                    result = self.run_tool()
                else:
                    target.write_bytes(b"an earlier backup")
                if label == "read-only":
                    target.chmod(0o444)
                    result = self.run_tool(args)
                    target.chmod(0o644)
                elif label == "held without delete sharing":
                    with self.wine.held_open(target, self.scratch / "night.held"):
                        result = self.run_tool(args)
                elif label == "held with delete sharing":
                    # A reader that shares deletion, as most readers do: the archive takes the name at once,
                    # the reader keeps reading the earlier one.
                    with self.wine.squatting([target], self.scratch / "list.txt", self.scratch / "squat.held") as read:
                        result = self.run_tool(args)
                    self.assertEqual((1, len(b"an earlier backup")), (read["held"], read["read"]))
                if reason is None and result.code == 1 and b"Access denied. (the target is in use" in result.stdout:
                    # Wine has no rename that replaces an open file; Windows 10 and later have.
                    print("\n[ figures ] a target held with delete sharing: not replaced here (no POSIX rename)")
                    reason = "in use by another program"
                if reason is None:
                    self.assertSucceeded(result)
                    self.assertEqual(b"PGDMP", target.read_bytes()[:5])
                    self.assertNoPartialFiles(self.backups)
                    continue
                line = self.assertOneFailureLine(result, "cannot replace ")
                partials = [p for p in self.backups.iterdir() if is_partial_name(p.name)]
                self.assertEqual(1, len(partials), result.stdout)
                self.assertTrue(line.startswith(f"cannot replace {self.wine.to_windows(target)} with the completed "
                                                f"dump, which is kept at {self.wine.to_windows(partials[0])}: rename "),
                                line)
                self.assertTrue(line.endswith(f" (the target is {reason})"), line)
                self.assertEqual(b"PGDMP", partials[0].read_bytes()[:5])
                if label == "a folder":
                    self.assertTrue(target.is_dir())
                else:
                    self.assertEqual(b"an earlier backup", target.read_bytes())

    def test_the_published_name_is_never_opened_again(self):
        # The access list is set through the run's own handle: a link swapped in at the archive's name once
        # it is published is never followed, since nothing opens that name after the rename.
        result = self.run_tool(["-backup-name", "night.dump", "-delete-after", "0"], debug="-all,+file")
        self.assertEqual(0, result.code, result.stdout)
        self.assertEqual(b"PGDMP", (self.backups / "night.dump").read_bytes()[:5])
        opens = [name for call, name in winetrace.opened_names(result.stderr)
                 if call == "NtCreateFile" and "night.dump" in name]
        self.assertEqual([], opens)

    def test_temp_that_is_a_file_starts_nothing(self):
        # TEMP names a file, so the tool folder cannot be made: no pg_dump is started.
        blocker = self.scratch / "not a folder"
        blocker.write_text("x")
        result = self.run_tool(temp=blocker)
        self.assertNothingStarted(result, f"mkdir {self.wine.to_windows(blocker)}\\: ")

    def test_a_held_planted_pg_dump_never_runs(self):
        temp = self.scratch / "temp"
        tools = temp / "backup_x86"
        tools.mkdir(parents=True)
        # The account's own folder (as Wine reads one open to no one else), so
        # that the run tries to empty it.
        os.chmod(tools, 0o700)
        # A real program in pg_dump's place: were it started, it would end
        # with exit status 100 and the run would report that.
        planted = tools / "pg_dump.exe"
        shutil.copy2(winharness.HELPERS_DIR / "child.exe", planted)
        # The marker stays in the scratch folder: the installation clears the tool folder.
        with self.wine.held_open(planted, self.scratch / "pg_dump.exe.held"):
            result = self.run_tool(temp=temp)
        # It cannot be removed, so the run installs beside it and backs up from there.
        self.assertSucceeded(result)
        notice = (f"the tool folder {self.wine.to_windows(tools)} cannot be emptied "
                  f"(remove {self.wine.to_windows(planted)}: ").encode()
        self.assertIn(b"\n" + notice, result.stdout)
        self.assertNotIn(b"exit status", result.stdout)
        self.assertNotIn(f"[{self.wine.to_windows(planted)} ".encode(), result.stdout, "the planted program's path")
        self.dated_archive(result, alone=True)
        self.assertEqual((winharness.HELPERS_DIR / "child.exe").read_bytes(), planted.read_bytes())
        self.assertEqual(["backup_x86"], [p.name for p in temp.iterdir()])

    def test_stopped_server(self):
        stopped = pgserver.PgServer().start()
        port = stopped.port
        stopped.stop()
        result = self.run_tool(["-hostname", "127.0.0.1"], env={"PGPORT": str(port)})
        self.assertOneFailureLine(result, "exit status 1: pg_dump: error: ")
        self.assertEqual({EXE_NAME}, set(backup_entries(self.backups)))


class MissingPasswordTest(BackupTestCase):
    """The server asks for a password that pg_dump does not have. The run never waits for someone to type
    one, with a console or without: libpq asks on CONIN$ whenever it can open it, whatever standard input
    is. One line after the failure line says where the password would have come from."""

    HINT = "the server asked for a password and pg_dump had none: "

    def assertFailedForWantOfAPassword(self, text, hint):
        """A run's output `text`: pg_dump's failure line with libpq's message, then the line HINT + `hint`,
        then the result 0, last. Returns the lines."""
        lines = text.split("\n")
        self.assertEqual(["0", ""], lines[-2:], text)
        self.assertEqual(self.HINT + hint, lines[-3], text)
        failure = [i for i, line in enumerate(lines) if line.startswith("exit status 1: ")]
        self.assertEqual(1, len(failure), text)
        self.assertIn("fe_sendauth: no password supplied", "\n".join(lines[failure[0]:-3]))
        self.assertEqual(1, text.count(self.HINT), text)
        self.assertEqual({EXE_NAME, "pellowin-backup.log"}, set(os.listdir(self.backups)))
        return lines

    def test_a_run_with_a_console_ends_without_waiting_for_a_password(self):
        # The harness's terminal is a console: a program started in it can open CONIN$.
        shown = self.wine.run(winharness.HELPERS_DIR / "child.exe", ["console"], terminal=True, timeout=60)
        self.assertEqual("console", winharness.terminal_text(shown.stdout).strip())
        # As an administrator tries the task's line in cmd.exe, without PGPASSWORD and with the account's
        # own password file, which does not exist. A run that waited would end in WineError.
        result = self.run_tool(["-hostname", "127.0.0.1"], unset=["PGPASSWORD", "PGPASSFILE"], terminal=True,
                               timeout=120)
        text = winharness.terminal_text(result.stdout)
        self.assertEqual(1, result.code, text)
        self.assertTrue(text.startswith("host : 127.0.0.1\n"), text)
        hint = re.fullmatch(r"PGPASSWORD is not set, and the password file (C:\\users\\[^\\]+\\AppData\\"
                            r"Roaming\\postgresql\\pgpass\.conf) \(this account's %APPDATA%\\postgresql\\"
                            r"pgpass\.conf\) does not exist", text.split("\n")[-3][len(self.HINT):])
        self.assertIsNotNone(hint, text)
        self.assertFalse(self.wine.to_unix(hint.group(1)).exists())
        self.assertFailedForWantOfAPassword(text, hint.group(0))
        log = (self.backups / "pellowin-backup.log").read_bytes().decode("utf-8")
        self.assertIn("] " + self.HINT + hint.group(0) + "\r\n", log)
        self.assertRegex(log, r"run ended [^\r\n]*, result 0, exit status 1\r\n$")

    def test_the_line_names_the_password_variable_and_file_and_what_is_wrong_with_the_file(self):
        folder = self.scratch
        entry = f"127.0.0.1:*:*:postgres:{self.server.password}\n".encode()
        (folder / "with bom.conf").write_bytes(b"\xef\xbb\xbf" + entry)
        (folder / "without bom.conf").write_bytes(entry)
        (folder / "other host.conf").write_bytes(b"db01:5432:quenlor:postgres:secret\n")
        named = {name: self.wine.to_windows(folder / name)
                 for name in ("with bom.conf", "without bom.conf", "other host.conf", "missing.conf")}
        # A backslash in a connection string's value escapes the next character.
        in_string = named["missing.conf"].replace("\\", "\\\\")
        cases = [
            ("missing", [], {"PGPASSFILE": named["missing.conf"]}, f"PGPASSWORD is not set, and the password file "
             f"{named['missing.conf']} (named by PGPASSFILE) does not exist"),
            # libpq does not skip the mark: the line that matches without one matches nothing.
            ("byte-order mark", [], {"PGPASSFILE": named["with bom.conf"], "PGPASSWORD": ""},
             f"PGPASSWORD is set but empty, and the password file {named['with bom.conf']} (named by PGPASSFILE) "
             "starts with a byte-order mark, which libpq takes as part of the first line, so that line never "
             "matches: save the file without one"),
            ("no line matches", [], {"PGPASSFILE": named["other host.conf"]}, f"PGPASSWORD is not set, and the "
             f"password file {named['other host.conf']} (named by PGPASSFILE) has no line that gives a password "
             "for this host, port, database and user"),
            # pg_dump opens a relative name in its current folder, the tool folder.
            ("relative", [], {"PGPASSFILE": "pgpass.conf"}, "PGPASSWORD is not set, and the password file "
             "{tool}\\pgpass.conf (named by PGPASSFILE) does not exist"),
            # A connection string's passfile wins over PGPASSFILE.
            ("passfile in -database",
             ["-database", f"dbname=quenlor passfile='{in_string}'", "-backup-name", "quenlor.backup"],
             {"PGPASSFILE": named["without bom.conf"]}, "PGPASSWORD is not set, and the password file "
             f"{named['missing.conf']} (named by passfile in -database) does not exist"),
        ]
        for label, args, env, hint in cases:
            with self.subTest(label):
                (self.backups / "pellowin-backup.log").unlink(missing_ok=True)
                unset = [] if "PGPASSWORD" in env else ["PGPASSWORD"]
                result = self.run_tool(["-hostname", "127.0.0.1", *args], env=env, unset=unset)
                self.assertEqual((1, b""), (result.code, result.stderr))
                tool = self.wine.to_windows(installed(result))
                self.assertFailedForWantOfAPassword(result.stdout.decode("utf-8"), hint.format(tool=tool))
        # The same line without the mark gives the password.
        result = self.run_tool(["-hostname", "127.0.0.1", "-suppress-messages", "1"],
                               env={"PGPASSFILE": named["without bom.conf"]}, unset=["PGPASSWORD"])
        self.assertEqual((0, b"1\n", b""), tuple(result))


class SharedTargetTest(BackupTestCase):
    def test_two_runs_of_one_target_with_different_temps_never_spoil_each_other(self):
        # Two accounts' tasks: each its own TEMP, so each its own tool folder and no lock between them.
        overlapped = 0
        for round_number in range(3):
            with self.subTest(round=round_number):
                for path in self.backups.iterdir():
                    if path.name != EXE_NAME:
                        path.unlink()
                results = {}

                def run(name):
                    results[name] = self.run_tool(["-backup-name", "shared.backup"])

                threads = [threading.Thread(target=run, args=(name,)) for name in ("a", "b")]
                for thread in threads:
                    thread.start()
                # Both partials at once: the later run's clean-up ran while the earlier one's dump was written.
                most = 0
                while any(thread.is_alive() for thread in threads):
                    try:
                        most = max(most, sum(1 for p in self.backups.iterdir() if is_partial_name(p.name)))
                    except FileNotFoundError:
                        pass
                    time.sleep(0.02)
                for thread in threads:
                    thread.join()
                overlapped += most >= 2
                kept = set()
                for name, result in results.items():
                    # The globals files race the same way, and a good backup's failed globals rename keeps
                    # its completed dump where its line says, for the next run's clean-up.
                    for line in e2esuite.output_lines(result.stdout):
                        globals_kept = re.match(r"cannot write the globals file .*?: the completed dump is kept "
                                                r"at (.*?): rename ", line)
                        if globals_kept:
                            partial = self.wine.to_unix(globals_kept.group(1))
                            self.assertTrue(partial.read_bytes().endswith(
                                b"\n-- PostgreSQL database cluster dump complete\n--\n\n"), line)
                            kept.add(partial.name)
                    if result.code == 0:
                        self.assertSucceeded(result)
                        continue
                    # The one failure the other run can cause: its archive held in place while this one
                    # renames; then the completed dump is really where the line says.
                    line = self.assertOneFailureLine(result, "cannot replace ")
                    match = re.match(rf"cannot replace {re.escape(self.wine.to_windows(self.backups))}\\shared\.backup "
                                     rf"with the completed dump, which is kept at (.*?): rename ", line)
                    self.assertIsNotNone(match, line)
                    partial = self.wine.to_unix(match.group(1))
                    self.assertTrue(partial.is_file(), line)
                    self.assertReadsToItsEnd(partial, result.temp)
                    kept.add(partial.name)
                print(f"\n[ figures ] two runs of one target at once, round {round_number}: exit statuses "
                      f"{results['a'].code} and {results['b'].code}, at most {most} partial files at a time")
                archive = self.backups / "shared.backup"
                self.assertReadsToItsEnd(archive, results["a"].temp)
                # No orphan: nothing but the archive and any dump a line names as kept.
                self.assertEqual({EXE_NAME, archive.name} | kept, set(backup_entries(self.backups)))
        self.assertGreater(overlapped, 0, "the two runs never wrote at the same time")
        self.assertRestores(self.backups / "shared.backup", installed_pg_restore(results["a"]))

    def assertReadsToItsEnd(self, archive, temp):
        """pg_restore reads the whole archive, every table's data included, into a script."""
        script = self.scratch / "script.sql"
        result = self.run_installed_pg_restore(temp, ["-f", self.wine.to_windows(script), self.wine.to_windows(archive)],
                                               timeout=300)
        self.assertEqual((0, b""), (result.code, result.stderr), archive)
        self.assertIn(b"COPY pictures.images", script.read_bytes())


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
            path = self.backups / name
            path.write_bytes(b"old")
            set_age(path, age)
        return set(ages)

    def test_successful_run_prunes_old_archives_and_keeps_the_new_one(self):
        planted = self.plant_old_files()
        result = self.run_tool(["-suppress-messages", "1"])
        self.assertEqual(b"1\n", result.stdout)
        self.assertSucceeded(result)
        archive = self.dated_archive(result)
        expected = planted - {"quenlor_2020_01_01.backup", "quenlor_2020_01_02.backup", "nightly.backup"}
        self.assertEqual(expected | {EXE_NAME, archive.name}, set(backup_entries(self.backups)))

    def test_links_named_like_old_archives_and_partials_are_left_as_they_are(self):
        outside = self.scratch / "outside"
        outside.mkdir()
        target_name = archive_name(local_date())
        links = {
            "quenlor_2020_01_01.backup": "old archive",
            "quenlor_2020_0.b~0badf00d": "old partial",
            partial_name(target_name, "5e1f09c2"): "partial of today's target",
        }
        for name, text in links.items():
            victim = outside / (name + ".victim")
            victim.write_text(text)
            set_age(victim, 100 * DAY)
            link = self.backups / name
            link.symlink_to(victim)
            os.utime(link, (time.time() - 100 * DAY,) * 2, follow_symlinks=False)
        result = self.run_tool()
        self.assertSucceeded(result)
        log = (self.backups / "pellowin-backup.log").read_text(encoding="utf-8")
        for name, text in links.items():
            with self.subTest(name):
                self.assertEqual(text, (outside / (name + ".victim")).read_text())
                self.assertTrue((self.backups / name).is_symlink())
                self.assertIn(f"{self.wine.to_windows(self.backups / name)} is a link; left as it is\n", log)
        self.dated_archive(result)

    def test_no_pruning_when_switched_off_or_after_a_failed_backup(self):
        for label, args, env, code_expected in (("delete-after 0", ["-delete-after", "0"], {}, 0),
                                                ("delete-after -5", ["-delete-after=-5"], {}, 0),
                                                ("failed backup", [], {"PGPASSWORD": "wrong"}, 1)):
            with self.subTest(label):
                for path in self.backups.iterdir():
                    if path.name != EXE_NAME:
                        path.unlink()
                planted = self.plant_old_files()
                result = self.run_tool(args + ["-suppress-messages", "1", "-backup-name", "new.dump"], env=env)
                self.assertEqual(code_expected, result.code, result.stdout + result.stderr)
                left = set(backup_entries(self.backups)) - {EXE_NAME, "new.dump"}
                self.assertEqual(planted, left)


if __name__ == "__main__":
    unittest.main()
