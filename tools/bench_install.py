#!/usr/bin/env python3
"""Measures the embedded tool set: natively, how long generating its stored forms
takes, how large they are and how fast they inflate; under Wine, on the real
executable, how long the installation stage takes next to removing and plainly
copying the same files.

  tools/bench_install.py [--level N] [--payload-dir DIR] [--repeat N] [--exe PROGRAM] [--no-native] [--no-wine]

Native part: builds the native benchmark program (preset "native"), generates
the stored forms of the payload folder (default backup_x86/) into
build/native/bench/, and runs the program over them: each form inflated as the
loaders do and, beside it, by zlib alone; then one pass over all of them on the
workers that installation uses.

Wine part: builds the windows preset's executable and helpers and times, from
inside Windows (helpers/copytree.exe, so that Wine's start-up of the timing
program is left out), each run's peak working set beside it:
  - runs with -help, which end before any stage: a Wine process start;
  - runs refused just before the installation (a backup folder inside the tool
    folder): start, options, echo lines, the run log;
  - runs whose backup job refuses to start pg_dump after the installation (a
    database name outside every ANSI code page), each over the tool folder the
    previous run left: all of the above, then the installation (removal,
    inflation, writing and checking);
  - runs like those, but refused just after the version check instead (a
    backup name of the partial files' form) against a real server: all of the
    above, then libpq loaded, connected, asked and let go;
  - whole runs whose pg_dump starts and fails at a closed port, for scale;
  - removal plus copy: the previous copy removed and the payload folder copied
    file by file (CopyFileW) into a fresh folder, the installation stage's work
    without inflating.
From the medians: the installation stage (refused after it minus refused before
it) and its ratio to the removal plus copy (the goal is at most 1.0); the
version check (refused after it minus refused after the installation; the goal
is at most 50 ms); the
tool's own fixed cost (refused after the installation minus -help); the peak
working sets of a -help run and of an installing run (the goal is at most
20 MiB).
Figures only; nothing passes or fails. Run from anywhere inside the source tree.
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.path.join(SOURCE_DIR, "build", "native")


def bench_native(args):
    if not os.path.exists(os.path.join(BUILD_DIR, "build.ninja")):
        subprocess.run(["cmake", "--preset", "native"], cwd=SOURCE_DIR, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "native", "--target", "pellowin_inflate_bench",
                    "pellowin_deflate_compressor"],
                   cwd=SOURCE_DIR, check=True, stdout=subprocess.DEVNULL)

    out_dir = os.path.join(BUILD_DIR, "bench", f"level{args.level}")
    started = time.monotonic()
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "gen_assets.py"),
                    "--catalogue", os.path.join(SOURCE_DIR, "assets", "catalogue-16.json"),
                    "--payload-dir", args.payload_dir, "--out-dir", out_dir, "--level", str(args.level),
                    "--compressor", os.path.join(BUILD_DIR, "gen", "host", "libdeflate_compress.so")],
                   check=True)
    generated = time.monotonic() - started

    forms = sorted(glob.glob(os.path.join(out_dir, "*.gz")))
    stored = sum(os.path.getsize(f) for f in forms)
    payload = payload_bytes(args.payload_dir)
    print(f"level {args.level}: {len(forms)} stored forms, {stored} bytes for {payload} bytes of payload "
          f"({100.0 * stored / payload:.1f} %), generated in {generated:.2f} s")
    sys.stdout.flush()
    bench = os.path.join(BUILD_DIR, "tests", "pellowin_inflate_bench")
    return subprocess.run([bench, *forms]).returncode


def payload_bytes(folder):
    return sum(os.path.getsize(os.path.join(root, n)) for root, _, names in os.walk(folder) for n in names)


def payload_files(folder):
    return sum(len(names) for _, _, names in os.walk(folder))


def tool_folder_layout(out):
    """A folder laid out as the installation lays out the tool folder, from the payload folders."""
    sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "harness"))
    import e2esuite
    shutil.rmtree(out, ignore_errors=True)
    for inside, (source, _) in e2esuite.installed_files().items():
        target = os.path.join(out, *inside.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)
    return out


def timed(wine, copytree, args, env=None):
    """The figures of each repetition that copytree.exe reports: seconds, or
    for "peak" bytes."""
    code, out, err = wine.run(copytree, args, env=env, timeout=1800)
    if code != 0:
        raise RuntimeError(f"copytree.exe {args[0]} failed ({code}): {err.decode(errors='replace')}")
    return [float(t) for t in out.split()]


def measured(wine, copytree, repeat, command_line, env):
    """Seconds of each timed run, and the peak working set of each run of as
    many others."""
    times = timed(wine, copytree, ["run", repeat, command_line], env)
    peaks = timed(wine, copytree, ["peak", repeat, command_line], env)
    return times, peaks


MIB = 1024 * 1024


def describe(label, figures):
    if isinstance(figures, tuple):
        times, peaks = figures
    else:
        times, peaks = figures, []
    line = (f"  {label}: median {statistics.median(times) * 1000:.1f} ms, "
            f"min {min(times) * 1000:.1f} ms over {len(times)}")
    if peaks:
        line += f"; peak working set {min(peaks) / MIB:.1f} to {max(peaks) / MIB:.1f} MiB"
    print(line)


def bench_wine(args):
    windows_build = os.path.join(SOURCE_DIR, "build", "windows")
    if not os.path.exists(os.path.join(windows_build, "build.ninja")):
        subprocess.run(["cmake", "--preset", "windows"], cwd=SOURCE_DIR, check=True, stdout=subprocess.DEVNULL)
    targets = ["launch", "copytree"] + ([] if args.exe else ["pellowin-backup"])
    subprocess.run(["cmake", "--build", "--preset", "windows", "--target", *targets],
                   cwd=SOURCE_DIR, check=True, stdout=subprocess.DEVNULL)
    os.environ.setdefault("PELLOWIN_BUILD_DIR", windows_build)
    sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "harness"))
    import pgserver
    import winharness

    exe = os.path.abspath(args.exe) if args.exe else os.path.join(windows_build, "pellowin-backup.exe")
    copytree = os.path.join(str(winharness.HELPERS_DIR), "copytree.exe")
    wine = winharness.Wine("bench_install").ensure_prefix()
    scratch = wine.scratch("bench")
    env = {"TEMP": wine.to_windows(scratch / "Temp")}
    exe_win = wine.to_windows(exe)
    refused = subprocess.list2cmdline([exe_win, "-database", "bench_\U0001F418"])
    # A backup folder inside the tool folder is refused before the installation.
    before = subprocess.list2cmdline([exe_win, "-database", "bench", "-backup-path",
                                      env["TEMP"] + "\\backup_x86"])
    closed = subprocess.list2cmdline([exe_win, "-hostname", "127.0.0.1", "-database", "bench"])
    env_closed = dict(env, PGPORT=str(pgserver.free_port()))
    # A real server answers the version check; the backup name then keeps pg_dump from starting.
    server = pgserver.shared()
    checked = subprocess.list2cmdline([exe_win, "-hostname", "127.0.0.1", "-database", "postgres",
                                       "-backup-name", "bench.b~0123abcd"])
    env_server = dict(env, PGPORT=str(server.port), PGPASSWORD=server.password)

    # One run to see that the backup job does refuse, and that the
    # installation reports nothing; it also warms the caches.
    code, out, _ = wine.run(exe, ["-database", "bench_\U0001F418"], env=env, timeout=600)
    text = out.decode("utf-8", errors="replace")
    lines = text.split("\n")
    if code != 1 or not any(line.startswith("cannot start ") for line in lines) or not lines[3].startswith("["):
        raise RuntimeError(f"the measuring run did not go as planned (exit status {code}):\n{text}")

    code, out, _ = wine.run(exe, ["-hostname", "127.0.0.1", "-database", "postgres", "-backup-name",
                                  "bench.b~0123abcd"], env=env_server, timeout=600)
    if code != 1 or b"has the name of a partial file" not in out:
        raise RuntimeError(f"the version check's run did not go as planned (exit status {code}):\n{out!r}")

    # The comparison copies what the installation writes: every set, in its folder.
    layout = tool_folder_layout(str(scratch / "layout"))
    payload = payload_bytes(layout)
    print(f"under Wine, {payload_files(layout)} files, {payload} bytes:")
    print(f"  executable: {os.path.getsize(exe)} bytes")
    n = str(args.repeat)
    helping = measured(wine, copytree, n, subprocess.list2cmdline([exe_win, "-help"]), env)
    refused_before = measured(wine, copytree, n, before, env)
    installing = measured(wine, copytree, n, refused, env)
    asking = measured(wine, copytree, n, checked, env_server)
    failing = measured(wine, copytree, n, closed, env_closed)
    copying = timed(wine, copytree, ["copy", wine.to_windows(layout), wine.to_windows(scratch / "copy"),
                                     n])
    describe("run ending at -help", helping)
    describe("run refused before the installation", refused_before)
    describe("run through the installation, pg_dump not started", installing)
    describe("run through the version check, pg_dump not started", asking)
    describe("run with pg_dump failing at a closed port", failing)
    describe("removal plus copy (CopyFileW) into a fresh folder", copying)
    stage = statistics.median(installing[0]) - statistics.median(refused_before[0])
    fixed = statistics.median(installing[0]) - statistics.median(helping[0])
    copy = statistics.median(copying)
    print(f"  installation stage (refused after it - refused before it): {stage * 1000:.1f} ms, "
          f"{payload / stage / 1e6:.0f} MB/s")
    check = statistics.median(asking[0]) - statistics.median(installing[0])
    print(f"  version check (through it - through the installation): {check * 1000:.1f} ms (goal: at most 50 ms)")
    print(f"  removal plus copy: {copy * 1000:.1f} ms, {payload / copy / 1e6:.0f} MB/s")
    print(f"  installation stage / (removal plus copy): {stage / copy:.2f} (goal: at most 1.0)")
    print(f"  the tool's own fixed cost (refused after the installation - -help): {fixed * 1000:.1f} ms, "
          f"{fixed / copy:.2f} x removal plus copy")
    help_peak = statistics.median(helping[1]) / MIB
    install_peak = statistics.median(installing[1]) / MIB
    print(f"  peak working set: -help {help_peak:.1f} MiB, installing run {install_peak:.1f} MiB "
          f"(+{install_peak - help_peak:.1f}; goal: at most 20 MiB)")
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--level", type=int, default=12, help="libdeflate's level, 0-12")
    parser.add_argument("--payload-dir", default=os.path.join(SOURCE_DIR, "backup_x86"))
    parser.add_argument("--repeat", type=int, default=7, help="repetitions of each timing under Wine")
    parser.add_argument("--exe", help="measure this build of the program (an earlier one, say) instead")
    parser.add_argument("--no-native", action="store_true")
    parser.add_argument("--no-wine", action="store_true")
    args = parser.parse_args(argv)
    args.payload_dir = os.path.abspath(args.payload_dir)

    result = 0
    if not args.no_native:
        result = bench_native(args)
        sys.stdout.flush()
    if not args.no_wine:
        result = bench_wine(args) or result
    return result


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
