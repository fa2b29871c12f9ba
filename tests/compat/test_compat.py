"""Which server the program backs up, and with which of its client sets: the
default build (PostgreSQL 16, 17 and 18 client programs) against a real server
of every supported major version, 14 to 18, under Wine.

One run of the real executable per server, into a backup folder of its own and
a TEMP of its own, so that each run installs its tool sets afresh. Each run
asks the server's version and starts the pg_dump of the server's own release
(16's for 14 and 15), which the run log notes ("server 17.2: pg_dump 17.11")
and the echoed command line shows; the newest set's pg_restore reads the
archive back before the rename (seen in Wine's trace of the processes the run
started) and restores it into a fresh database of that server with the same
content. The archive of a 16, 17 or 18 server is read whole by that server's
own pg_restore too, so the server's own tools restore it. A server that cannot
be asked (a closed port) gets the default set's pg_dump, whose failure is the
run's only failure line.

pg_restore 17 and newer sets transaction_timeout, which servers before 17 do
not know: such a restore reports that one error and restores everything else,
so it runs without --exit-on-error and the one error is checked instead.

The build is build/windows (or PELLOWIN_EXE). The servers come from pgreleases.
At the end the table is printed.
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import unittest
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("PELLOWIN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "tools" / "harness"))

import e2esuite  # noqa: E402
import pgreleases  # noqa: E402
import winharness  # noqa: E402

SERVER_MAJORS = tuple(sorted(pgreleases.SERVER_RELEASES))
SAMPLE_DB = "compat_sample"
EXE = Path(os.environ.get("PELLOWIN_EXE") or SOURCE_DIR / "build" / "windows" / "pellowin-backup.exe")
SETS = {s.major: s for s in winharness.CLIENT_SETS}
CHOICE = re.compile(r"\] server (\S+): pg_dump (\S+)$", re.MULTILINE)


def chosen_set(server_major):
    """The client set whose pg_dump backs up a server: its own, or the oldest newer one."""
    return next(s for s in winharness.CLIENT_SETS if s.major >= server_major)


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
    """The table; its rows are the test_server_M methods made below."""

    # The servers are the suite's own instead of the shared one.
    needs_exe = False
    outcomes = {}  # server major -> text for the printed table

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The installed programs load the DLLs of their own sets, never Wine's copies (the 16 set's
        # zlib1.dll is the payload's zlib-ng build), as ctest has the other suites do (see wine_run.sh).
        cls.wine.unix_env["PELLOWIN_PAYLOAD_DIR"] = ":".join(str(s.payload) for s in winharness.CLIENT_SETS)
        if not EXE.is_file():
            raise AssertionError(f"the default build is needed (cmake --preset windows, built): {EXE}")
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
            print("\n" + table_text(cls.outcomes), file=sys.stderr)

    def logged_choice(self):
        """(server version, pg_dump release) the run log noted."""
        log = (self.backups / "pellowin-backup.log").read_text(encoding="utf-8")
        choices = CHOICE.findall(log)
        self.assertEqual(1, len(choices), log)
        return choices[0]

    # -- one row ------------------------------------------------------------

    def check_server(self, server_major):
        self.outcomes[server_major] = "FAILED"
        server = self.servers[server_major]
        client_set = chosen_set(server_major)
        # Traced, so that the row sees which pg_restore read the archive back.
        result, started = self.run_tool_traced(
            self.backup_args("-backup-name", "compat.backup", "-delete-after", "0", database=SAMPLE_DB),
            exe=EXE, env=self.server_env(server), timeout=600)
        tools = result.temp / "backup_x86"
        self.assertHoldsThePayload(tools, access_times=False, also=[e2esuite.LOCK_FILE_NAME])
        self.assertSucceeded(result)

        # The server's version was asked first; the set of its release dumped it.
        version, release = self.logged_choice()
        self.assertEqual(str(server_major), version.split(".")[0])
        self.assertEqual(client_set.release, release)
        echo = e2esuite.output_lines(result.stdout)[3]
        pg_dump = self.wine.to_windows(tools) + "\\" + e2esuite.dumped_by(client_set)
        self.assertTrue(echo.startswith(f"[{pg_dump} -h127.0.0.1 "), echo)
        # pg_dumpall, of the same set, starts its pg_dump -V to check that it is there.
        dumps = [p for p, cmdline in started if p.lower().endswith("\\pg_dump.exe") and not cmdline.endswith(" -V")]
        self.assertEqual([pg_dump], dumps)

        archive = self.backups / "compat.backup"
        self.assertEqual(["compat.backup", "compat.globals.sql"],
                         e2esuite.backup_entries(self.backups, globals_files=True))
        # The same release's pg_dumpall wrote the server's roles beside it, complete.
        globals_sql = (self.backups / "compat.globals.sql").read_bytes()
        self.assertTrue(globals_sql.endswith(b"\n-- PostgreSQL database cluster dump complete\n--\n\n"))
        self.assertIn(b"CREATE ROLE postgres;", globals_sql)
        # Read back before the rename by the newest set's pg_restore, on the partial file pg_dump wrote.
        echoed = e2esuite.ECHOED_TOKEN.search(echo)
        self.assertIsNotNone(echoed, result.stdout)
        partial = self.wine.to_windows(self.backups / e2esuite.partial_name("compat.backup", echoed.group(1)))
        self.assertVerifiedBy(started, self.wine.to_windows(e2esuite.installed_pg_restore(result)), partial,
                              (self.backups / "pellowin-backup.log").read_text(encoding="utf-8"))
        header = archive.read_bytes()[:256]
        self.assertEqual(b"PGDMP", header[:5])
        # The header names the pg_dump that wrote the archive.
        self.assertIn(client_set.release.encode(), header)

        own = "its own pg_restore predates the archive's pg_dump, not tried"
        if server_major >= min(SETS):
            # The server's own pg_restore reads the whole archive.
            read = subprocess.run([server.client_program("pg_restore"), "-f", os.devnull, str(archive)],
                                  capture_output=True, text=True)
            self.assertEqual((0, ""), (read.returncode, read.stderr))
            own = "read by its own pg_restore"
        self.assertRestores(archive, e2esuite.installed_pg_restore(result), source=SAMPLE_DB, server=server,
                            content=self.contents[server_major])
        tolerated = server_major < e2esuite.TRANSACTION_TIMEOUT_SINCE
        self.outcomes[server_major] = (
            f"pg_dump {client_set.release}; {own}; restored by the installed pg_restore"
            + (" (1 transaction_timeout error)" if tolerated else ""))

    def test_a_server_that_cannot_be_asked_gets_pg_dumps_own_failure(self):
        result = self.run_tool(self.backup_args(database=SAMPLE_DB), exe=EXE,
                               env={"PGPORT": str(self.closed_port), "PGPASSWORD": "unused"}, timeout=600)
        failure = self.assertOneFailureLine(result, "exit status 1: ")
        self.assertIn("pg_dump: error: connection to server at", failure)
        lines = e2esuite.output_lines(result.stdout)
        self.assertEqual(["0", ""], lines[-2:])
        # Echo lines, pg_dump's command line, its failure (two lines of pg_dump's), the result: no other.
        self.assertTrue(lines[3].startswith(f"[{self.wine.to_windows(result.temp)}\\backup_x86\\"
                                            f"{e2esuite.dumped_by()} "), lines[3])
        self.assertEqual(("unknown", winharness.DEFAULT_SET.release), self.logged_choice())


def _server_test(server_major):
    def test(self):
        self.check_server(server_major)

    test.__doc__ = f"the default build against a server of PostgreSQL {server_major}"
    return test


for _server in SERVER_MAJORS:
    setattr(CompatibilityTest, f"test_server_{_server}", _server_test(_server))


def table_text(outcomes):
    """The table as Markdown: one row per server."""
    rows = ["| Server | default build |", "|---|---|"]
    for server_major in SERVER_MAJORS:
        release = ".".join(pgreleases.SERVER_RELEASES[server_major][0].split(".")[:2])
        rows.append(f"| {release} | {outcomes.get(server_major, 'not run')} |")
    return "\n".join(rows)


if __name__ == "__main__":
    unittest.main()
