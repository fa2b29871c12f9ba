#!/usr/bin/env python3
"""The shipped pellowin-backup.exe is reproducible: a clean build of the same
sources, copied into a folder of another name and depth and built in a build
folder of another name and depth, at another time, gives the same bytes as the
executable of the build folder under test (built with the tests, and perhaps
step by step).

usage: test_reproducible.py --source-dir DIR --exe EXE --toolchain FILE
                            [--cmake-arg=-DNAME=VALUE]... [unittest options]

The copy is configured like the build under test: the toolchain FILE (a path
inside the source tree) and the given cache settings. Only the program target
is built (the tests are configured off).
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


def elsewhere(parent, name, other):
    """parent/name, or parent/deeper/name if that has as many levels as the folder `other`; never other's name."""
    path = os.path.join(parent, name)
    if path.count(os.sep) == other.count(os.sep):
        path = os.path.join(parent, "deeper", name)
    if os.path.basename(other) == name:
        path += "-again"
    return path


class ReproducibleBuild(unittest.TestCase):
    def test_a_clean_build_elsewhere_and_the_build_folder_agree(self):
        scratch = tempfile.mkdtemp(prefix="pellowin_repro_")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        # Neither the sources' folder nor the build folder has the name or the depth of the build's under
        # test, so that what leaks of them into the executable would differ.
        copy = elsewhere(scratch, "copy-of-the-sources", SOURCE_DIR)
        binary = elsewhere(os.path.join(copy, "build"), "out", os.path.dirname(EXE))
        copy_sources(SOURCE_DIR, copy)
        configure = ["cmake", "-S", copy, "-B", binary, "-G", "Ninja",
                     f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(copy, TOOLCHAIN)}", *CMAKE_ARGS, "-DPELLOWIN_TESTS=OFF"]
        build = ["cmake", "--build", binary, "--target", "pellowin-backup"]
        for command in (configure, build):
            process = subprocess.run(command, cwd=copy, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(process.returncode, 0,
                             f"build in {copy} failed:\n{process.stdout.decode(errors='replace')[-4000:]}")

        shipped = os.path.join(binary, "pellowin-backup.exe")
        self.assertEqual(sha256_of(EXE), sha256_of(shipped),
                         f"{EXE} differs from a clean build of the same sources (rebuilt since it was "
                         "tested, or not reproducible): " + first_differences(EXE, shipped))
        # The hash that the build prints, and writes beside the executable.
        with open(shipped + ".sha256") as f:
            self.assertEqual(f.read(), f"{sha256_of(shipped)}  pellowin-backup.exe\n")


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
