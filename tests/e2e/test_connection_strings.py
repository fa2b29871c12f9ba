"""-database as a libpq connection string, end to end: the real executable
under Wine, the real pg_dump and pg_restore it carries, a real PostgreSQL
server with roles of this suite's own that have passwords.

A connection string is how another role than postgres is used. Its password
must never reach pg_dump's command line, the echo lines or a file name, so a
string that holds one is refused before anything is echoed or installed; the
password comes from PGPASSWORD or pgpass.conf instead. The README's restore
commands are run here as written, from a copy of the tool folder.
"""

import shutil
import unittest

import e2esuite
import pgserver
from e2esuite import DUMPED_BY, backup_entries, installed, installed_pg_restore, quoted

DATABASE = "cs_quenlor"
ROLE = "cs_backupro"
# Distinct enough to be searched for in everything a run leaves.
ROLE_PASSWORD = "Ro-7731-secret"
# A password the ANSI code page 1252 cannot carry (Ω), so PGPASSWORD cannot either.
WIDE_ROLE = "cs_umlaut"
WIDE_PASSWORD = "Geheim-Ω-42"

PASSWORD_REFUSAL = ("cannot use the connection string of -database: it holds a password, which pg_dump's "
                    "command line would show; give the password in PGPASSWORD or pgpass.conf instead")


class ConnectionStringTestCase(e2esuite.EndToEndTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = server = pgserver.shared()
        server.dropdb(DATABASE)
        for role, password in ((ROLE, ROLE_PASSWORD), (WIDE_ROLE, WIDE_PASSWORD)):
            server.psql(f"DROP ROLE IF EXISTS {role}; CREATE ROLE {role} LOGIN PASSWORD "
                        f"{pgserver.quote_literal(password)}; GRANT pg_read_all_data TO {role}")
        server.createdb(DATABASE)
        server.psql("CREATE TABLE items (id integer PRIMARY KEY, name text); "
                    "INSERT INTO items VALUES (1, 'bolts'), (2, 'nuts')", db=DATABASE)

    @classmethod
    def tearDownClass(cls):
        cls.server.dropdb(DATABASE)
        cls.server.psql(f"DROP ROLE IF EXISTS {ROLE}; DROP ROLE IF EXISTS {WIDE_ROLE}")
        super().tearDownClass()

    backup_database = DATABASE

    def backup(self, database, *args, env=None, unset=()):
        """A run with -database `database` and no -hostname: the connection string says where."""
        return self.run_backup(*args, database=database, host=None, env=env, unset=unset)

    def assertArchiveOfTheDatabase(self, archive, result):
        """The archive restores, with the pg_restore.exe that the run installed, to the suite's database."""
        self.assertRestores(archive, installed_pg_restore(result), source=DATABASE)


class PasswordTest(ConnectionStringTestCase):
    def test_a_password_in_any_spelling_is_refused_before_anything_runs(self):
        port = self.server.port
        cases = [
            f"host=127.0.0.1 port={port} user={ROLE} password={ROLE_PASSWORD} dbname={DATABASE}",
            f"host=127.0.0.1 user={ROLE} PassWord = '{ROLE_PASSWORD}' dbname={DATABASE}",
            f"postgresql://{ROLE}:{ROLE_PASSWORD}@127.0.0.1:{port}/{DATABASE}",
            f"postgres://{ROLE}@127.0.0.1:{port}/{DATABASE}?sslmode=disable&PASSWORD={ROLE_PASSWORD}",
            f"postgresql://{ROLE}@127.0.0.1:{port}/{DATABASE}?pass%77ord={ROLE_PASSWORD}",
        ]
        for database in cases:
            for extra in ([], ["-backup-name", "literal.backup"], ["-suppress-messages", "1"]):
                with self.subTest(database=database, extra=extra):
                    # The role's password in PGPASSWORD too: a run that went on would succeed.
                    result = self.backup(database, *extra, env={"PGPASSWORD": ROLE_PASSWORD})
                    # Nothing echoed, installed or written: no archive and no partial to carry it.
                    self.assertNothingStarted(result, PASSWORD_REFUSAL, whole=True, before=0)
                    self.assertNoStageRan(result)
                    self.assertNotIn(ROLE_PASSWORD.encode(), result.stdout)

    def test_a_string_that_cannot_be_read_is_refused_unseen(self):
        # An unterminated quote: what is the password and what is not cannot be told.
        result = self.backup(f"host=127.0.0.1 user={ROLE} password='{ROLE_PASSWORD}",
                             env={"PGPASSWORD": ROLE_PASSWORD})
        line = ("cannot use the connection string of -database: it cannot be read (a quoted value has no closing "
                "quote), so it cannot be shown to hold no password")
        self.assertNothingStarted(result, line, whole=True, before=0)
        self.assertNoStageRan(result)


class NamingTest(ConnectionStringTestCase):
    def test_a_string_without_a_password_names_the_archive_after_its_dbname(self):
        port = self.server.port
        cases = [
            f"host=127.0.0.1 port={port} user={ROLE} dbname={DATABASE}",
            f"postgresql://{ROLE}@127.0.0.1:{port}/{DATABASE}",
            f"postgresql://{ROLE}@127.0.0.1:{port}/elsewhere?dbname={DATABASE}",
        ]
        for number, database in enumerate(cases):
            with self.subTest(database=database):
                self.backups = self.scratch / f"backups_{number}"
                self.backups.mkdir()
                # PGPASSWORD holds the role's password only, and -hostname names no host: the run
                # succeeds only as the string's role at the string's host, as pg_dump reads its -d.
                result = self.backup(database, "-hostname", "nowhere.invalid", env={"PGPASSWORD": ROLE_PASSWORD})
                lines = self.assertSucceeded(result)
                self.assertEqual(f"database : {database}", lines[1])
                self.assertIn(f" -hnowhere.invalid -d{database} -Upostgres -Fc -f", lines[3])
                self.assertEqual(["1", ""], lines[4:])
                self.assertArchiveOfTheDatabase(self.dated_archive(result, alone=True), result)

    def test_a_string_without_a_dbname_needs_a_literal_backup_name(self):
        database = f"host=127.0.0.1 user={ROLE}"
        env = {"PGPASSWORD": ROLE_PASSWORD, "PGDATABASE": DATABASE}
        result = self.backup(database, env=env)
        # The echo lines, then the refusal: pg_dump never started.
        self.assertNothingStarted(result, f"cannot name the backup after the database of the connection string "
                                  f"{quoted(database)}, which names none; give -backup-name", whole=True)

        result = self.backup(database, "-backup-name", "lager.backup", env=env)
        self.assertSucceeded(result)
        self.assertEqual(["lager.backup"], backup_entries(self.backups))
        self.assertArchiveOfTheDatabase(self.backups / "lager.backup", result)


class PgpassTest(ConnectionStringTestCase):
    def appdata(self):
        """The unix folder of the prefix's %APPDATA%, where libpq looks for postgresql\\pgpass.conf."""
        result = self.wine.run("C:\\windows\\system32\\cmd.exe", cmdline="cmd.exe /c echo %APPDATA%")
        self.assertEqual(0, result.code, result)
        return self.wine.to_unix(result.stdout.decode("utf-8").strip())

    def test_pgpass_conf_carries_a_password_that_the_code_page_cannot(self):
        database = f"host=127.0.0.1 user={WIDE_ROLE} dbname={DATABASE}"
        # Through PGPASSWORD the password would reach the server altered: refused, unseen.
        result = self.backup(database, env={"PGPASSWORD": WIDE_PASSWORD})
        program = self.wine.to_windows(installed(result, DUMPED_BY))
        self.assertNothingStarted(result, f"cannot start {program}: a value has characters that pg_dump cannot "
                                  "receive in the system's code page: PGPASSWORD in code page 1252", whole=True,
                                  before=4)
        self.assertNotIn("Ω".encode(), result.stdout)

        # pgpass.conf is read by libpq as bytes (UTF-8 here), never through the code page.
        folder = self.appdata() / "postgresql"
        folder.mkdir(parents=True, exist_ok=True)
        pgpass = folder / "pgpass.conf"
        pgpass.write_text(f"127.0.0.1:{self.server.port}:{DATABASE}:{WIDE_ROLE}:{WIDE_PASSWORD}\n", encoding="utf-8")
        self.addCleanup(pgpass.unlink)
        result = self.backup(database, unset=["PGPASSWORD"])
        self.assertSucceeded(result)
        self.assertNotIn("Ω".encode(), result.stdout)
        self.assertArchiveOfTheDatabase(self.dated_archive(result, alone=True), result)


class ReadmeRestoreTest(ConnectionStringTestCase):
    def test_the_readmes_restores_work_from_a_copied_tool_folder(self):
        source, copy = "cs_restore_src", "cs_restore_copy"
        for name in (source, copy):
            self.server.dropdb(name)
            self.addCleanup(self.server.dropdb, name)
        self.server.createdb(source)
        self.server.psql("CREATE TABLE items (id serial PRIMARY KEY, name text); "
                         "INSERT INTO items (name) VALUES ('bolts'), ('nuts'), ('washers')", db=source)
        content = self.content_of(source)
        result = self.backup(source, "-hostname", "127.0.0.1")
        self.assertSucceeded(result)
        archive = self.dated_archive(result, source, alone=True)

        # The tool folder copied out first, as the README says; the copy alone must restore.
        tools = self.scratch / "pgtools"
        tools.mkdir()
        shutil.copytree(installed(result), tools, dirs_exist_ok=True)
        pg_restore = tools / "pg_restore.exe"

        # Under the original name: -C creates it, connecting first to postgres.
        self.server.dropdb(source)
        self.assertRestores(archive, pg_restore, content=content, into=source,
                            options=["-h", "127.0.0.1", "-U", "postgres", "-C", "-d", "postgres"])

        # Into an existing empty database made from template0 with the server's own tools.
        self.server.createdb(copy, template="template0")
        self.assertRestores(archive, pg_restore, content=content, into=copy,
                            options=["-h", "127.0.0.1", "-U", "postgres", "-d", copy])


if __name__ == "__main__":
    unittest.main()
