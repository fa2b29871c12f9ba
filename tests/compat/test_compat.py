"""Which build backs up which server: every build of the program (PostgreSQL 16,
17 and 18 client programs) against a real server of every supported major
version, 14 to 18, under Wine.

One run of the real executable per cell of the matrix, into a backup folder of
its own and a TEMP of its own, so that each run installs its tool set afresh.
Where pg_dump is at least as new as the server, the run succeeds, the
pg_restore it installed (the release's own, byte for byte) is the one that read
the archive back before the rename (seen in Wine's trace of the processes the
run started), and that pg_restore restores the archive into a fresh database of that
server with the same content. Where the server is newer, pg_dump refuses it:
the run fails with its "server version mismatch" message and leaves nothing in
the backup folder.

pg_restore 17 and newer sets transaction_timeout, which servers before 17 do
not know: such a restore reports that one error and restores everything else,
so it runs without --exit-on-error and the one error is checked instead.

The builds are found in build/windows, build/windows-pg17 and
build/windows-pg18, or as PELLOWIN_RELEASE_EXES="16=PATH,17=PATH,18=PATH". The
servers come from pgreleases. At the end the matrix is printed.
"""

import concurrent.futures
import json
import os
import sys
import unittest
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("PELLOWIN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "tools" / "harness"))

import e2esuite  # noqa: E402
import peimports  # noqa: E402
import pgreleases  # noqa: E402

BUILD_MAJORS = (16, 17, 18)
SERVER_MAJORS = tuple(sorted(pgreleases.SERVER_RELEASES))
BUILD_FOLDERS = {16: "windows", 17: "windows-pg17", 18: "windows-pg18"}
SAMPLE_DB = "compat_sample"
# The first release whose pg_restore sets transaction_timeout, and whose servers know it.
TRANSACTION_TIMEOUT_SINCE = 17
TRANSACTION_TIMEOUT_ERROR = 'unrecognized configuration parameter "transaction_timeout"'
MISMATCH = "server version mismatch"


def release_exes():
    """{build major: path of its pellowin-backup.exe}."""
    given = os.environ.get("PELLOWIN_RELEASE_EXES")
    if given:
        pairs = (item.split("=", 1) for item in given.split(",") if item)
        return {int(major): Path(path) for major, path in pairs}
    return {major: SOURCE_DIR / "build" / folder / "pellowin-backup.exe" for major, folder in BUILD_FOLDERS.items()}


def catalogue(major):
    return json.loads((SOURCE_DIR / "assets" / f"catalogue-{major}.json").read_text(encoding="utf-8"))


def payload_folder(major):
    """The folder of the client files embedded in a build of `major`, as the catalogue names it."""
    return SOURCE_DIR / catalogue(major)["payloadFolder"]


def start_server(major):
    server = pgreleases.ReleaseServer(major)
    server.start()
    try:
        server.create_sample_database(SAMPLE_DB)
        return server, (server.table_digests(SAMPLE_DB), server.sequence_values(SAMPLE_DB))
    except BaseException:
        server.stop()
        raise


class CompatibilityTest(e2esuite.EndToEndTestCase):
    """The matrix; its cells are the test_build_N_on_server_M methods made below."""

    # Three programs and servers of the suite's own instead of the one build and the shared server.
    needs_exe = False
    outcomes = {}  # (build, server) -> text for the printed matrix

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.exes = release_exes()
        missing = [f"{major}: {path}" for major, path in sorted(cls.exes.items()) if not path.is_file()]
        if missing or sorted(cls.exes) != list(BUILD_MAJORS):
            raise AssertionError("the three builds are needed (cmake --preset windows, windows-pg17 and "
                                 f"windows-pg18, each built); missing: {', '.join(missing) or sorted(cls.exes)}")
        cls.releases = {major: catalogue(major)["release"] for major in BUILD_MAJORS}
        # The servers start side by side: each takes seconds, mostly the sample data.
        cls.servers, cls.contents = {}, {}
        with concurrent.futures.ThreadPoolExecutor(len(SERVER_MAJORS)) as pool:
            started = {major: pool.submit(start_server, major) for major in SERVER_MAJORS}
            problems = []
            for major, future in started.items():
                try:
                    cls.servers[major], cls.contents[major] = future.result()
                except Exception as e:  # noqa: BLE001 - reported together below
                    problems.append(f"PostgreSQL {major}: {e}")
        if problems:
            cls.tearDownClass()
            raise AssertionError("servers failed to start:\n" + "\n".join(problems))

    @classmethod
    def tearDownClass(cls):
        for server in getattr(cls, "servers", {}).values():
            server.stop()
        if cls.outcomes:
            print("\n" + matrix_text(cls.outcomes), file=sys.stderr)

    # -- one cell -----------------------------------------------------------

    def check_cell(self, build, server_major):
        self.outcomes[build, server_major] = "FAILED"
        server = self.servers[server_major]
        # Traced, so that the cell sees which pg_restore read the archive back.
        result, started = self.run_tool_traced(
            self.backup_args("-backup-name", "compat.backup", "-delete-after", "0", database=SAMPLE_DB),
            exe=self.exes[build], env=self.server_env(server), timeout=600)
        tools = result.temp / "backup_x86"
        self.assertToolSet(build, tools)

        if server_major > build:
            # A refused dump is never read back.
            self.assertEqual([], [p for p, _ in started if p.lower().endswith("\\pg_restore.exe")])
            failure = self.assertOneFailureLine(result, "exit status 1: ")
            self.assertIn(MISMATCH, failure)
            self.assertIn(f"pg_dump version: {self.releases[build]}", result.stdout.decode("utf-8"))
            self.assertEqual([], e2esuite.backup_entries(self.backups), "no archive and no partial file")
            self.outcomes[build, server_major] = "refused"
            return

        lines = self.assertSucceeded(result)
        archive = self.backups / "compat.backup"
        self.assertEqual(["compat.backup", "compat.globals.sql"],
                         e2esuite.backup_entries(self.backups, globals_files=True))
        # The same release's pg_dumpall wrote the server's roles beside it, complete.
        self.assertEqual([], [line for line in lines if line.startswith("cannot write the globals file")])
        globals_sql = (self.backups / "compat.globals.sql").read_bytes()
        self.assertTrue(globals_sql.endswith(b"\n-- PostgreSQL database cluster dump complete\n--\n\n"))
        self.assertIn(b"CREATE ROLE postgres;", globals_sql)
        # The archive was read back, before its rename, by the pg_restore this build installed, which is
        # the release's own: exactly one start of that program, on the partial file pg_dump wrote.
        echoed = e2esuite.ECHOED_TOKEN.search(e2esuite.output_lines(result.stdout)[3])
        self.assertIsNotNone(echoed, result.stdout)
        partial = self.wine.to_windows(self.backups / e2esuite.partial_name("compat.backup", echoed.group(1)))
        self.assertVerifiedBy(started, self.wine.to_windows(tools / "pg_restore.exe"), partial)
        self.assertTrue((payload_folder(build) / "pg_restore.exe").read_bytes()
                        == (tools / "pg_restore.exe").read_bytes())
        header = archive.read_bytes()[:256]
        self.assertEqual(b"PGDMP", header[:5])
        # The header names the server and the pg_dump that wrote the archive.
        self.assertIn(self.releases[build].encode(), header)

        tolerated = build >= TRANSACTION_TIMEOUT_SINCE > server_major
        self.assertRestores(archive, tools / "pg_restore.exe", source=SAMPLE_DB, server=server,
                            content=self.contents[server_major],
                            tolerated_error=TRANSACTION_TIMEOUT_ERROR if tolerated else None)
        self.outcomes[build, server_major] = "backed up, restored (1 transaction_timeout error)" if tolerated \
            else "backed up, restored"

    def assertToolSet(self, build, folder):
        """The installed tool folder is the release's set, as its payload holds it: pg_dump, pg_dumpall,
        pg_restore and what they load, and the lock file of the kept folder."""
        self.assertHoldsThePayload(folder, catalogue=catalogue(build), payload=payload_folder(build),
                                   access_times=False, also=[e2esuite.LOCK_FILE_NAME])
        wanted = sorted(e["name"] for e in catalogue(build)["files"] if not e.get("optional", False))
        self.assertEqual(sorted(wanted + [e2esuite.LOCK_FILE_NAME]), e2esuite.backup_entries(folder))
        reached, missing = peimports.load_closure(folder)
        self.assertEqual([], missing)
        self.assertEqual(sorted(name.lower() for name in wanted), sorted(reached))


def _cell_test(build, server_major):
    def test(self):
        self.check_cell(build, server_major)

    test.__doc__ = f"build on PostgreSQL {build} against a server of PostgreSQL {server_major}"
    return test


for _build in BUILD_MAJORS:
    for _server in SERVER_MAJORS:
        setattr(CompatibilityTest, f"test_build_{_build}_on_server_{_server}", _cell_test(_build, _server))


def matrix_text(outcomes):
    """The matrix as a Markdown table: one row per server, one column per build."""
    header = "| Server | " + " | ".join(f"build on {b}" for b in BUILD_MAJORS) + " |"
    rows = [header, "|" + "---|" * (len(BUILD_MAJORS) + 1)]
    for server_major in SERVER_MAJORS:
        cells = [outcomes.get((b, server_major), "not run") for b in BUILD_MAJORS]
        release = ".".join(pgreleases.SERVER_RELEASES[server_major][0].split(".")[:2])
        rows.append(f"| {release} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


if __name__ == "__main__":
    unittest.main()
