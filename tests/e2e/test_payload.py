"""The payload folders, and the whole chain the end-to-end suites stand on.

Checks that each release's payload holds its catalogue's files, with their
pinned digests, and that nothing in it needs a library that neither its set nor
Windows supplies; then runs the payload's
own pg_dump and pg_restore under Wine against the test server, which exercises
the Wine prefix, the launcher, the environment, drive mappings and the server's
password authentication before the tool itself is involved.
"""

import hashlib
import os
import re
import shutil
import unittest

import e2esuite
import winharness
from e2esuite import set_files
from peimports import imported_dlls, is_windows_dll, load_closure
from winharness import CLIENT_SETS, NEWEST_PAYLOAD_DIR, NEWEST_SET, PAYLOAD_DIR

# Suites may share one server (see pgserver), so each uses databases of its own.
SAMPLE_DB = "payload_sample"

# What Debian 12's Wine 8.0 makes PostgreSQL 16's programs print: its ntdll
# has no NtFlushBuffersFileEx, which PostgreSQL looks up before opening any
# file, so every file open fails with "Invalid argument".
OLD_WINE_SIGN = b"unrecognized win32 error code: 127"
OLD_WINE_HINT = ("this Wine lacks ntdll's NtFlushBuffersFileEx (Wine 8.0), so PostgreSQL 16's programs cannot "
                 "open files; use Wine 10 (tools/setup_wine.sh)")


class PayloadFolderTest(unittest.TestCase):
    def test_holds_the_catalogue_files_with_their_times(self):
        for client_set in CLIENT_SETS:
            files = {entry["name"]: entry for entry in client_set.catalogue["files"]}
            required = {name for name, entry in files.items() if not entry.get("optional", False)}
            present = {p.name for p in client_set.payload.iterdir()}
            self.assertEqual(set(), required - present,
                             f"missing from {client_set.payload}; run tools/fetch_payload.py --release {client_set.major}")
            # The optional files are embedded when someone supplies them; anything
            # else would be embedded by mistake or not at all.
            self.assertEqual(set(), present - set(files), f"not in the catalogue but in {client_set.payload}")
            for name in sorted(present & required):
                with self.subTest(release=client_set.major, file=name):
                    path = client_set.payload / name
                    self.assertTrue(path.is_file())
                    self.assertEqual(files[name]["sha256"], hashlib.sha256(path.read_bytes()).hexdigest())
                    self.assertEqual(files[name]["modTime"], int(path.stat().st_mtime),
                                     "the distribution's time; run tools/fetch_payload.py")

    def test_every_import_is_in_the_set_or_part_of_windows(self):
        for client_set in CLIENT_SETS:
            payload = {p.name.lower() for p in client_set.payload.iterdir()}
            self.assertTrue(payload)
            for path in sorted(client_set.payload.iterdir()):
                with self.subTest(release=client_set.major, file=path.name):
                    dlls = imported_dlls(path)
                    self.assertIn("kernel32.dll", [d.lower() for d in dlls], "objdump found no import table")
                    unknown = [d for d in dlls if d.lower() not in payload and not is_windows_dll(d)]
                    self.assertEqual([], unknown, f"{path.name} needs libraries that nothing supplies")

    def test_required_files_are_what_the_sets_programs_load(self):
        # Each set is its programs' import closure, nothing more (zlib1.dll belongs
        # to it only while something loads it); the optional legacy files stand
        # outside it. Every set has pg_dump and pg_dumpall; the newest also the
        # pg_restore that reads every set's archives.
        for client_set in CLIENT_SETS:
            with self.subTest(release=client_set.major):
                programs = ["pg_dump.exe", "pg_dumpall.exe"]
                if client_set is NEWEST_SET:
                    programs += ["pg_restore.exe"]
                required = {entry["name"].lower() for entry in client_set.catalogue["files"]
                            if not entry.get("optional", False)}
                reached, missing = load_closure(client_set.payload, programs)
                self.assertEqual([], missing)
                self.assertEqual(sorted(required), sorted(reached))

    def test_files_of_one_name_in_several_sets_are_the_same_bytes_or_pinned_apart(self):
        # The build stores equal digests once; the catalogues say which files the
        # releases share, and the payload folders must agree with them.
        digests = {}
        for client_set in CLIENT_SETS:
            for entry in client_set.catalogue["files"]:
                if "sha256" in entry:
                    digests.setdefault(entry["name"], {})[client_set.major] = entry["sha256"]
        shared = sorted(name for name, by_set in digests.items() if len(set(by_set.values())) == 1 and len(by_set) == 3)
        self.assertEqual(["libcrypto-3-x64.dll", "libintl-9.dll", "liblz4.dll", "libssl-3-x64.dll",
                          "libwinpthread-1.dll", "libzstd.dll"], shared)
        self.assertEqual(digests["libiconv-2.dll"][16], digests["libiconv-2.dll"][17])
        self.assertNotEqual(digests["libiconv-2.dll"][17], digests["libiconv-2.dll"][18])
        self.assertEqual([16], sorted(digests["zlib1.dll"]))


class WineTestCase(e2esuite.EndToEndTestCase):
    # The payload's programs and Wine's own, not the tool.
    needs_exe = False

    def assertNoOldWineSign(self, stderr):
        self.assertNotIn(OLD_WINE_SIGN, stderr, OLD_WINE_HINT)


class PayloadUnderWineTest(WineTestCase):
    def test_programs_report_the_catalogue_release(self):
        for client_set in CLIENT_SETS:
            for program in (p for p in set_files(client_set) if p.endswith(".exe")):
                with self.subTest(release=client_set.major, program=program):
                    code, out, err = self.wine.run(client_set.payload / program, ["--version"])
                    self.assertNoOldWineSign(err)
                    self.assertEqual((0, b""), (code, err))
                    name = program.removesuffix(".exe")
                    self.assertEqual(f"{name} (PostgreSQL) {client_set.release}", out.decode().strip())


    @unittest.skipUnless(os.environ.get("PELLOWIN_PAYLOAD_DIR"), "PELLOWIN_PAYLOAD_DIR names no payload")
    def test_programs_load_the_payloads_own_libraries(self):
        # Wine would rather load its built-in zlib1.dll (wine_run.sh): 16's pg_dump
        # loads the payload's own, beside it, and every other DLL of its set too.
        self.wine.unix_env["PELLOWIN_WINEDEBUG"] = "+loaddll"
        try:
            code, out, err = self.wine.run_payload("pg_dump.exe", ["--version"])
        finally:
            del self.wine.unix_env["PELLOWIN_WINEDEBUG"]
        self.assertEqual(0, code, err)
        # 16's pg_dump imports LIBPQ.dll in capitals.
        trace = err.decode("utf-8", errors="replace").lower()
        folder = self.wine.to_windows(PAYLOAD_DIR).replace("\\", "\\\\").lower()
        for name in set_files():
            if name.endswith(".dll"):
                with self.subTest(name):
                    self.assertIn(f'loaded l"{folder}\\\\{name}" at ', trace)
                    self.assertRegex(trace, re.escape(f'{folder}\\\\{name}" at ') + r"[0-9a-f]+: native")


class LauncherTest(WineTestCase):
    def test_the_test_decides_the_childs_temp(self):
        # Wine puts its own TEMP into every Windows environment; the launcher
        # replaces or removes it. cmd leaves an unknown %NAME% as it stands.
        cmd = "C:\\windows\\system32\\cmd.exe"
        cases = [
            ("set", {"TEMP": "Z:\\tmp\\given temp"}, [], b"[Z:\\tmp\\given temp]"),
            ("unset", {}, ["TEMP"], b"[%TEMP%]"),
        ]
        for label, env, unset, expected in cases:
            with self.subTest(label):
                code, out, err = self.wine.run(cmd, cmdline="cmd.exe /c echo [%TEMP%]", env=env, unset=unset)
                self.assertEqual((0, expected), (code, out.strip()), err)
        code, out, _ = self.wine.run(cmd, cmdline="cmd.exe /c echo [%TEMP%]")
        self.assertRegex(out.strip(), rb"^\[C:\\users\\.+\\Temp\]$", "Wine's own TEMP")


class DumpAndRestoreTest(WineTestCase):
    """pg_dump and pg_restore from the payload, under Wine, against the test server."""

    sample_database = SAMPLE_DB

    def test_custom_archive_restores_to_the_same_content(self):
        scratch = self.scratch
        drive = self.wine.add_drive("S", scratch)
        self.addCleanup(self.wine.remove_drive, "S")
        # From the root of a mapped drive, into a folder with blanks and
        # non-ASCII letters: quoting, the drive and pg_dump's own path handling.
        folder = scratch / winharness.ODD_FOLDER_NAME
        folder.mkdir()
        archive = drive + winharness.ODD_FOLDER_NAME + "\\quenlor.backup"
        code, out, err = self.wine.run_payload(
            "pg_dump.exe", ["-h127.0.0.1", "-d" + SAMPLE_DB, "-Upostgres", "-Fc", "-f" + archive],
            env=self.server_env(), cwd=drive)
        self.assertNoOldWineSign(err)
        self.assertEqual((0, b"", b""), (code, out, err))
        self.assertEqual(folder / "quenlor.backup", self.wine.to_unix(archive))
        self.assertEqual(b"PGDMP", (folder / "quenlor.backup").read_bytes()[:5])
        self.assertRestores(folder / "quenlor.backup", NEWEST_PAYLOAD_DIR / "pg_restore.exe")

    def test_refused_passwords(self):
        cases = [
            ("wrong password", "not the password", b'password authentication failed for user "postgres"'),
            # No PGPASSWORD and no console to ask on: pg_dump gives up rather than wait.
            ("no password", None, b"no password supplied"),
        ]
        for label, password, message in cases:
            with self.subTest(label):
                scratch = self.scratch
                env = dict(self.server_env(), PGPASSWORD=password)
                if password is None:
                    del env["PGPASSWORD"]
                code, out, err = self.wine.run_payload(
                    "pg_dump.exe", ["-h127.0.0.1", "-d" + SAMPLE_DB, "-Upostgres", "-Fc",
                                    "-f" + self.wine.to_windows(scratch / "quenlor.backup")],
                    env=env, unset=["PGPASSWORD"] if password is None else [], timeout=120)
                self.assertEqual(1, code, err)
                self.assertIn(message, err)
                self.assertEqual(b"", out)


if __name__ == "__main__":
    unittest.main()
