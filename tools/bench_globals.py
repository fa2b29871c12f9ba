#!/usr/bin/env python3
"""Measures what the globals file costs a run, under Wine, against a throwaway server.

  tools/bench_globals.py [--exe EXE] [--before EXE] [--rounds N] [--roles N]

The server gets the sample database and N extra roles (a login role with a
password each, default 20, as a small application's cluster has). In every
round, timed from inside Windows (helpers/copytree.exe):
  - a whole run of the tool as built, which writes the archive and its
    globals file; the run log gives the globals step's own time (partial file,
    pg_dumpall, completeness check, digest, rename), of which the part that
    overlaps the reading back of the archive costs the run nothing;
  - a whole run of --before, when given (a build without the globals file,
    for instance of main; the two take turns at going first): the difference
    of the medians is what the globals file adds to a run, its one more
    installed program included;
  - the payload's pg_dumpall --globals-only alone into a file.
Without --before the step's time is reported, an upper bound of the cost.
Figures only; nothing passes or fails. Not part of the tests.
"""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GLOBALS_LINE = re.compile(r"\] globals .+: \d+ bytes in (\d+\.\d{3}) s \(pg_dumpall (\d+\.\d{3}) s\)")
GOAL_SECONDS = 0.3


def log(text):
    print(text, flush=True)


class Bench:
    def __init__(self, args):
        os.environ.setdefault("PELLOWIN_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "windows"))
        sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "harness"))
        import pgserver
        import winharness
        self.pgserver = pgserver
        self.wine = winharness.Wine("bench_globals").ensure_prefix()
        self.scratch = self.wine.scratch("bench")
        self.exe = os.path.abspath(args.exe) if args.exe else os.path.join(os.environ["PELLOWIN_BUILD_DIR"],
                                                                           "pellowin-backup.exe")
        self.before = os.path.abspath(args.before) if args.before else None
        self.copytree = str(winharness.HELPERS_DIR / "copytree.exe")
        self.payload = winharness.PAYLOAD_DIR
        self.args = args

    def timed(self, argv, env):
        """Seconds of one run of argv (Windows paths), timed inside Windows; the run must succeed."""
        code, out, err = self.wine.run(self.copytree, ["run", "1", subprocess.list2cmdline(argv)], env=env,
                                       timeout=600)
        if code != 0:
            raise RuntimeError(f"{argv} failed: {err.decode(errors='replace')}")
        return float(out.split()[0])

    def tool_run(self, exe, folder, env):
        """(seconds of the whole run, seconds of its globals step or None) of one run into `folder`."""
        os.makedirs(folder, exist_ok=True)
        log_file = os.path.join(folder, "pellowin-backup.log")
        if os.path.exists(log_file):
            os.unlink(log_file)
        seconds = self.timed([self.wine.to_windows(exe), "-hostname", "127.0.0.1", "-database", "quenlor",
                              "-backup-path", self.wine.to_windows(folder), "-backup-name", "bench.backup",
                              "-delete-after", "0", "-suppress-messages", "1"], env)
        with open(log_file, encoding="utf-8") as f:
            steps = [m for m in map(GLOBALS_LINE.search, f) if m]
        return seconds, (float(steps[0].group(1)) if steps else None)

    def run(self):
        server = self.pgserver.PgServer().start()
        try:
            server.create_sample_database("quenlor")
            server.psql("".join(f"CREATE ROLE bench_role_{i} LOGIN PASSWORD 'secret-{i}';\n"
                                for i in range(self.args.roles)))
            env = {"PGPORT": str(server.port), "PGPASSWORD": server.password,
                   "TEMP": self.wine.to_windows(self.scratch / "Temp")}
            os.makedirs(self.scratch / "Temp", exist_ok=True)
            pg_dumpall = self.wine.to_windows(self.payload / "pg_dumpall.exe")
            alone_file = self.wine.to_windows(self.scratch / "alone.sql")
            whole, step, before, alone = [], [], [], []
            # One run first, so that no figure meets the first installation.
            self.tool_run(self.exe, self.scratch / "after", env)
            for number in range(self.args.rounds):
                if self.before and number % 2:
                    before.append(self.tool_run(self.before, self.scratch / "before", env)[0])
                seconds, globals_seconds = self.tool_run(self.exe, self.scratch / "after", env)
                whole.append(seconds)
                step.append(globals_seconds)
                if self.before and not number % 2:
                    before.append(self.tool_run(self.before, self.scratch / "before", env)[0])
                alone.append(self.timed([pg_dumpall, "--globals-only", "-h127.0.0.1", "-lquenlor", "-Upostgres",
                                         "-f" + alone_file], env))
        finally:
            server.stop()
        median = statistics.median
        log(f"{self.args.rounds} round(s), {self.args.roles + 1} roles")
        log(f"  whole run with the globals file: median {median(whole):.3f} s")
        log(f"  its globals step (run log):      median {median(step):.3f} s "
            f"({' '.join(f'{s:.3f}' for s in step)})")
        log(f"  pg_dumpall --globals-only alone: median {median(alone):.3f} s")
        if before:
            log(f"  whole run of --before:           median {median(before):.3f} s; "
                f"difference {median(whole) - median(before):+.3f} s")
        cost, how = ((median(whole) - median(before), "whole run minus --before") if before
                     else (median(step), "the globals step, an upper bound"))
        log(f"extra cost of the globals file per run: {cost:.3f} s ({how}; goal: at most {GOAL_SECONDS} s "
            f"under Wine)")
        return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", help="the pellowin-backup.exe to measure (default: the windows preset's build)")
    parser.add_argument("--before", help="a pellowin-backup.exe without the globals file, to compare with")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--roles", type=int, default=20, help="extra login roles on the server")
    args = parser.parse_args(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    subprocess.run(["cmake", "--build", "--preset", "windows", "--target", "pellowin-backup", "copytree"],
                   cwd=SOURCE_DIR, check=True, stdout=subprocess.DEVNULL)
    return Bench(args).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
