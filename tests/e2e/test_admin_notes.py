"""What the README tells administrators beyond the options, end to end: the
real executable under Wine, the pg_dump and pg_restore it carries, real
servers (the shared one, and a PostgreSQL 14 server from tools/harness/pgreleases.py
for restores into 14).

Each class checks one of the README's claims (or, for what the reading back
does not catch, docs/safeguards.md's) or runs its commands as written: what
the reading back does not catch, a restore into PostgreSQL 14, the check of an
archive against its logged SHA-256 and a second run of the same day, a backup
folder on a file share, the port of a scheduled task, and the first run that
registers the event source. The last class reads the pages themselves: their
links lead somewhere, the README's two commands are the developers' page's and
CI's, and ARCHITECTURE.md names every module of the two layers and every stage.
"""

import collections
import hashlib
import re
import unittest

import custom_archive
import e2esuite
import pgreleases
import pgserver
import winetrace
import winharness
from e2esuite import archive_name, backup_entries, installed_pg_restore, output_lines

DATABASE = "admin_notes"
STANDIN_EXE = winharness.HELPERS_DIR / "pellowin-backup-standin.exe"
LOG = "pellowin-backup.log"
# The run log's line for a good backup's archive, in the form the README gives.
ARCHIVE_LINE = re.compile(r"^\S+ \[\d+\] archive (?P<path>.+): (?P<size>\d+) bytes, pg_dump took \d+\.\d{3} s, "
                          r"SHA-256 (?P<sha256>[0-9a-f]{64})$")


def logged_archives(log):
    """(path, SHA-256) of every archive line of a run log's text, oldest first."""
    return [(m.group("path"), m.group("sha256")) for m in map(ARCHIVE_LINE.match, log.splitlines()) if m]



def assertRestoredCleanly(test, result, server):
    """A restore by the installed pg_restore (18.6) that met no error but, on a server older than 17, the
    one harmless transaction_timeout error (and so exit status 1); --exit-on-error would stop there."""
    if e2esuite.server_major(server) < e2esuite.TRANSACTION_TIMEOUT_SINCE:
        errors = result.stderr.decode("utf-8")
        test.assertEqual(1, result.code, errors)
        test.assertEqual(1, errors.count("pg_restore: error:"), errors)
        test.assertIn(e2esuite.TRANSACTION_TIMEOUT_ERROR, errors)
    else:
        test.assertEqual((0, b"", b""), tuple(result))

class DamagedHeaderTest(e2esuite.EndToEndTestCase):
    """docs/safeguards.md: "`1` proves that the archive reads, not that it is complete"."""
    sample_database = DATABASE

    def test_a_lowered_entry_count_reads_back_whole_and_restores_less(self):
        good = self.scratch / "good.backup"
        result = self.wine.run_payload("pg_dump.exe", ["-h127.0.0.1", "-Upostgres", "-d" + DATABASE, "-Fc",
                                                       "-f" + self.wine.to_windows(good)], env=self.server_env())
        self.assertEqual((0, b"", b""), tuple(result))
        data = good.read_bytes()
        entries, _ = custom_archive.read_toc(data)
        data_entries = [i for i, entry in enumerate(entries) if entry.description == b"TABLE DATA"]
        # None at all, and the entries up to the first table's data.
        for count in (0, data_entries[0] + 1):
            with self.subTest(entries=count):
                damaged = custom_archive.with_entry_count(data, count)
                handed = self.scratch / "handed.backup"
                handed.write_bytes(damaged)
                # The reading back accepts it: the run publishes it with 1 and logs its digest.
                self.backups = self.scratch / f"backups_{count}"
                self.backups.mkdir()
                run = self.run_backup("-backup-name", "night.backup", exe=STANDIN_EXE,
                                      env={"PELLOWIN_STAND_IN": "archive " + self.wine.to_windows(handed)})
                self.assertSucceeded(run)
                archive = self.backups / "night.backup"
                self.assertTrue(damaged == archive.read_bytes())
                [(_, digest)] = logged_archives((self.backups / LOG).read_text(encoding="utf-8"))
                self.assertEqual(hashlib.sha256(damaged).hexdigest(), digest)
                # The listing the README's "Checking an archive" suggests shows fewer tables with data than
                # the database has.
                listing = self.wine.run_payload("pg_restore.exe", ["--list", self.wine.to_windows(archive)])
                self.assertEqual((0, b""), (listing.code, listing.stderr))
                self.assertLess(listing.stdout.count(b" TABLE DATA "), len(data_entries))
                # A restore ends with exit status 0 and gives less than the database holds.
                into = f"{DATABASE}_short"
                self.server.dropdb(into)
                self.server.createdb(into)
                self.addCleanup(self.server.dropdb, into)
                restored = self.run_installed_pg_restore(
                    run, ["-h127.0.0.1", "-Upostgres", "-d" + into, self.wine.to_windows(archive)])
                assertRestoredCleanly(self, restored, self.server)
                digests = self.server.table_digests(into)
                self.assertNotEqual(self.original, digests)
                if count == 0:
                    self.assertEqual({}, digests)


# Tables whose sequences a restore into PostgreSQL 14 loses: an identity column and a serial column of
# unlogged tables; the logged one restores everywhere.
UNLOGGED_SQL = """
CREATE UNLOGGED TABLE sessions (id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, who text);
CREATE UNLOGGED TABLE scratchpad (id serial PRIMARY KEY, note text);
CREATE TABLE ledger (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, amount numeric);
INSERT INTO sessions (who) SELECT 'user ' || g FROM generate_series(1, 7) g;
INSERT INTO scratchpad (note) SELECT 'note ' || g FROM generate_series(1, 5) g;
INSERT INTO ledger (amount) SELECT g * 1.5 FROM generate_series(1, 3) g;
"""
# Every column's identity and default: what the lost sequences take with them.
COLUMNS_SQL = """
SELECT c.relname || '.' || a.attname, a.attidentity, coalesce(pg_get_expr(d.adbin, d.adrelid), '')
FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid
LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY 1
"""
# The README's edit of the pre-data script, as its PowerShell lines make it.
PERSISTENCE_LINE = re.compile(r"(?m)^    (UN)?LOGGED\r?\n")
UNLOGGED_SEQUENCE = re.compile(r"(?m)^CREATE UNLOGGED SEQUENCE ")
# What the scripts of pg_restore 17 and newer set, which 14 does not know; none in this build's.
TRANSACTION_TIMEOUT = re.compile(r"(?m)^SET transaction_timeout = 0;\r?\n")
UNLOGGED_SOURCE = "unlogged_source"


class RestoreInto14Test(e2esuite.EndToEndTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = pgserver.shared()
        cls.server14 = pgreleases.ReleaseServer(14).start()
        cls.addClassCleanup(cls.server14.stop)
        for server in (cls.server, cls.server14):
            server.dropdb(UNLOGGED_SOURCE)
            server.createdb(UNLOGGED_SOURCE)
            server.psql(UNLOGGED_SQL, db=UNLOGGED_SOURCE)
        cls.addClassCleanup(cls.server.dropdb, UNLOGGED_SOURCE)

    def columns(self, server, database):
        return server.psql(COLUMNS_SQL, db=database)

    def fresh_database_on_14(self, name):
        self.server14.dropdb(name)
        self.server14.createdb(name)
        return name

    def test_a_restore_into_14_loses_the_sequences_and_the_readmes_way_restores_them(self):
        # The source server's version decides what pg_dump writes: LOGGED in an identity's options for
        # 14's logged sequences of unlogged tables, CREATE UNLOGGED SEQUENCE for those of 15 and newer.
        cases = ((self.server14, 'syntax error at or near "LOGGED"'),
                 (self.server, "unlogged sequences are not supported"))
        for number, (source, refusal) in enumerate(cases):
            with self.subTest(source=source.psql("SHOW server_version").strip()):
                self.backups = self.scratch / f"backups_{number}"
                self.backups.mkdir()
                run = self.run_backup(database=UNLOGGED_SOURCE, env=self.server_env(source))
                self.assertSucceeded(run)
                archive = self.wine.to_windows(self.dated_archive(run, UNLOGGED_SOURCE))
                content = self.content_of(UNLOGGED_SOURCE, source)
                columns = self.columns(source, UNLOGGED_SOURCE)

                # A plain restore: the rows arrive, the sequences and what uses them do not.
                plain = self.fresh_database_on_14("restored_plain")
                result = self.run_installed_pg_restore(run, ["-h127.0.0.1", "-Upostgres", "-d" + plain, archive],
                                                       server=self.server14)
                errors = result.stderr.decode("utf-8")
                self.assertEqual(1, result.code, errors)
                self.assertIn(refusal, errors)
                self.assertEqual(content[0], self.server14.table_digests(plain))
                self.assertNotEqual(content[1], self.server14.sequence_values(plain))
                self.assertNotEqual(columns, self.columns(self.server14, plain))

                # The README's way: the pre-data section as a script, its persistence words taken out, run by
                # the 14 server's psql; then the rest straight from the archive.
                into = self.fresh_database_on_14("restored_fixed")
                script = self.scratch / f"pre_{number}.sql"
                result = self.run_installed_pg_restore(run, ["--section=pre-data", "-f", self.wine.to_windows(script),
                                                             archive], server=self.server14)
                self.assertEqual((0, b"", b""), tuple(result))
                # As pg_restore wrote it, line ends and all.
                text = script.read_bytes().decode("utf-8")
                edited = UNLOGGED_SEQUENCE.sub("CREATE SEQUENCE ", PERSISTENCE_LINE.sub("", text))
                edited = TRANSACTION_TIMEOUT.sub("", edited)
                self.assertNotEqual(text, edited)
                self.server14.psql(edited, db=into)
                result = self.run_installed_pg_restore(run, ["-h127.0.0.1", "-Upostgres", "-d" + into, "--section=data",
                                                             "--section=post-data", archive], server=self.server14)
                assertRestoredCleanly(self, result, self.server14)
                self.assertEqual(content, self.content_of(into, self.server14))
                self.assertEqual(columns, self.columns(self.server14, into))
                # The sequences go on where the source's stood.
                self.assertEqual("8", self.server14.psql("INSERT INTO sessions (who) VALUES ('new') RETURNING id",
                                                         db=into).strip())


class ArchiveDigestTest(e2esuite.EndToEndTestCase):
    sample_database = DATABASE

    def test_the_logged_digest_is_the_files_and_a_second_run_of_the_day_replaces_it(self):
        first = self.run_backup()
        self.assertSucceeded(first)
        archive = self.dated_archive(first, alone=True)
        first_bytes = archive.read_bytes()
        second = self.run_backup()
        self.assertSucceeded(second)
        self.assertEqual(archive, self.dated_archive(second, alone=True))
        logged = logged_archives((self.backups / LOG).read_text(encoding="utf-8"))
        # One archive line per run, both naming the one dated file; the last is the file's digest now.
        self.assertEqual([self.wine.to_windows(archive)] * 2, [path for path, _ in logged])
        self.assertEqual(hashlib.sha256(first_bytes).hexdigest(), logged[0][1])
        self.assertEqual(hashlib.sha256(archive.read_bytes()).hexdigest(), logged[1][1])
        self.assertNotEqual(logged[0][1], logged[1][1])


class FileShareTest(e2esuite.EndToEndTestCase):
    sample_database = DATABASE

    def test_a_unc_backup_path_receives_the_archive_and_the_log(self):
        # Wine reaches \\fileserver\backups through the prefix's dosdevices\unc folder.
        share = self.scratch / "share"
        (share / "quenlor").mkdir(parents=True)
        server_folder = self.wine.dosdevices / "unc" / "fileserver"
        server_folder.mkdir(parents=True, exist_ok=True)
        link = server_folder / "backups"
        link.unlink(missing_ok=True)
        link.symlink_to(share)
        self.addCleanup(link.unlink)
        folder = "\\\\fileserver\\backups\\quenlor"
        result = self.run_backup(folder=folder)
        lines = self.assertSucceeded(result)
        self.assertEqual("Backup path : " + folder, lines[2])
        [name] = {archive_name(date, DATABASE) for date in result.dates} & set(backup_entries(share / "quenlor"))
        logged = logged_archives((share / "quenlor" / LOG).read_text(encoding="utf-8"))
        self.assertEqual([(folder + "\\" + name, hashlib.sha256((share / "quenlor" / name).read_bytes()).hexdigest())],
                         logged)
        self.assertRestores(share / "quenlor" / name, installed_pg_restore(result))


class ScheduledPortTest(e2esuite.EndToEndTestCase):
    sample_database = DATABASE

    def test_a_connection_string_gives_the_port(self):
        port = self.server.port
        cases = (
            # -hostname gives the host, the string only the port and the database.
            ["-hostname", "127.0.0.1", "-database", f"port={port} dbname={DATABASE}"],
            ["-database", f"host=127.0.0.1 port={port} dbname={DATABASE}"],
            ["-database", f"postgresql://127.0.0.1:{port}/{DATABASE}"],
        )
        for number, args in enumerate(cases):
            with self.subTest(args=args):
                self.backups = self.scratch / f"backups_{number}"
                self.backups.mkdir()
                # PGPORT names a port where nothing listens: only the string's port can succeed.
                result = self.run_tool(self.backup_args(*args, host=None),
                                       env={"PGPORT": str(self.closed_port)})
                self.assertSucceeded(result)
                self.assertRestores(self.dated_archive(result, alone=True), installed_pg_restore(result))


EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Pellowin Backup"


class RegistrationRunTest(e2esuite.EndToEndTestCase):
    def registered_message_file(self):
        """The EventMessageFile of the event source, or None when the source is not registered."""
        result = self.wine.run("C:\\windows\\system32\\reg.exe", ["query", EVENT_SOURCE_KEY, "/v", "EventMessageFile"])
        if result.code != 0:
            return None
        return result.stdout.decode("utf-8", errors="replace").split("REG_EXPAND_SZ", 1)[1].strip()

    def reported_events(self, result):
        return [event.id for event in winetrace.events(result.stderr)]

    def unregister(self):
        self.wine.run("C:\\windows\\system32\\reg.exe", ["delete", EVENT_SOURCE_KEY, "/f"])
        self.assertIsNone(self.registered_message_file())

    def test_the_registering_run_is_a_backup_and_a_refused_word_registers_without_one(self):
        tools = self.scratch / "Tools"
        exe = winharness.copy_to_folder(e2esuite.EXE, self.scratch, "Tools")

        # Run once without arguments: a backup of quenlor on localhost into the program's own folder. The
        # closed port makes it fail, which it reports like any run: its log beside the program, event 1001.
        self.unregister()
        result = self.run_tool([], exe=exe, debug=winetrace.EVENT_CHANNELS)
        self.assertEqual(1, result.code, result.stdout)
        lines = output_lines(result.stdout)
        self.assertEqual(["host : localhost", "database : quenlor", "Backup path : " + self.wine.to_windows(tools)],
                         lines[:3])
        self.assertEqual(self.wine.to_windows(exe), self.registered_message_file())
        self.assertEqual([exe.name, LOG], sorted(p.name for p in tools.iterdir()))
        self.assertEqual([1001], self.reported_events(result))

        # The README's -register: refused as a command line (exit status 2, event 1004), nothing run or written.
        (tools / LOG).unlink()
        self.unregister()
        result = self.run_tool(["-register"], exe=exe, debug=winetrace.EVENT_CHANNELS)
        self.assertEqual((2, b""), (result.code, result.stdout))
        self.assertIn(b"-register", result.stderr)
        self.assertEqual(self.wine.to_windows(exe), self.registered_message_file())
        self.assertEqual([exe.name], [p.name for p in tools.iterdir()])
        self.assertEqual([1004], self.reported_events(result))
        self.assertNoStageRan(result)



PAGES = ("README.md", "ARCHITECTURE.md", "docs/safeguards.md", "docs/developing.md", "docs/benchmarks.md")
FENCE = re.compile(r"(?ms)^ *```.*?^ *```[^\n]*$")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def page_text(name):
    return (winharness.SOURCE_DIR / name).read_text(encoding="utf-8")


def anchors(text):
    """The anchors GitHub gives the headings of a Markdown text."""
    seen = collections.Counter()
    found = set()
    for heading in re.findall(r"(?m)^#+ +(.+?) *$", FENCE.sub("", text)):
        slug = re.sub(r"[^a-z0-9 _-]", "", heading.lower()).replace(" ", "-")
        found.add(slug if seen[slug] == 0 else f"{slug}-{seen[slug]}")
        seen[slug] += 1
    return found


def first_shell_block(text):
    """The lines of the first ```sh block of a page, and where the block starts."""
    match = re.search(r"(?ms)^```sh\n(.*?)^```", text)
    return match.group(1).splitlines(), match.start()


class PagesTest(unittest.TestCase):
    def test_every_link_between_the_pages_resolves(self):
        for name in PAGES:
            page = winharness.SOURCE_DIR / name
            text = FENCE.sub("", page_text(name))
            for target in LINK.findall(re.sub(r"`[^`\n]*`", "", text)):
                with self.subTest(page=name, link=target):
                    self.assertFalse(target.startswith(("http:", "https:")), "the pages link only to each other")
                    path, _, anchor = target.partition("#")
                    linked = (page.parent / path).resolve() if path else page
                    self.assertTrue(linked.exists(), linked)
                    if anchor:
                        self.assertIn(anchor, anchors(linked.read_text(encoding="utf-8")))

    def test_the_readmes_two_commands_open_the_developers_page_and_ci_runs_the_test_command(self):
        commands, _ = first_shell_block(page_text("README.md"))
        self.assertEqual(["tools/demo.sh", "tools/test.sh"], [line.split("#")[0].strip() for line in commands])
        developers, start = first_shell_block(page_text("docs/developing.md"))
        self.assertEqual(commands, developers)
        self.assertNotIn("\n## ", page_text("docs/developing.md")[:start])
        ci = [line.strip() for line in page_text(".ci/run").splitlines()]
        self.assertIn("tools/test.sh", ci)

    def test_the_architecture_names_every_module_of_the_layers_and_every_stage(self):
        architecture = page_text("ARCHITECTURE.md")
        for layer in ("core", "win32", ""):
            sources = (winharness.SOURCE_DIR / "src" / layer).glob("*.[ch]*")
            for stem in sorted({p.name.split(".")[0] for p in sources}):
                with self.subTest(module=f"{layer}/{stem}"):
                    self.assertTrue(re.search(rf"[`/]{re.escape(stem)}(\.h|\.cpp)?`", architecture),
                                    f"ARCHITECTURE.md does not name src/{layer}/{stem}")


if __name__ == "__main__":
    unittest.main()
