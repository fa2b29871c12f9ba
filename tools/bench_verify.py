#!/usr/bin/env python3
"""Measures what reading the archive back costs: whole runs of the tool against
a bare pg_dump of the same database, under Wine, against a throwaway server.

  tools/bench_verify.py [--set 16|18] [--exe EXE] [--before EXE] [--rounds N] [--big-rounds N]
                        [--sizes 3,300,1000] [--kinds pgbench,bytea] [--runs-only]

--set picks the client set whose pg_dump the tool runs: 16 against the
system's PostgreSQL server (15, older than every set but 16's), 18 against a
server of PostgreSQL 18 (pgreleases). The bare pg_dump is that set's in the
stock distribution: the payload's files, except that a file the payload
builds from other sources (the 16 set's zlib1.dll, built from zlib-ng) is the
distribution's own again, so that the ratios include what the payload's
choice of libraries gains. pg_restore is the newest set's, the one the tool
reads back with. Every program loads the DLLs of its own folder, never Wine's
built-in copies. To compare with the tool on the stock distribution, pass a
build whose payload has the distribution's zlib1.dll (an earlier revision's)
as --before.

Databases, made at run time in a throwaway server and dropped with it: pgbench
data and a table of poorly compressible bytea (random bytes, stored without
compression), each at about 3 MB, 300 MB and 1 GB of table data; on request
also that bytea table with a small table after it (bytea-late), whose data
block begins last, so that the archive's digest cannot be taken ahead. In every
round, one after another on the same database, timed from inside Windows
(helpers/copytree.exe, so that Wine's start of the timing program is left out):
  - the payload's pg_dump into a custom-format archive (the bare dump);
  - a whole run of the tool as built (install, dump, read back, rename);
  - a whole run of --before, when given (the same tool before a change);
  - pg_restore -f NUL over the archive (the reading back alone), and
    pg_restore --list (its start and table of contents only);
and once per database, for what the reading back consists of: pg_restore with
the SQL into a file instead of the null device, and natively, zlib's inflate
of the archive's data blocks.
The first three take turns at going first. Each figure is a ratio to that
round's bare dump; the report gives the median
over the rounds (and each round); a table of the whole runs' ratios closes the
report. --runs-only leaves out the pg_restore and inflate figures. Figures
only; nothing passes or fails. Not part of the tests: a 1 GB database takes
many minutes under Wine.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time
import zlib
from pathlib import Path

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MB = 1000 * 1000
# The sets that can be measured, each with the server that makes the tool choose it.
SETS = (16, 18)


def payload_folder(release):
    with open(os.path.join(SOURCE_DIR, "assets", f"catalogue-{release}.json"), encoding="utf-8") as f:
        catalogue = json.load(f)
    return os.path.join(SOURCE_DIR, catalogue["payloadFolder"]), catalogue


def stock_folder(release):
    """The folder of the release's stock distribution: the payload, with every file that the payload builds
    from a source of its own replaced by the distribution's. The payload itself when it builds none."""
    payload, catalogue = payload_folder(release)
    built = [entry["name"] for entry in catalogue["files"] if "source" in entry]
    if not built:
        return payload
    sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
    import fetch_payload
    folder = os.path.join(SOURCE_DIR, ".cache", "bench", f"stock-{release}")
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(payload):
        if name not in built:
            shutil.copy2(os.path.join(payload, name), os.path.join(folder, name))
    for name in built:
        data, mtime = fetch_payload.distribution_file(release, name)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime, mtime))
    return folder


def log(text):
    print(text, flush=True)


def make_pgbench(server, name, megabytes):
    """pgbench's tables at about `megabytes` of table data (scale 1 is about 15 MB; below it, rows are cut)."""
    server.dropdb(name)
    server.createdb(name)
    scale = max(1, round(megabytes / 15))
    env = server.client_env(name)
    subprocess.run([server.client_program("pgbench"), "-i", "-q", "-s", str(scale), name], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if megabytes < 15:
        rows = int(100000 * megabytes / 15)
        server.psql(f"DELETE FROM pgbench_accounts WHERE aid > {rows}; VACUUM FULL; ANALYZE;", db=name)


def make_bytea(server, name, megabytes):
    """One table of 64 KiB random bytea values, stored as they are (no compression), about `megabytes` in all."""
    server.dropdb(name)
    server.createdb(name)
    rows = max(1, int(megabytes * MB / 65536))
    server.psql("CREATE EXTENSION pgcrypto;\n"
                "CREATE TABLE blobs (id integer PRIMARY KEY, data bytea NOT NULL);\n"
                "ALTER TABLE blobs ALTER COLUMN data SET STORAGE EXTERNAL;\n"
                # The inner series refers to g, so that each row gets bytes of its own.
                f"INSERT INTO blobs SELECT g, (SELECT string_agg(gen_random_bytes(1024), ''::bytea) "
                f"FROM generate_series(1, 64 + 0 * g)) FROM generate_series(1, {rows}) g;\n"
                "DROP EXTENSION pgcrypto;\nANALYZE;", db=name)


def make_bytea_late(server, name, megabytes):
    """make_bytea's table, and a small table after it in the archive: every data block has begun only
    once the large one has been dumped, so the archive's digest can be taken only after it."""
    make_bytea(server, name, megabytes)
    server.psql("CREATE TABLE zz_tail (id integer PRIMARY KEY);\n"
                "INSERT INTO zz_tail SELECT generate_series(1, 100);\nANALYZE zz_tail;", db=name)


def inflate_seconds(archive):
    """Seconds that zlib, natively, takes to inflate every data block of `archive` (bytes); None for an
    archive format that custom_archive does not read (pg_dump 18's)."""
    import custom_archive
    try:
        _, start = custom_archive.read_toc(archive)
    except ValueError:
        return None
    started = time.monotonic()
    for _, chunks in custom_archive.data_blocks(archive, start):
        inflater = zlib.decompressobj()
        for chunk in chunks:
            inflater.decompress(chunk)
        inflater.flush()
    return time.monotonic() - started


def table_bytes(server, name):
    out = server.psql("SELECT coalesce(sum(pg_total_relation_size(c.oid)), 0) FROM pg_class c "
                      "JOIN pg_namespace n ON n.oid = c.relnamespace "
                      "WHERE c.relkind = 'r' AND n.nspname = 'public'", db=name)
    return int(out.strip())


class Bench:
    def __init__(self, args):
        os.environ.setdefault("PELLOWIN_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "windows"))
        # The payloads' programs, and the stock folder's of the same names, load the DLLs of their own
        # folders, not Wine's built-in ones (see wine_run.sh).
        os.environ["PELLOWIN_PAYLOAD_DIR"] = ":".join(payload_folder(major)[0] for major in (16, 17, 18))
        sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "harness"))
        import pgreleases
        import pgserver
        import winharness
        self.pgreleases = pgreleases
        self.pgserver = pgserver
        self.winharness = winharness
        self.wine = winharness.Wine(f"bench_verify_{args.set}").ensure_prefix()
        self.scratch = self.wine.scratch("bench")
        self.exe = os.path.abspath(args.exe) if args.exe else os.path.join(os.environ["PELLOWIN_BUILD_DIR"],
                                                                           "pellowin-backup.exe")
        self.before = os.path.abspath(args.before) if args.before else None
        self.copytree = str(winharness.HELPERS_DIR / "copytree.exe")
        self.payload = Path(stock_folder(args.set))
        self.pg_restore = winharness.NEWEST_PAYLOAD_DIR / "pg_restore.exe"
        self.args = args
        self.summary = []

    def timed(self, argv, env, attempts=3):
        """Seconds of one run of argv (Windows paths), timed inside Windows; the run must succeed. On a
        busy shared machine Wine's start now and then fails on its own: such a run is tried again."""
        for attempt in range(1, attempts + 1):
            code, out, err = self.wine.run(self.copytree, ["run", "1", subprocess.list2cmdline(argv)], env=env,
                                           timeout=7200)
            fields = out.split()
            if code == 0 and fields:
                return float(fields[0])
            problem = f"{argv[0]} failed (exit status {code}, output {out[:200]!r}): {err.decode(errors='replace')}"
            if attempt == attempts:
                raise RuntimeError(problem)
            log(f"  [attempt {attempt}: {problem.strip()}; trying again]")

    def tool_run(self, exe, folder, database, env):
        os.makedirs(folder, exist_ok=True)
        return self.timed([self.wine.to_windows(exe), "-hostname", "127.0.0.1", "-database", database,
                           "-backup-path", self.wine.to_windows(folder), "-backup-name", "bench.backup",
                           "-delete-after", "0", "-suppress-messages", "1"], env)

    def measure(self, server, database, rounds):
        env = {"PGPORT": str(server.port), "PGPASSWORD": server.password,
               "TEMP": self.wine.to_windows(self.scratch / "Temp")}
        os.makedirs(self.scratch / "Temp", exist_ok=True)
        bare = self.scratch / "bare.backup"
        pg_dump = self.wine.to_windows(self.payload / "pg_dump.exe")
        pg_restore = self.wine.to_windows(self.pg_restore)
        figures = {k: [] for k in ("bare", "after", "before", "read", "list")}
        runs = {"bare": lambda: self.timed([pg_dump, "-h127.0.0.1", "-d" + database, "-Upostgres", "-Fc",
                                            "-f" + self.wine.to_windows(bare)], env),
                "after": lambda: self.tool_run(self.exe, self.scratch / "after", database, env)}
        if self.before:
            runs["before"] = lambda: self.tool_run(self.before, self.scratch / "before", database, env)
        order = list(runs)
        for number in range(rounds):
            # Each round starts with another of them, so that none always meets the coldest caches.
            for key in order[number % len(order):] + order[:number % len(order)]:
                figures[key].append(runs[key]())
            if self.args.runs_only:
                continue
            figures["read"].append(self.timed([pg_restore, "-f", "NUL", "--", self.wine.to_windows(bare)], env))
            figures["list"].append(self.timed([pg_restore, "--list", self.wine.to_windows(bare)], env))
        archive = os.path.getsize(bare)
        if self.args.runs_only:
            os.unlink(bare)
            return figures, archive
        # What the reading back consists of, once: the same read with the SQL into a file instead of the
        # null device, and natively, zlib's inflate of the data blocks alone.
        sql = self.scratch / "read.sql"
        figures["file"] = [self.timed([pg_restore, "-f", self.wine.to_windows(sql), "--",
                                       self.wine.to_windows(bare)], env)]
        figures["sql_bytes"] = os.path.getsize(sql)
        os.unlink(sql)
        figures["inflate"] = inflate_seconds(bare.read_bytes())
        os.unlink(bare)
        return figures, archive

    def report(self, label, data_bytes, archive, figures):
        bare = figures["bare"]

        def ratio(key):
            values = [v / b for v, b in zip(figures[key], bare)]
            rounds = " ".join(f"{v:.3f}" for v in values)
            return f"{statistics.median(values):.3f} ({rounds})"

        log(f"{label}: table data {data_bytes / MB:.0f} MB, archive {archive / MB:.1f} MB, "
            f"{len(bare)} round(s)")
        log(f"  bare pg_dump: median {statistics.median(bare):.2f} s")
        self.summary.append((label, data_bytes, statistics.median(bare),
                             *(statistics.median([v / b for v, b in zip(figures[key], bare)])
                               if figures[key] else None for key in ("before", "after"))))
        if figures["before"]:
            log(f"  whole run before / bare dump: {ratio('before')}")
        log(f"  whole run now / bare dump:    {ratio('after')}")
        if self.args.runs_only:
            return
        log(f"  pg_restore -f NUL alone: median {statistics.median(figures['read']):.2f} s; "
            f"--list alone: {statistics.median(figures['list']):.2f} s")
        log(f"  (bare dump + read back) / bare dump: "
            f"{statistics.median([(b + r) / b for b, r in zip(bare, figures['read'])]):.3f}")
        log(f"  pg_restore -f <file> alone: {figures['file'][0]:.2f} s for {figures['sql_bytes'] / MB:.0f} MB of "
            f"SQL; inflating the data blocks natively (zlib): "
            + (f"{figures['inflate']:.2f} s" if figures["inflate"] is not None else "not measured (archive format)"))

    def table(self):
        """The whole runs' ratios to the bare dump of the stock distribution, one row per database."""
        log(f"\nPostgreSQL {self.args.set} set: whole verified runs / bare pg_dump of the stock distribution "
            "(medians)")
        log("| data | table data | bare pg_dump | before / bare | now / bare |")
        log("|---|---|---|---|---|")
        for label, data_bytes, bare, before, after in self.summary:
            before_text = f"{before:.3f}" if before is not None else "-"
            log(f"| {label} | {data_bytes / MB:.0f} MB | {bare:.1f} s | {before_text} | {after:.3f} |")

    def run(self):
        sizes = [int(s) for s in self.args.sizes.split(",")]
        server = (self.pgserver.PgServer() if self.args.set == 16 else self.pgreleases.ReleaseServer(self.args.set))
        server.start()
        try:
            kinds = self.args.kinds.split(",")
            for kind, make in (("pgbench", make_pgbench), ("bytea", make_bytea), ("bytea-late", make_bytea_late)):
                if kind not in kinds:
                    continue
                for megabytes in sizes:
                    database = f"bench_{kind.replace('-', '_')}_{megabytes}"
                    started = time.monotonic()
                    make(server, database, megabytes)
                    log(f"[{database} made in {time.monotonic() - started:.0f} s]")
                    rounds = self.args.big_rounds if megabytes >= 1000 else self.args.rounds
                    figures, archive = self.measure(server, database, rounds)
                    self.report(f"{kind}, about {megabytes} MB", table_bytes(server, database), archive, figures)
                    server.dropdb(database)
        finally:
            server.stop()
        self.table()
        return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--set", type=int, choices=SETS, default=16,
                        help="the client set whose pg_dump is measured, and the stock pg_dump (default: 16)")
    parser.add_argument("--exe", help="the pellowin-backup.exe to measure (default: the windows preset's build)")
    parser.add_argument("--before", help="a pellowin-backup.exe to compare with (for instance a build of main)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds below 1 GB")
    parser.add_argument("--big-rounds", type=int, default=1, help="rounds at 1 GB and above")
    parser.add_argument("--sizes", default="3,300,1000", help="database sizes in MB")
    parser.add_argument("--kinds", default="pgbench,bytea",
                        help="the kinds of data: pgbench, bytea, bytea-late (bytea, then a small table)")
    parser.add_argument("--runs-only", action="store_true",
                        help="only the bare dump and the whole runs, not what the reading back consists of")
    args = parser.parse_args(argv)
    # Ended by a signal, the run still stops its server (in Bench.run's finally).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    subprocess.run(["cmake", "--build", "--preset", "windows", "--target", "pellowin-backup", "launch", "copytree"],
                   cwd=SOURCE_DIR, check=True, stdout=subprocess.DEVNULL)
    return Bench(args).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
