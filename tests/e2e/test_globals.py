"""The globals file beside every archive: pg_dumpall --globals-only of the same client set, written
like the archive, kept and pruned with it, and the README's restore onto a newer server with it.

Runs the real .exe under Wine against the shared server; the restore goes into a PostgreSQL 18 server
of tools/harness/pgreleases.py.
"""

import hashlib
import re
import subprocess
import unittest

import e2esuite
import pgreleases
import pgserver
import test_run_record
import winetrace
from e2esuite import backup_entries, set_age

DATABASE = "globals_app"
# The roles of the application whose database is backed up: the owner, a reader and a login role.
OWNER, READER, LOGIN, LOGIN_PASSWORD = "appowner", "appreader", "applogin", "Login-Secret-7"
# A role that may read the database but not the role passwords (pg_read_all_data would let it read those).
READ_ONLY, READ_ONLY_PASSWORD = "globals_ro", "ReadOnly-Secret-3"
DUMP_END = b"\n--\n-- PostgreSQL database cluster dump complete\n--\n\n"
GLOBALS_LINE = re.compile(r"globals (.+): (\d+) bytes in (\d+\.\d{3}) s \(pg_dumpall (\d+\.\d{3}) s\), "
                          r"SHA-256 ([0-9a-f]{64})$")
NO_PASSWORDS_LINE = ("globals without role passwords: the role may not read them (pg_authid), so {} was "
                     "written with --no-role-passwords; restored roles need new passwords")
DAY = 24 * 3600

APP_SQL = f"""
DO $$ BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{OWNER}') THEN CREATE ROLE {OWNER} NOLOGIN; END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{READER}') THEN CREATE ROLE {READER} NOLOGIN; END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{LOGIN}') THEN CREATE ROLE {LOGIN} LOGIN; END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{READ_ONLY}') THEN CREATE ROLE {READ_ONLY} LOGIN; END IF;
END $$;
ALTER ROLE {LOGIN} PASSWORD '{LOGIN_PASSWORD}';
ALTER ROLE {READ_ONLY} PASSWORD '{READ_ONLY_PASSWORD}';
REVOKE pg_read_all_data FROM {READ_ONLY};
GRANT {READER} TO {LOGIN};
"""

TABLE_SQL = f"""
CREATE TABLE orders (id integer PRIMARY KEY, item text);
INSERT INTO orders SELECT i, 'item ' || i FROM generate_series(1, 50) AS i;
ALTER TABLE orders OWNER TO {OWNER};
GRANT SELECT ON orders TO {READER};
GRANT SELECT ON orders TO {READ_ONLY};
"""

# What the restore is compared by: the database's owner, the table's owner and grants, the roles of the
# application with their attributes and memberships.
OWNERS_AND_GRANTS_SQL = f"""
SELECT 'database', pg_get_userbyid(datdba) FROM pg_database WHERE datname = current_database();
SELECT 'table', tableowner FROM pg_tables WHERE tablename = 'orders';
SELECT 'grant', grantee, privilege_type FROM information_schema.role_table_grants
  WHERE table_name = 'orders' AND grantee <> '{OWNER}' ORDER BY 2, 3;
SELECT 'role', rolname, rolcanlogin, rolsuper FROM pg_roles
  WHERE rolname IN ('{OWNER}', '{READER}', '{LOGIN}') ORDER BY 2;
SELECT 'member', r.rolname, m.rolname FROM pg_auth_members a JOIN pg_roles r ON r.oid = a.roleid
  JOIN pg_roles m ON m.oid = a.member WHERE m.rolname = '{LOGIN}' ORDER BY 2;
SELECT 'rows', count(*) FROM orders;
"""


def globals_name(archive_name):
    return archive_name.removesuffix(".backup") + ".globals.sql"


def log_lines(folder):
    """The run log's lines without their time and process id."""
    text = (folder / "pellowin-backup.log").read_text(encoding="utf-8")
    return [test_run_record.LINE.match(line).group(3) for line in text.splitlines()]


class GlobalsTestCase(e2esuite.EndToEndTestCase):
    sample_database = "globals_sample"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.psql(APP_SQL)
        cls.server.dropdb(DATABASE)
        cls.server.psql(f"CREATE DATABASE {DATABASE} OWNER {OWNER} TEMPLATE template0 ENCODING 'UTF8'")
        cls.server.psql(TABLE_SQL, db=DATABASE)

    def assertGlobalsFile(self, result, archive, *, passwords=True):
        """The globals file beside `archive` (a unix path): complete, holding the application's roles,
        with or without their password hashes, its size and digest in the run log. Returns its path."""
        path = archive.with_name(globals_name(archive.name))
        data = path.read_bytes()
        self.assertTrue(data.endswith(DUMP_END), data[-200:])
        self.assertIn(f"CREATE ROLE {OWNER};".encode(), data)
        self.assertIn(f"GRANT {READER} TO {LOGIN}".encode(), data)
        self.assertEqual(passwords, b"PASSWORD 'SCRAM-SHA-256$" in data)
        found = [m for m in map(GLOBALS_LINE.match, log_lines(archive.parent)) if m]
        self.assertEqual(1, len(found), log_lines(archive.parent))
        self.assertEqual((self.wine.to_windows(path), str(len(data)), hashlib.sha256(data).hexdigest()),
                         (found[0].group(1), found[0].group(2), found[0].group(5)))
        return path


class GlobalsFileTest(GlobalsTestCase):
    def test_dated_and_literal_names_get_their_globals_file_beside_the_archive(self):
        for backup_name, expected in (("quenlor", None), ("nightly.backup", "nightly.globals.sql"),
                                      ("nightly.dump", "nightly.dump.globals.sql")):
            with self.subTest(backup_name):
                folder = self.scratch / backup_name
                folder.mkdir()
                result = self.run_backup("-backup-name", backup_name, database=DATABASE, folder=folder)
                self.assertSucceeded(result)
                if expected is None:
                    archive = self.dated_archive(result, DATABASE, folder)
                    expected = globals_name(archive.name)
                else:
                    archive = folder / backup_name
                self.assertEqual(sorted([archive.name, expected]), backup_entries(folder, globals_files=True))
                self.assertEqual(expected, self.assertGlobalsFile(result, archive).name)
                # After the archive's own line, before the result.
                lines = log_lines(folder)
                globals_at = next(i for i, line in enumerate(lines) if GLOBALS_LINE.match(line))
                self.assertTrue(lines[globals_at - 1].startswith("archive "), lines)
                self.assertEqual("1", lines[globals_at + 1], lines)

    def test_every_spelling_of_the_backup_folder_gets_the_globals_file_beside_the_archive(self):
        base = self.scratch / "Sicherung Ä 1"
        base.mkdir()
        windows = self.wine.to_windows(base)
        name = "globals_x.backup"
        # The longest folder in which pg_dump can still write the archive and its partial (259 characters):
        # the globals file's path is 5 characters longer, past what pg_dumpall can open, but its partial
        # is not.
        long_folder = base / ("L" * (259 - len(name) - len(windows) - 2))
        long_folder.mkdir()
        self.assertEqual(259, len(self.wine.to_windows(long_folder / name)))
        spellings = {"full, with blanks and an umlaut": (windows, base), "root-relative": (windows[2:], base),
                     "extended-length": ("\\\\?\\" + windows, base),
                     "archive of 259 characters": (self.wine.to_windows(long_folder), long_folder)}
        for label, (folder, unix) in spellings.items():
            with self.subTest(label):
                for made in ("globals_x.backup", "globals_x.globals.sql"):
                    (unix / made).unlink(missing_ok=True)
                result = self.run_tool(["-hostname", "127.0.0.1", "-database", DATABASE, "-backup-path", folder,
                                        "-backup-name", name])
                self.assertEqual((0, ["1", ""]), (result.code, e2esuite.output_lines(result.stdout)[-2:]),
                                 result.stdout)
                self.assertEqual(["globals_x.backup", "globals_x.globals.sql"],
                                 [n for n in backup_entries(unix, globals_files=True) if n.startswith("globals_x")])
                self.assertTrue((unix / "globals_x.globals.sql").read_bytes().endswith(DUMP_END))

    def test_a_backup_name_of_the_globals_form_is_refused(self):
        # Retention would take such an archive for a globals file.
        result = self.run_backup("-backup-name", "nightly.globals.sql", database=DATABASE)
        line = self.assertOneFailureLine(result, "cannot start ")
        self.assertTrue(line.endswith(" has the name of a globals file; give another -backup-name: "), line)
        self.assertEqual([], backup_entries(self.backups, globals_files=True))

    def test_a_role_that_may_not_read_passwords_gets_the_roles_without_them(self):
        connection = f"host=127.0.0.1 user={READ_ONLY} dbname={DATABASE}"
        result = self.run_backup("-database", connection, env={"PGPASSWORD": READ_ONLY_PASSWORD})
        self.assertSucceeded(result)
        archive = self.dated_archive(result, DATABASE)
        path = self.assertGlobalsFile(result, archive, passwords=False)
        self.assertIn(NO_PASSWORDS_LINE.format(self.wine.to_windows(path)), log_lines(self.backups))

    def test_a_globals_file_that_cannot_be_written_leaves_the_archive_and_result_1_with_event_1006(self):
        # A folder of the globals file's name: the finished globals dump cannot be renamed onto it.
        archive_name = e2esuite.archive_name(e2esuite.local_date(), DATABASE)
        planted = self.backups / globals_name(archive_name)
        planted.mkdir()
        (planted / "inside").write_text("x")
        # Wine's trace of the events goes to standard error.
        result = self.run_backup(database=DATABASE, debug=winetrace.EVENT_CHANNELS)
        self.assertEqual(0, result.code, result.stdout)
        lines = e2esuite.output_lines(result.stdout)
        self.assertEqual(["1", ""], lines[-2:], result.stdout)
        archive = self.dated_archive(result, DATABASE)
        failure = [line for line in lines if line.startswith("cannot write the globals file ")]
        self.assertEqual(1, len(failure), lines)
        self.assertRegex(failure[0], r"^cannot write the globals file (.+): the completed dump is kept at "
                                     r"(.+\.b~[0-9a-f]{8}): rename ")
        self.assertEqual(lines.index(failure[0]) + 1, lines.index("1"))
        self.assertIn(failure[0], log_lines(self.backups))
        # The planted folder is as it was, the dump is kept where the line says.
        self.assertEqual(["inside"], backup_entries(planted))
        kept = self.wine.to_unix(re.search(r"kept at (.+?): rename", failure[0]).group(1))
        self.assertTrue(kept.read_bytes().endswith(DUMP_END))
        # Named like a partial of the archive, so the archive's next run or retention removes it.
        self.assertEqual(len(archive_name), len(kept.name))
        self.assertTrue(kept.name.startswith(archive_name[:len(archive_name) - e2esuite.PARTIAL_MARKER_LENGTH]))
        found = winetrace.events(result.stderr)
        self.assertEqual([(test_run_record.WARNING, 1006)], [e[:2] for e in found if e[1] == 1006])
        self.assertEqual(1000, found[-1][1])
        # Wine's trace cuts a long insert short ('L"<head>"...'): its head is the failure line's.
        heads = [text for line in winetrace.lines(result.stderr, "eventlog") if line.level == "warn"
                 for text, cut in line.strings() if cut]
        self.assertEqual(1, len(heads), result.stderr)
        self.assertTrue(failure[0].startswith(heads[0]), heads[0])
        self.assertEqual(b"PGDMP", archive.read_bytes()[:5])


class GlobalsRetentionTest(GlobalsTestCase):
    def test_retention_deletes_pairs_and_old_orphans_only(self):
        old, recent = 40 * DAY, 2 * DAY
        files = {
            # An old archive and its globals file, however recent: both go.
            "a_2024_01_01.backup": old, "a_2024_01_01.globals.sql": recent,
            # An old globals file whose archive is gone: goes; a recent one stays.
            "b_2024_01_01.globals.sql": old, "c_2024_01_01.globals.sql": recent,
            # An archive that stays keeps its old globals file, in either naming.
            "d_2024_01_01.backup": recent, "d_2024_01_01.globals.sql": old,
            "nightly.dump": old, "nightly.dump.globals.sql": old,
            # Other names are never deleted.
            "e.globals.sqlx": old, "notes.sql": old, "f.GLOBALS.SQL": old,
        }
        for name, age in files.items():
            (self.backups / name).write_text(name)
            set_age(self.backups / name, age)
        result = self.run_backup("-delete-after", "30", database=DATABASE)
        self.assertSucceeded(result)
        archive = self.dated_archive(result, DATABASE)
        gone = {"a_2024_01_01.backup", "a_2024_01_01.globals.sql", "b_2024_01_01.globals.sql"}
        self.assertEqual(sorted(set(files) - gone | {archive.name, globals_name(archive.name)}),
                         backup_entries(self.backups, globals_files=True))
        deleted = [line.split(" ")[2] for line in log_lines(self.backups) if line.startswith("retention deleted ")]
        self.assertEqual(sorted(gone), sorted(deleted))


class RestoreOntoANewServerTest(GlobalsTestCase):
    """The README's recipe, as written: the globals first with psql, then the archive with -C, into a
    server of PostgreSQL 18 that has none of the roles."""

    def test_the_readme_recipe_restores_owners_grants_and_roles_onto_a_newer_server(self):
        result = self.run_backup(database=DATABASE)
        self.assertSucceeded(result)
        archive = self.dated_archive(result, DATABASE)
        globals_file = self.assertGlobalsFile(result, archive)
        expected = self.server.psql(OWNERS_AND_GRANTS_SQL, db=DATABASE)

        with pgreleases.ReleaseServer(18) as target:
            target.start()
            # psql -h db02 -U postgres -d postgres -f D:\Backups\...globals.sql
            restored = subprocess.run(
                [target.client_program("psql"), "-h", "127.0.0.1", "-U", "postgres", "-d", "postgres",
                 "-f", str(globals_file)],
                env={**target.client_env(over_tcp=True)}, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                text=True)
            self.assertEqual(0, restored.returncode, restored.stderr)
            errors = [line for line in restored.stderr.splitlines() if "ERROR" in line]
            self.assertEqual(1, len(errors), restored.stderr)
            self.assertRegex(errors[0], r'ERROR:  role "postgres" already exists$')
            # The roles came with their passwords, postgres's own included: from now on the new server
            # takes the old server's password.
            target.password = self.server.password
            # pg_restore -h db02 -U postgres -C -d postgres D:\Backups\...backup
            run = self.run_installed_pg_restore(
                result, ["-h127.0.0.1", "-Upostgres", "-C", "-dpostgres", self.wine.to_windows(archive)], server=target)
            self.assertEqual((0, b"", b""), tuple(run))
            self.assertEqual(expected, target.psql(OWNERS_AND_GRANTS_SQL, db=DATABASE))
            self.assertIn(f"grant|{READER}|SELECT", expected)
            self.assertIn(f"database|{OWNER}", expected)
            # The login role logs in with its old password.
            login = subprocess.run(
                [target.client_program("psql"), "-X", "-A", "-t", "-h", "127.0.0.1", "-U", LOGIN, "-d", DATABASE,
                 "-c", "SELECT count(*) FROM orders"],
                env={**target.client_env(over_tcp=True), "PGUSER": LOGIN, "PGPASSWORD": LOGIN_PASSWORD},
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertEqual((0, "50\n"), (login.returncode, login.stdout), login.stderr)


if __name__ == "__main__":
    unittest.main()
