"""-database as a libpq connection string, end to end: the real executable
under Wine, the real pg_dump and pg_restore it carries, a real PostgreSQL
server with roles of this suite's own that have passwords.

A connection string is how another role than postgres is used. Its password
must never reach pg_dump's command line, the echo lines or a file name, so a
string that holds one is refused before anything is echoed or installed; the
password comes from PGPASSWORD or pgpass.conf instead. The README's restore
commands are run here as written, from a copy of the tool folder.
"""

import os
import shutil
import unittest

import e2esuite
import pgserver
from e2esuite import archive_name, backup_entries, output_lines, quoted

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
        cls.digests = server.table_digests(DATABASE)

    @classmethod
    def tearDownClass(cls):
        cls.server.dropdb(DATABASE)
        cls.server.psql(f"DROP ROLE IF EXISTS {ROLE}; DROP ROLE IF EXISTS {WIDE_ROLE}")
        super().tearDownClass()

    def setUp(self):
        self.backups = self.wine.scratch(self._testMethodName)

    def backup(self, database, *args, env=None, unset=()):
        return self.run_tool(["-database", database, "-backup-path", self.wine.to_windows(self.backups), *args],
                             env=env, unset=unset)

    def assertArchiveOfTheDatabase(self, archive, result):
        """The archive restores, with the pg_restore.exe that the run installed, to the suite's rows."""
        restored = DATABASE + "_restored"
        self.server.dropdb(restored)
        self.server.createdb(restored)
        self.addCleanup(self.server.dropdb, restored)
        restore = self.wine.run(result.temp / "backup_x86" / "pg_restore.exe",
                                ["-h127.0.0.1", "-Upostgres", "-d" + restored, "--exit-on-error",
                                 self.wine.to_windows(archive)], env=self.server_env(), timeout=300)
        self.assertEqual((0, b"", b""), tuple(restore))
        self.assertEqual(self.digests, self.server.table_digests(restored))

    def dated_archive(self, result, database=DATABASE):
        """The one file of the backup folder, the dated archive of `database`."""
        found = [self.backups / archive_name(d, database) for d in result.dates
                 if (self.backups / archive_name(d, database)).exists()]
        self.assertEqual(1, len(found), backup_entries(self.backups))
        self.assertEqual([found[0].name], backup_entries(self.backups))
        return found[0]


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
                    self.assertEqual((1, PASSWORD_REFUSAL.encode() + b"\n0\n", b""), tuple(result))
                    self.assertNotIn(ROLE_PASSWORD.encode(), result.stdout)
                    # Nothing installed, nothing written: no archive and no partial to carry it.
                    self.assertEqual([], os.listdir(result.temp))
                    self.assertEqual([], os.listdir(self.backups))

    def test_a_string_that_cannot_be_read_is_refused_unseen(self):
        # An unterminated quote: what is the password and what is not cannot be told.
        result = self.backup(f"host=127.0.0.1 user={ROLE} password='{ROLE_PASSWORD}",
                             env={"PGPASSWORD": ROLE_PASSWORD})
        line = ("cannot use the connection string of -database: it cannot be read (a quoted value has no closing "
                "quote), so it cannot be shown to hold no password")
        self.assertEqual((1, line.encode() + b"\n0\n", b""), tuple(result))
        self.assertEqual([], os.listdir(result.temp))
        self.assertEqual([], os.listdir(self.backups))


class NamingTest(ConnectionStringTestCase):
    def test_a_string_without_a_password_names_the_archive_after_its_dbname(self):
        port = self.server.port
        cases = [
            f"host=127.0.0.1 port={port} user={ROLE} dbname={DATABASE}",
            f"postgresql://{ROLE}@127.0.0.1:{port}/{DATABASE}",
            f"postgresql://{ROLE}@127.0.0.1:{port}/elsewhere?dbname={DATABASE}",
        ]
        for database in cases:
            with self.subTest(database=database):
                self.backups = self.wine.scratch(f"{self._testMethodName}_{cases.index(database)}")
                # PGPASSWORD holds the role's password only, and -hostname names no host: the run
                # succeeds only as the string's role at the string's host, as pg_dump reads its -d.
                result = self.backup(database, "-hostname", "nowhere.invalid", env={"PGPASSWORD": ROLE_PASSWORD})
                self.assertEqual((0, b""), (result.code, result.stderr), result.stdout)
                lines = output_lines(result.stdout)
                self.assertEqual(f"database : {database}", lines[1])
                self.assertIn(f" -hnowhere.invalid -d{database} -Upostgres -Fc -f", lines[3])
                self.assertEqual(["1", ""], lines[4:])
                self.assertArchiveOfTheDatabase(self.dated_archive(result), result)

    def test_a_string_without_a_dbname_needs_a_literal_backup_name(self):
        database = f"host=127.0.0.1 user={ROLE}"
        env = {"PGPASSWORD": ROLE_PASSWORD, "PGDATABASE": DATABASE}
        result = self.backup(database, env=env)
        self.assertEqual((1, b""), (result.code, result.stderr), result.stdout)
        lines = output_lines(result.stdout)
        # The echo lines, then the refusal: pg_dump never started.
        self.assertEqual(6, len(lines), result.stdout)
        self.assertEqual([f"cannot name the backup after the database of the connection string {quoted(database)}, "
                          "which names none; give -backup-name", "0", ""], lines[3:])
        self.assertEqual([], backup_entries(self.backups))

        result = self.backup(database, "-backup-name", "lager.backup", env=env)
        self.assertEqual((0, b""), (result.code, result.stderr), result.stdout)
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
        program = self.wine.to_windows(result.temp) + "\\backup_x86\\pg_dump.exe"
        self.assertEqual((1, b""), (result.code, result.stderr), result.stdout)
        self.assertEqual([f"cannot start {program}: a value has characters that pg_dump cannot receive in the "
                          "system's code page: PGPASSWORD in code page 1252", "0", ""], output_lines(result.stdout)[4:])
        self.assertNotIn("Ω".encode(), result.stdout)
        self.assertEqual([], backup_entries(self.backups))

        # pgpass.conf is read by libpq as bytes (UTF-8 here), never through the code page.
        folder = self.appdata() / "postgresql"
        folder.mkdir(parents=True, exist_ok=True)
        pgpass = folder / "pgpass.conf"
        pgpass.write_text(f"127.0.0.1:{self.server.port}:{DATABASE}:{WIDE_ROLE}:{WIDE_PASSWORD}\n", encoding="utf-8")
        self.addCleanup(pgpass.unlink)
        result = self.backup(database, unset=["PGPASSWORD"])
        self.assertEqual((0, b""), (result.code, result.stderr), result.stdout)
        self.assertNotIn("Ω".encode(), result.stdout)
        self.assertArchiveOfTheDatabase(self.dated_archive(result), result)


class ReadmeRestoreTest(ConnectionStringTestCase):
    def test_the_readmes_restores_work_from_a_copied_tool_folder(self):
        source, copy = "cs_restore_src", "cs_restore_copy"
        for name in (source, copy):
            self.server.dropdb(name)
            self.addCleanup(self.server.dropdb, name)
        self.server.createdb(source)
        self.server.psql("CREATE TABLE items (id serial PRIMARY KEY, name text); "
                         "INSERT INTO items (name) VALUES ('bolts'), ('nuts'), ('washers')", db=source)
        digests, sequences = self.server.table_digests(source), self.server.sequence_values(source)
        result = self.backup(source, "-hostname", "127.0.0.1")
        self.assertEqual((0, b""), (result.code, result.stderr), result.stdout)
        archive = self.wine.to_windows(self.dated_archive(result, source))

        # The tool folder copied out first, as the README says; the copy alone must restore.
        tools = self.wine.scratch("pgtools")
        for entry in (result.temp / "backup_x86").iterdir():
            shutil.copy2(entry, tools / entry.name)
        pg_restore = tools / "pg_restore.exe"

        # Under the original name: -C creates it, connecting first to postgres.
        self.server.dropdb(source)
        restore = self.wine.run(pg_restore, ["-h", "127.0.0.1", "-U", "postgres", "-C", "-d", "postgres", archive],
                                env=self.server_env(), timeout=300)
        self.assertEqual((0, b"", b""), tuple(restore))
        self.assertEqual(digests, self.server.table_digests(source))
        self.assertEqual(sequences, self.server.sequence_values(source))

        # Into an existing empty database made from template0 with the server's own tools.
        self.server.createdb(copy, template="template0")
        restore = self.wine.run(pg_restore, ["-h", "127.0.0.1", "-U", "postgres", "-d", copy, archive],
                                env=self.server_env(), timeout=300)
        self.assertEqual((0, b"", b""), tuple(restore))
        self.assertEqual(digests, self.server.table_digests(copy))
        self.assertEqual(sequences, self.server.sequence_values(copy))


if __name__ == "__main__":
    unittest.main()
