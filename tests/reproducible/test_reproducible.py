#!/usr/bin/env python3
"""The shipped pellowin-backup.exe is reproducible: two clean builds of the same
sources, in two folders of different names and depths, give the same bytes, and
the same bytes as the executable of the build folder under test.

usage: test_reproducible.py --source-dir DIR --exe EXE --toolchain FILE
                            [--cmake-arg=-DNAME=VALUE]... [unittest options]

The copies are configured like the build under test: the toolchain FILE (a
path inside the source tree) and the given cache settings. Only the program
target is built (the tests are configured off), both builds at once.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = None
EXE = None
TOOLCHAIN = None
CMAKE_ARGS = []
# What the copies leave out: builds, the fetched payload (passed by path
# instead), the shared cache, and git's own data.
SKIPPED_TOP_LEVEL = {"build", "backup_x86", ".cache", ".git"}


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def source_files(source):
    """The project's files as they stand in the work tree, relative to it."""
    try:
        listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                check=True, capture_output=True).stdout.decode().split("\0")
        files = [name for name in listed if name and os.path.isfile(os.path.join(source, name))]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for folder, dirs, names in os.walk(source):
            if folder == source:
                dirs[:] = [d for d in dirs if d not in SKIPPED_TOP_LEVEL]
            files += [os.path.relpath(os.path.join(folder, n), source) for n in names]
    return [name for name in files if name.split("/", 1)[0] not in SKIPPED_TOP_LEVEL]


def copy_sources(source, target):
    for name in source_files(source):
        destination = os.path.join(target, name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copy2(os.path.join(source, name), destination)


def first_differences(a, b, count=8):
    with open(a, "rb") as f, open(b, "rb") as g:
        x, y = f.read(), g.read()
    offsets = [hex(i) for i in range(min(len(x), len(y))) if x[i] != y[i]][:count]
    return f"{len(x)} and {len(y)} bytes, first differing offsets {offsets}"


class ReproducibleBuild(unittest.TestCase):
    def test_two_clean_builds_and_the_build_folder_agree(self):
        scratch = tempfile.mkdtemp(prefix="pellowin_repro_")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        copies = [os.path.join(scratch, "a"), os.path.join(scratch, "second", "copy-of-the-sources")]
        builds = []
        for copy in copies:
            copy_sources(SOURCE_DIR, copy)
            binary = os.path.join(copy, "build", "out")
            configure = ["cmake", "-S", copy, "-B", binary, "-G", "Ninja",
                         f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(copy, TOOLCHAIN)}", *CMAKE_ARGS,
                         "-DPELLOWIN_TESTS=OFF"]
            build = ["cmake", "--build", binary, "--target", "pellowin-backup"]
            script = subprocess.list2cmdline(configure) + " && " + subprocess.list2cmdline(build)
            builds.append(subprocess.Popen(script, shell=True, cwd=copy, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT))
        outputs = [process.communicate()[0].decode(errors="replace") for process in builds]
        for copy, process, output in zip(copies, builds, outputs):
            self.assertEqual(process.returncode, 0, f"build in {copy} failed:\n{output[-4000:]}")

        shipped = [os.path.join(copy, "build", "out", "pellowin-backup.exe") for copy in copies]
        self.assertEqual(sha256_of(shipped[0]), sha256_of(shipped[1]),
                         "two clean builds differ: " + first_differences(*shipped))
        self.assertEqual(sha256_of(EXE), sha256_of(shipped[0]),
                         f"{EXE} differs from clean builds of the same sources (rebuilt since it was "
                         "tested, or not reproducible): " + first_differences(EXE, shipped[0]))
        # The hash that the build prints, and writes beside the executable.
        with open(shipped[0] + ".sha256") as f:
            self.assertEqual(f.read(), f"{sha256_of(shipped[0])}  pellowin-backup.exe\n")


def main():
    global SOURCE_DIR, EXE, TOOLCHAIN, CMAKE_ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--toolchain", required=True)
    parser.add_argument("--cmake-arg", action="append", default=[])
    args, rest = parser.parse_known_args()
    SOURCE_DIR, EXE = os.path.abspath(args.source_dir), os.path.abspath(args.exe)
    TOOLCHAIN, CMAKE_ARGS = args.toolchain, args.cmake_arg
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
