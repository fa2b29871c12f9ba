#!/usr/bin/env python3
"""Measures the embedded tool set natively: how long generating its stored forms
takes, how large they are, and how fast they inflate.

  tools/bench_install.py [--level N] [--payload-dir DIR]

Builds the native benchmark program (preset "native"), generates the stored
forms of the payload folder (default backup_x86/) into build/native/bench/, and
runs the program over them. Run from anywhere inside the source tree.
"""

import argparse
import glob
import os
import subprocess
import sys
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.path.join(SOURCE_DIR, "build", "native")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--level", type=int, default=9)
    parser.add_argument("--payload-dir", default=os.path.join(SOURCE_DIR, "backup_x86"))
    args = parser.parse_args(argv)

    if not os.path.exists(os.path.join(BUILD_DIR, "build.ninja")):
        subprocess.run(["cmake", "--preset", "native"], cwd=SOURCE_DIR, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "native", "--target", "pellowin_inflate_bench"],
                   cwd=SOURCE_DIR, check=True, stdout=subprocess.DEVNULL)

    out_dir = os.path.join(BUILD_DIR, "bench", f"level{args.level}")
    started = time.monotonic()
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "gen_assets.py"),
                    "--catalogue", os.path.join(SOURCE_DIR, "assets", "catalogue.json"),
                    "--payload-dir", args.payload_dir, "--out-dir", out_dir, "--level", str(args.level)],
                   check=True)
    generated = time.monotonic() - started

    forms = sorted(glob.glob(os.path.join(out_dir, "*.gz")))
    stored = sum(os.path.getsize(f) for f in forms)
    payload = sum(os.path.getsize(os.path.join(args.payload_dir, n)) for n in os.listdir(args.payload_dir))
    print(f"level {args.level}: {len(forms)} stored forms, {stored} bytes for {payload} bytes of payload "
          f"({100.0 * stored / payload:.1f} %), generated in {generated:.2f} s")
    sys.stdout.flush()
    bench = os.path.join(BUILD_DIR, "tests", "pellowin_inflate_bench")
    return subprocess.run([bench, *forms]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
