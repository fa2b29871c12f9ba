"""The asset generator: stored-form bytes, determinism, names, several sets in
one table with shared contents stored once, and refusal of a payload folder
that does not match its catalogue (missing, unnamed, wrong size or sha256,
optional files supplied in part).

Run from tests/assets with PELLOWIN_SOURCE_DIR, PELLOWIN_TEST_PAYLOAD_DIR and
PELLOWIN_DEFLATE_COMPRESSOR (the build's libdeflate compressor) set
(PELLOWIN_PAYLOAD_ROOT too, to check the real tool sets as well).
"""

import filecmp
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE_DIR = os.environ["PELLOWIN_SOURCE_DIR"]
TEST_PAYLOAD_DIR = os.environ["PELLOWIN_TEST_PAYLOAD_DIR"]
PAYLOAD_ROOT = os.environ.get("PELLOWIN_PAYLOAD_ROOT", "")
COMPRESSOR = os.environ["PELLOWIN_DEFLATE_COMPRESSOR"]
GENERATOR = os.path.join(SOURCE_DIR, "tools", "gen_assets.py")
TEST_CATALOGUE = os.path.join(SOURCE_DIR, "tests", "assets", "catalogue.json")


def real_sets():
    """(catalogue, payload folder) of every carried release."""
    sets = []
    for major in (16, 17, 18):
        catalogue = os.path.join(SOURCE_DIR, "assets", f"catalogue-{major}.json")
        with open(catalogue) as f:
            folder = json.load(f)["payloadFolder"]
        sets.append((catalogue, os.path.join(PAYLOAD_ROOT, folder)))
    return sets

sys.path.insert(0, os.path.dirname(GENERATOR))
import gen_assets  # noqa: E402

HEADER = bytes([0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xFF])  # no flags, no time, OS unknown


def run(*args):
    if "--out-dir" in args:
        args += ("--compressor", COMPRESSOR)
    return subprocess.run([sys.executable, GENERATOR, *args], capture_output=True, text=True)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="gen_assets_")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def generate(self, catalogue, payload, out, *extra):
        result = run("--catalogue", catalogue, "--payload-dir", payload, "--out-dir", out, *extra)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out

    def copy_payload(self):
        payload = os.path.join(self.scratch, "payload")
        shutil.copytree(TEST_PAYLOAD_DIR, payload)
        return payload


class StoredForms(Scratch):
    def test_header_trailer_and_content(self):
        out = self.generate(TEST_CATALOGUE, TEST_PAYLOAD_DIR, os.path.join(self.scratch, "out"))
        with open(TEST_CATALOGUE) as f:
            catalogue = json.load(f)
        for item in catalogue["files"]:
            path = os.path.join(TEST_PAYLOAD_DIR, item["name"])
            blob = os.path.join(out, gen_assets.loader_name(item.get("folder", "backup_x86"), item["name"]) + ".gz")
            if not os.path.exists(path):
                self.assertTrue(item.get("optional"), item["name"])
                self.assertFalse(os.path.exists(blob), item["name"])
                continue
            with open(path, "rb") as f:
                content = f.read()
            with open(blob, "rb") as f:
                form = f.read()
            self.assertEqual(form[:10], HEADER, item["name"])
            if item.get("damage") == "crc":
                with self.assertRaises(gzip.BadGzipFile):
                    gzip.decompress(form)
            else:
                self.assertEqual(gzip.decompress(form), content, item["name"])

    def test_level_is_honoured(self):
        # Level 0 stores the deflate blocks uncompressed; 12 is libdeflate's
        # near-optimal parse, which no level of zlib matches.
        forms = {}
        for level in (0, 9, 12):
            out = self.generate(TEST_CATALOGUE, TEST_PAYLOAD_DIR, os.path.join(self.scratch, str(level)),
                                "--level", str(level))
            with open(os.path.join(out, "backup_x86Lib_test12Dll.gz"), "rb") as f:
                forms[level] = f.read()
        self.assertGreater(len(forms[0]), 2 * len(forms[9]))
        self.assertLess(len(forms[12]), len(forms[9]))
        content = gzip.decompress(forms[0])
        self.assertEqual(content, gzip.decompress(forms[9]))
        self.assertEqual(content, gzip.decompress(forms[12]))
        self.assertLess(len(forms[12]), min(len(zlib.compress(content, n)) for n in range(1, 10)))
        result = run("--catalogue", TEST_CATALOGUE, "--payload-dir", TEST_PAYLOAD_DIR,
                     "--out-dir", os.path.join(self.scratch, "13"), "--level", "13")
        self.assertEqual(2, result.returncode)


class Determinism(Scratch):
    def check(self, catalogue, payload):
        first = self.generate(catalogue, payload, os.path.join(self.scratch, "first"))
        second = self.generate(catalogue, payload, os.path.join(self.scratch, "second"))
        names = sorted(os.listdir(first))
        self.assertEqual(names, sorted(os.listdir(second)))
        match, mismatch, errors = filecmp.cmpfiles(first, second, names, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))
        self.assertIn("assets.S", match)
        return first

    def test_test_payload(self):
        self.check(TEST_CATALOGUE, TEST_PAYLOAD_DIR)

    def test_real_payload(self):
        sets = real_sets()
        if not PAYLOAD_ROOT or not all(os.path.isfile(os.path.join(p, "pg_dump.exe")) for _, p in sets):
            self.skipTest("no payload folders")
        args = [a for pair in sets for a in ("--catalogue", pair[0], "--payload-dir", pair[1])]
        first = self.generate_sets(args, "first")
        second = self.generate_sets(args, "second")
        names = sorted(os.listdir(first))
        self.assertEqual(([], []), filecmp.cmpfiles(first, second, names, shallow=False)[1:])
        entries = gen_assets.read_catalogues(sets)
        with open(os.path.join(first, "assets.cpp")) as f:
            table = f.read()
        blobs = {}
        for entry in entries:
            with open(entry.path, "rb") as f:
                content = f.read()
            # Every name has its loader; the content is stored once, by the first loader that has it.
            self.assertIn(f'{{"{entry.asset_name}", {entry.loader}}}', table)
            blobs.setdefault(content, entry.loader)
        self.assertEqual(sorted(loader + ".gz" for loader in blobs.values()),
                         sorted(n for n in names if n.endswith(".gz")))
        for content, loader in blobs.items():
            with open(os.path.join(first, loader + ".gz"), "rb") as g:
                self.assertEqual(gzip.decompress(g.read()), content, loader)
        # The files the releases share byte for byte: one stored form each.
        for name in ("Libcrypto3X64Dll", "Libintl9Dll", "Liblz4Dll", "Libssl3X64Dll", "Libwinpthread1Dll",
                     "LibzstdDll"):
            self.assertEqual([f"backup_x86_16{name}.gz"], [n for n in names if n.endswith(name + ".gz")])
        self.assertEqual(["backup_x86Libiconv2Dll.gz", "backup_x86_16Libiconv2Dll.gz"],
                         sorted(n for n in names if n.endswith("Libiconv2Dll.gz")))

    def generate_sets(self, args, name):
        out = os.path.join(self.scratch, name)
        result = run(*args, "--out-dir", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out


class Names(unittest.TestCase):
    def test_loader_names(self):
        for file_name, loader in [
            ("pg_dump.exe", "backup_x86Pg_dumpExe"),
            ("libcrypto-3-x64.dll", "backup_x86Libcrypto3X64Dll"),
            ("libwinpthread-1.dll", "backup_x86Libwinpthread1Dll"),
            ("zlib1.dll", "backup_x86Zlib1Dll"),
            ("lib_test-1.2.dll", "backup_x86Lib_test12Dll"),
        ]:
            self.assertEqual(gen_assets.loader_name("backup_x86", file_name), loader)

    def test_name_that_makes_no_identifier(self):
        with self.assertRaises(gen_assets.CatalogueError):
            gen_assets.loader_name("backup_x86", "a b.dll")


class Refusals(Scratch):
    def write_catalogue(self, files):
        path = os.path.join(self.scratch, "catalogue.json")
        with open(path, "w") as f:
            json.dump({"files": files}, f)
        return path

    def listing(self, payload, catalogue=TEST_CATALOGUE):
        return run("--catalogue", catalogue, "--payload-dir", payload, "--list")

    def test_missing_file(self):
        payload = self.copy_payload()
        os.remove(os.path.join(payload, "hello.txt"))
        result = self.listing(payload)
        self.assertEqual(result.returncode, 1)
        self.assertIn("missing from the payload folder: hello.txt", result.stderr)
        result = run("--catalogue", TEST_CATALOGUE, "--payload-dir", payload, "--out-dir",
                     os.path.join(self.scratch, "out"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("missing from the payload folder: hello.txt", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "out")))

    def test_file_the_catalogue_does_not_name(self):
        payload = self.copy_payload()
        with open(os.path.join(payload, "stray.dll"), "wb") as f:
            f.write(b"MZ")
        result = self.listing(payload)
        self.assertEqual(result.returncode, 1)
        self.assertIn("in the payload folder but not in the catalogue: stray.dll", result.stderr)

    def test_optional_file_embedded_only_when_supplied(self):
        payload = self.copy_payload()
        result = self.listing(payload)
        self.assertEqual(result.returncode, 0, result.stderr)
        listed = [os.path.basename(line) for line in result.stdout.splitlines()]
        self.assertNotIn("legacy.dll", listed)
        self.assertIn("hello.txt", listed)
        with open(os.path.join(payload, "legacy.dll"), "wb") as f:
            f.write(b"old")
        out = self.generate(TEST_CATALOGUE, payload, os.path.join(self.scratch, "out"))
        with open(os.path.join(out, "assets.cpp")) as f:
            self.assertIn('{"backup_x86/legacy.dll", backup_x86LegacyDll}', f.read())

    def test_two_files_with_one_loader_name(self):
        payload = os.path.join(self.scratch, "payload")
        os.mkdir(payload)
        for name in ("a-b.dll", "a.b.dll"):
            open(os.path.join(payload, name), "wb").close()
        catalogue = self.write_catalogue([{"name": "a-b.dll", "modTime": 0}, {"name": "a.b.dll", "modTime": 0}])
        result = self.listing(payload, catalogue)
        self.assertEqual(result.returncode, 1)
        self.assertIn("both give backup_x86ABDll", result.stderr)


class SeveralSets(Scratch):
    """Sets in folders of their own, one table, equal contents stored once, pinned digests checked."""

    def write_set(self, name, folder, files):
        """A payload folder and catalogue `name` whose files {name: content} go into asset folder `folder`."""
        payload = os.path.join(self.scratch, name)
        os.mkdir(payload)
        entries = []
        for file_name, content in files.items():
            with open(os.path.join(payload, file_name), "wb") as f:
                f.write(content)
            entries.append({"name": file_name, "modTime": 7,
                            "sha256": hashlib.sha256(content).hexdigest()})
        catalogue = os.path.join(self.scratch, name + ".json")
        with open(catalogue, "w") as f:
            json.dump({"installFolder": folder, "files": entries}, f)
        return catalogue, payload

    def test_equal_contents_are_stored_once_in_a_nested_tree(self):
        old = self.write_set("old", "backup_x86/16", {"same.dll": b"shared bytes", "own.dll": b"old"})
        new = self.write_set("new", "backup_x86", {"same.dll": b"shared bytes", "own.dll": b"new"})
        out = os.path.join(self.scratch, "out")
        result = run("--catalogue", old[0], "--payload-dir", old[1], "--catalogue", new[0], "--payload-dir", new[1],
                     "--out-dir", out)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(["backup_x86OwnDll.gz", "backup_x86_16OwnDll.gz", "backup_x86_16SameDll.gz"],
                         sorted(n for n in os.listdir(out) if n.endswith(".gz")))
        with open(os.path.join(out, "assets.cpp")) as f:
            table = f.read()
        for name, loader in [("backup_x86/same.dll", "backup_x86SameDll"),
                             ("backup_x86/16/same.dll", "backup_x86_16SameDll")]:
            self.assertIn(f'{{"{name}", {loader}}}', table)
        self.assertIn("pellowin_asset_backup_x86_16SameDll_start, pellowin_asset_backup_x86_16SameDll_end", table)
        self.assertIn('{"16", {nullptr, {', table)
        with open(os.path.join(out, "assets.S")) as f:
            self.assertEqual(3, f.read().count(".incbin"))

    def test_a_file_that_is_not_its_pinned_digest_is_refused(self):
        catalogue, payload = self.write_set("set", "backup_x86", {"a.dll": b"pinned"})
        with open(os.path.join(payload, "a.dll"), "wb") as f:
            f.write(b"swapped")
        result = run("--catalogue", catalogue, "--payload-dir", payload, "--list")
        self.assertEqual(1, result.returncode)
        self.assertIn(f"a.dll has sha256 {hashlib.sha256(b'swapped').hexdigest()}, the catalogue pins "
                      f"{hashlib.sha256(b'pinned').hexdigest()}", result.stderr)
        # A test's stand-in may be let through by name.
        result = run("--catalogue", catalogue, "--payload-dir", payload, "--list", "--unpinned", "a.dll")
        self.assertEqual(0, result.returncode, result.stderr)

    def test_one_asset_name_in_two_sets_is_refused(self):
        first = self.write_set("first", "backup_x86", {"a.dll": b"1"})
        second = self.write_set("second", "backup_x86", {"a.dll": b"2"})
        result = run("--catalogue", first[0], "--payload-dir", first[1], "--catalogue", second[0],
                     "--payload-dir", second[1], "--list")
        self.assertEqual(1, result.returncode)
        self.assertIn("backup_x86/a.dll is also in another catalogue", result.stderr)


class OptionalSet(Scratch):
    """Optional files come all together or not at all, each with its catalogue size."""

    CATALOGUE = [
        {"name": "base.dll", "modTime": 0},
        {"name": "old-a.dll", "modTime": 0, "size": 3, "optional": True},
        {"name": "old-b.dll", "modTime": 0, "size": 5, "optional": True},
    ]

    def check(self, supplied, catalogue=None):
        """Runs --list over base.dll and the `supplied` {name: content}; (status, stderr, listed names)."""
        catalogue_path = os.path.join(self.scratch, "catalogue.json")
        with open(catalogue_path, "w") as f:
            json.dump({"files": catalogue or self.CATALOGUE}, f)
        payload = os.path.join(self.scratch, "payload")
        shutil.rmtree(payload, ignore_errors=True)
        os.mkdir(payload)
        for name, content in {"base.dll": b"MZ", **supplied}.items():
            with open(os.path.join(payload, name), "wb") as f:
                f.write(content)
        result = run("--catalogue", catalogue_path, "--payload-dir", payload, "--list")
        return result.returncode, result.stderr, [os.path.basename(line) for line in result.stdout.splitlines()]

    def test_none_or_all_with_their_sizes(self):
        for supplied, listed in [
            ({}, ["base.dll"]),
            ({"old-a.dll": b"abc", "old-b.dll": b"abcde"}, ["base.dll", "old-a.dll", "old-b.dll"]),
        ]:
            with self.subTest(supplied=sorted(supplied)):
                self.assertEqual(self.check(supplied), (0, "", listed))

    def test_refusals(self):
        for supplied, message in [
            ({"old-a.dll": b"abc"},
             "supply all or none of them: the payload folder has old-a.dll but lacks old-b.dll"),
            ({"old-a.dll": b"abc", "old-b.dll": b"abcd"}, "old-b.dll has 4 bytes, the catalogue says 5"),
            ({"old-a.dll": b"", "old-b.dll": b"abcdef"},
             "old-a.dll has 0 bytes, the catalogue says 3; old-b.dll has 6 bytes, the catalogue says 5"),
        ]:
            with self.subTest(supplied={name: len(content) for name, content in supplied.items()}):
                status, stderr, listed = self.check(supplied)
                self.assertEqual((status, listed), (1, []))
                self.assertIn(message, stderr)

    def test_size_of_a_required_file_is_checked_too(self):
        catalogue = [{"name": "base.dll", "modTime": 0, "size": 3}]
        status, stderr, _ = self.check({}, catalogue)
        self.assertEqual(status, 1)
        self.assertIn("base.dll has 2 bytes, the catalogue says 3", stderr)

    def test_optional_file_without_size(self):
        catalogue = [{"name": "base.dll", "modTime": 0}, {"name": "old-a.dll", "modTime": 0, "optional": True}]
        status, stderr, _ = self.check({}, catalogue)
        self.assertEqual(status, 1)
        self.assertIn("old-a.dll is optional but has no size", stderr)


if __name__ == "__main__":
    unittest.main()
