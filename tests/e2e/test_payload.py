"""The payload folder, and the whole chain the end-to-end suites stand on.

Checks that the payload holds the catalogue's files and that nothing in it needs
a library that neither the payload nor Windows supplies; then runs the payload's
own pg_dump and pg_restore under Wine against the test server, which exercises
the Wine prefix, the launcher, the environment, drive mappings and the server's
password authentication before the tool itself is involved.
"""

import os
import shutil
import unittest

import e2esuite
import winharness
from e2esuite import CATALOGUE
from peimports import imported_dlls, is_windows_dll, load_closure
from winharness import PAYLOAD_DIR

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
        files = {entry["name"]: entry for entry in CATALOGUE["files"]}
        required = {name for name, entry in files.items() if not entry.get("optional", False)}
        present = {p.name for p in PAYLOAD_DIR.iterdir()}
        self.assertEqual(set(), required - present, f"missing from {PAYLOAD_DIR}; run tools/fetch_payload.py")
        # The optional files are embedded when someone supplies them; anything
        # else would be embedded by mistake or not at all.
        self.assertEqual(set(), present - set(files), f"not in the catalogue but in {PAYLOAD_DIR}")
        for name in sorted(present & required):
            with self.subTest(name):
                path = PAYLOAD_DIR / name
                self.assertTrue(path.is_file())
                self.assertGreater(path.stat().st_size, 0)
                self.assertEqual(files[name]["modTime"], int(path.stat().st_mtime),
                                 "the distribution's time; run tools/fetch_payload.py")

    def test_every_import_is_in_the_payload_or_part_of_windows(self):
        payload = {p.name.lower() for p in PAYLOAD_DIR.iterdir()}
        self.assertTrue(payload)
        for path in sorted(PAYLOAD_DIR.iterdir()):
            with self.subTest(path.name):
                dlls = imported_dlls(path)
                self.assertIn("kernel32.dll", [d.lower() for d in dlls], "objdump found no import table")
                unknown = [d for d in dlls if d.lower() not in payload and not is_windows_dll(d)]
                self.assertEqual([], unknown, f"{path.name} needs libraries that nothing supplies")

    def test_required_files_are_what_the_client_programs_load(self):
        # The release's set is the programs' import closure, nothing more
        # (zlib1.dll belongs to it only while something loads it); the optional
        # legacy files stand outside it.
        required = {entry["name"].lower() for entry in CATALOGUE["files"] if not entry.get("optional", False)}
        reached, missing = load_closure(PAYLOAD_DIR)
        self.assertEqual([], missing)
        self.assertEqual(sorted(required), sorted(reached))


class WineTestCase(e2esuite.EndToEndTestCase):
    # The payload's programs and Wine's own, not the tool.
    needs_exe = False

    def assertNoOldWineSign(self, stderr):
        self.assertNotIn(OLD_WINE_SIGN, stderr, OLD_WINE_HINT)


class PayloadUnderWineTest(WineTestCase):
    def test_programs_report_the_catalogue_release(self):
        for program in ("pg_dump", "pg_dumpall", "pg_restore"):
            with self.subTest(program):
                code, out, err = self.wine.run_payload(program + ".exe", ["--version"])
                self.assertNoOldWineSign(err)
                self.assertEqual((0, b""), (code, err))
                self.assertEqual(f"{program} (PostgreSQL) {CATALOGUE['release']}", out.decode().strip())


    @unittest.skipUnless(os.environ.get("PELLOWIN_PAYLOAD_DIR"), "PELLOWIN_PAYLOAD_DIR names no payload")
    def test_programs_load_the_payloads_own_libraries(self):
        # Without the payload's zlib1.dll beside it, pg_dump cannot start:
        # Wine's built-in copy does not stand in (cmake/wine_run.sh).
        folder = self.scratch
        for path in PAYLOAD_DIR.iterdir():
            if path.name.lower() != "zlib1.dll":
                shutil.copy2(path, folder / path.name)
        code, out, err = self.wine.run(folder / "pg_dump.exe", ["--version"])
        # 0xC0000135, a DLL not found; Wine passes on its low eight bits.
        self.assertEqual((0xC0000135 & 0xFF, b""), (code, out), err)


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
        self.assertRestores(folder / "quenlor.backup", PAYLOAD_DIR / "pg_restore.exe")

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
