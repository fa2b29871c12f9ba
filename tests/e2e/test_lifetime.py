"""pg_dump lives no longer than the tool: the real executable, killed from
another Windows process while its real pg_dump writes a real archive, under
Wine against a real server.

The tool runs pg_dump in a job object that kills it when the tool's last
handle to the job goes, which happens however the tool ends. Task Scheduler
runs a task in a job of its own, so the tool is also killed from inside one,
where its job nests.
"""

import threading
import time
import unittest

import e2esuite
from e2esuite import is_partial_name
from winharness import HELPERS_DIR

DATABASE = "lifetime"
# About 100 MB of table: a dump that writes for several seconds under Wine.
FILLER_ROWS = 800_000


class ToolKilledDuringDumpTest(e2esuite.EndToEndTestCase):
    sample_database = DATABASE
    # Wine's server holds the socket of a pg_dump killed with its job until the server ends, which a kept
    # server does only long after the last program: the server would see pg_dump's connection stay.
    keep_wine_server = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.psql("CREATE TABLE filler AS SELECT g AS id, md5(g::text) || md5((g * 7)::text) AS a, "
                        f"md5((g * 3)::text) AS b FROM generate_series(1, {FILLER_ROWS}) g", db=DATABASE)

    @classmethod
    def tearDownClass(cls):
        cls.server.dropdb(DATABASE)
        super().tearDownClass()

    def pg_dump_sessions(self):
        # This suite's database only: other suites' runs dump on the same server at the same time.
        return int(self.server.psql("SELECT count(*) FROM pg_stat_activity "
                                    f"WHERE application_name = 'pg_dump' AND datname = '{DATABASE}'"))

    def start_tool(self, scratch, in_job):
        """Starts the tool in a thread; returns the thread and a dict that receives its RunResult."""
        exe = self.install_exe(scratch / "out")
        out = exe.parent
        env = dict(self.server_env(), TEMP=self.wine.to_windows(scratch / "temp"))
        args = self.backup_args("-backup-name", "lifetime.backup", "-delete-after", "0", host=None, folder=out)
        result = {}

        def run():
            result["run"] = self.wine.run(exe, args, env=env, timeout=300, job=in_job)

        tool = threading.Thread(target=run)
        tool.start()
        return tool, result, out

    def wait_for_growing_partial(self, out, tool):
        """The partial file once pg_dump has written a good part of it."""
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline and tool.is_alive():
            for entry in out.iterdir():
                if is_partial_name(entry.name) and entry.stat().st_size > (1 << 20):
                    return entry
            time.sleep(0.05)
        self.fail(f"no partial file grew in {out}: {sorted(p.name for p in out.iterdir())}")

    def test_pg_dump_ends_with_the_tool(self):
        for in_job in (False, True):
            with self.subTest(in_job=in_job):
                scratch = self.scratch / f"killed{'_in_job' if in_job else ''}"
                tool, result, out = self.start_tool(scratch, in_job)
                try:
                    partial = self.wait_for_growing_partial(out, tool)
                    # TerminateProcess from another process, as "taskkill /F" and
                    # Task Scheduler's "stop the task" do; it waits up to a second
                    # for the tool's children.
                    # The tool is the parent of the one pg_dump of this prefix.
                    killer = self.wine.run(HELPERS_DIR / "child.exe", ["terminate-parent", "pg_dump.exe", "1000"],
                                           timeout=120)
                finally:
                    tool.join()
                self.assertEqual(0, killer.code, killer)
                report = killer.stdout.decode()
                self.assertRegex(report, r"^children [1-9]\d* ended \d+ ms$")
                print(f"\n[ figures ] tool killed{' inside a job' if in_job else ''}: {report}")

                # The tool ended without a result line; nothing writes on.
                self.assertEqual(1, result["run"].code, result["run"])
                self.assertFalse(result["run"].stdout.decode().endswith("\n1\n"), result["run"])
                size = partial.stat().st_size
                time.sleep(2)
                self.assertEqual(size, partial.stat().st_size, "the partial file grew after the kill")
                self.assertFalse((out / "lifetime.backup").exists())
                # The server sees pg_dump's connection go as well.
                deadline = time.monotonic() + 20
                while self.pg_dump_sessions() and time.monotonic() < deadline:
                    time.sleep(0.2)
                self.assertEqual(0, self.pg_dump_sessions())


if __name__ == "__main__":
    unittest.main()
