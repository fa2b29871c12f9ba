"""The payload folders, and the whole chain the end-to-end suites stand on.

Checks that each release's payload holds its catalogue's files, with their
pinned digests, and that nothing in it needs a library that neither its set nor
Windows supplies; then runs the payload's
own pg_dump and pg_restore under Wine against the test server, which exercises
the Wine prefix, the launcher, the environment, drive mappings and the server's
password authentication before the tool itself is involved.
"""

import contextlib
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import e2esuite
import winetrace
import winharness
from e2esuite import set_files
from peimports import exported_names, imported_dlls, imported_names, is_windows_dll, load_closure
from winharness import CLIENT_SETS, DEFAULT_SET, NEWEST_PAYLOAD_DIR, NEWEST_SET, PAYLOAD_DIR, SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "tools"))
import fetch_payload  # noqa: E402

# Suites may share one server (see pgserver), so each uses databases of its own.
SAMPLE_DB = "payload_sample"

# The catalogue files that the payload builds from sources of its own rather than taking them from the
# distribution (the 16 set's zlib1.dll, from zlib-ng), with their sets.
BUILT = [(client_set, entry) for client_set in CLIENT_SETS for entry in client_set.catalogue["files"]
         if "source" in entry]
BUILT_ZLIB = any(client_set is DEFAULT_SET and entry["name"].lower() == "zlib1.dll" for client_set, entry in BUILT)
# What zlib-ng's zlibVersion() answers in its zlib-compatible mode; the distribution's zlib answers "1.3.2".
ZLIBNG_COMPAT_VERSION = b"1.3.1.zlib-ng"


def distribution_file(release, name):
    """(bytes, mtime) of a file as the release's distribution has it, without the fetch's progress lines."""
    with contextlib.redirect_stdout(io.StringIO()):
        return fetch_payload.distribution_file(release, name)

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

    def test_every_name_imported_from_the_set_is_exported_there(self):
        # A replaced DLL (the built zlib1.dll) must offer all that the distribution's programs ask of it.
        for client_set in CLIENT_SETS:
            files = {p.name.lower(): p for p in client_set.payload.iterdir()}
            for path in sorted(client_set.payload.iterdir()):
                for dll, names in sorted(imported_names(path).items()):
                    if dll in files and names:
                        with self.subTest(release=client_set.major, file=f"{path.name} from {dll}"):
                            self.assertEqual([], sorted(set(names) - set(exported_names(files[dll]))))

    @unittest.skipUnless(BUILT, "no set builds any of its files")
    def test_built_files_are_built_again_to_the_same_bytes(self):
        # Same sources, same script, a fresh build folder: the same bytes and time as in the payload, whose
        # sha256 the catalogue pins (test_holds_the_catalogue_files_with_their_times).
        for client_set, entry in BUILT:
            with self.subTest(release=client_set.major, file=entry["name"]), \
                    tempfile.TemporaryDirectory() as folder:
                again = Path(folder) / entry["name"]
                subprocess.run([str(fetch_payload.SOURCE_BUILDS[entry["source"]]), str(again), str(entry["modTime"])],
                               check=True, stdout=subprocess.DEVNULL)
                payload = client_set.payload / entry["name"]
                self.assertTrue(again.read_bytes() == payload.read_bytes(), f"{entry['name']} differs when built again")
                self.assertEqual((entry["modTime"],) * 2, (int(again.stat().st_mtime), int(payload.stat().st_mtime)))

    @unittest.skipUnless(BUILT_ZLIB, "the 16 set's zlib1.dll is the distribution's")
    def test_built_zlib_is_zlib_ng_in_its_compatible_mode(self):
        # Whole DLLs are too long for a failure message.
        data = (PAYLOAD_DIR / "zlib1.dll").read_bytes()
        self.assertTrue(ZLIBNG_COMPAT_VERSION in data, "the payload's zlib1.dll is not zlib-ng's")
        stock, _ = distribution_file(DEFAULT_SET.major, "zlib1.dll")
        self.assertFalse(ZLIBNG_COMPAT_VERSION in stock)
        # Only Windows' own libraries: libgcc is linked in.
        imports = sorted(d.lower() for d in imported_dlls(PAYLOAD_DIR / "zlib1.dll"))
        self.assertEqual(["kernel32.dll", "msvcrt.dll"], imports)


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
        code, out, err = self.wine.run_payload("pg_dump.exe", ["--version"], debug="+loaddll")
        self.assertEqual(0, code, err)
        # 16's pg_dump imports LIBPQ.dll in capitals.
        loaded = {(path.lower(), kind) for _, path, kind in winetrace.loaded_dlls(err)}
        folder = self.wine.to_windows(PAYLOAD_DIR).lower()
        for name in set_files():
            if name.endswith(".dll"):
                with self.subTest(name):
                    path = f"{folder}\\{name.lower()}"
                    self.assertIn(path, {path for path, _ in loaded})
                    self.assertIn((path, "native"), loaded)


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

    @unittest.skipUnless(BUILT_ZLIB, "the 16 set's zlib1.dll is the distribution's")
    @unittest.skipUnless(os.environ.get("PELLOWIN_PAYLOAD_DIR"), "PELLOWIN_PAYLOAD_DIR names no payload")
    def test_archives_of_the_built_zlib_restore_with_each_release_stock_pg_restore(self):
        # pg_dump 16 compresses with the payload's zlib1.dll (zlib-ng), as the trace of the DLLs it loads
        # shows. The stock pg_restore of 16 (with the distribution's zlib1.dll) and of 17, which the payload
        # does not carry, come from the distributions beside their sets' DLLs; with the payload's 18 (zlib
        # linked in) each restores the archive to the sample's content.
        scratch = self.scratch
        archive = scratch / "zlibng.backup"
        code, out, err = self.traced_dlls(PAYLOAD_DIR / "pg_dump.exe",
                                          ["-h127.0.0.1", "-d" + SAMPLE_DB, "-Upostgres", "-Fc", "-Z6",
                                           "-f" + self.wine.to_windows(archive)])
        self.assertEqual((0, b""), (code, out), err)
        self.assertEqual([self.wine.to_windows(PAYLOAD_DIR / "zlib1.dll").lower()],
                         e2esuite.zlib_loads(err, self.wine.to_windows(PAYLOAD_DIR / "pg_dump.exe")))
        readers = {}
        for client_set in CLIENT_SETS:
            if (client_set.payload / "pg_restore.exe").is_file():
                readers[client_set.major] = client_set.payload
                continue
            stock = scratch / f"stock-{client_set.major}"
            shutil.copytree(client_set.payload, stock)
            for name in ["pg_restore.exe"] + [e["name"] for e in client_set.catalogue["files"] if "source" in e]:
                data, mtime = distribution_file(client_set.major, name)
                (stock / name).write_bytes(data)
                os.utime(stock / name, (mtime, mtime))
            readers[client_set.major] = stock
        self.assertEqual([16, 17, 18], sorted(readers))
        code, out, err = self.traced_dlls(readers[16] / "pg_restore.exe", ["--list", self.wine.to_windows(archive)])
        self.assertEqual(0, code, err)
        self.assertEqual([self.wine.to_windows(readers[16] / "zlib1.dll").lower()],
                         e2esuite.zlib_loads(err, self.wine.to_windows(readers[16] / "pg_restore.exe")))
        for release, folder in sorted(readers.items()):
            with self.subTest(f"pg_restore {release}"):
                self.assertRestores(archive, folder / "pg_restore.exe", reader_major=release)

    def traced_dlls(self, program, args):
        """Runs a Windows program with Wine tracing the DLLs it loads; (code, stdout, stderr with the trace)."""
        return self.wine.run(program, args, env=self.server_env(), timeout=300, debug="-all,+loaddll")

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
