"""A throwaway PostgreSQL server for the end-to-end suites and the scripts that need one.

The server comes from the Debian packages, listens on 127.0.0.1 at a free
port, keeps its data in a temporary folder and is run by an ordinary user: the
server refuses to run as root, so under root initdb and pg_ctl go through
runuser. Host connections need the superuser's password (scram-sha-256), so
PGPASSWORD is what lets pg_dump in; the harness's own psql uses a private unix
socket folder with trust.

When PELLOWIN_TEST_PGPORT and PELLOWIN_TEST_PGPASSWORD are set, a server that
is already running on 127.0.0.1 is used instead, and left running.

    server = pgserver.shared()          # one server per test process
    server.create_sample_database("quenlor")
    before = server.table_digests("quenlor")
"""

import atexit
import fcntl
import glob
import hashlib
import os
import pwd
import secrets
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

HOST = "127.0.0.1"
SUPERUSER = "postgres"
# The account that runs the server when the tests run as root.
SERVER_ACCOUNT = "postgres"
FALLBACK_ACCOUNT = "pellowin-pg"

# Rows in the sample's big table: enough that pg_dump streams for a while and
# the archive is several megabytes.
SAMPLE_BIG_ROWS = 300000


class ServerError(Exception):
    pass


def server_bin_dir():
    """The bin folder of the newest PostgreSQL server installed from Debian's packages."""
    candidates = [d for d in glob.glob("/usr/lib/postgresql/*/bin") if os.path.isfile(os.path.join(d, "pg_ctl"))]
    if not candidates:
        raise ServerError("no PostgreSQL server found in /usr/lib/postgresql/*/bin (install the postgresql package)")
    return max(candidates, key=lambda d: int(Path(d).parent.name) if Path(d).parent.name.isdigit() else 0)


def client_program(name):
    found = os.path.join(server_bin_dir(), name)
    return found if os.path.isfile(found) else (shutil.which(name) or name)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def quote_ident(name):
    return '"' + name.replace('"', '""') + '"'


def quote_literal(text):
    return "'" + text.replace("'", "''") + "'"


def _server_account():
    """The account to run the server as when we are root, created if missing."""
    for name in (SERVER_ACCOUNT, FALLBACK_ACCOUNT):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            pass
    subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                    "--shell", "/usr/sbin/nologin", FALLBACK_ACCOUNT], check=True)
    return pwd.getpwnam(FALLBACK_ACCOUNT)


def _clean_client_env():
    # Nothing from the caller's environment may pick another server, user or
    # password for the harness's own clients.
    return {k: v for k, v in os.environ.items() if not k.startswith("PG")}


class PgServer:
    """A PostgreSQL server on 127.0.0.1; start() and stop() or use it as a context manager."""

    def __init__(self, port=None, password=None):
        self.host = HOST
        self.port = port
        self.password = password
        self.external = port is not None
        self.base = None  # our temporary folder: data, socket folder, log
        self._account = None

    @classmethod
    def from_environment(cls):
        """The server named by PELLOWIN_TEST_PGPORT and PELLOWIN_TEST_PGPASSWORD, or a new one."""
        port = os.environ.get("PELLOWIN_TEST_PGPORT")
        password = os.environ.get("PELLOWIN_TEST_PGPASSWORD")
        if port and password is not None:
            return cls(port=int(port), password=password)
        return cls()

    # -- life cycle ---------------------------------------------------------

    def start(self):
        if self.external:
            self.psql("SELECT 1")
            return self
        if self.base is not None:
            return self
        self.password = secrets.token_urlsafe(18)
        self._account = _server_account() if os.geteuid() == 0 else None
        self.base = Path(tempfile.mkdtemp(prefix="pellowin-pg-"))
        try:
            self._install_programs()
            bin_dir = self.bin_dir()
            self._initdb(bin_dir)
            self._start_server(bin_dir)
        except BaseException:
            self._remove_base()
            raise
        return self

    def stop(self):
        if self.external or self.base is None:
            return
        pg_ctl = os.path.join(self.bin_dir(), "pg_ctl")
        # Immediate: the data is thrown away anyway.
        self._as_server([pg_ctl, "stop", "-D", str(self.data_dir), "-m", "immediate", "-w", "-t", "30"], check=False)
        self._remove_base()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def bin_dir(self):
        """The folder of initdb, pg_ctl and postgres: Debian's newest server here."""
        return server_bin_dir()

    def _install_programs(self):
        """Puts the server's programs in place once self.base exists; Debian's need nothing."""

    def client_program(self, name):
        """A client program (psql) that suits this server."""
        return client_program(name)

    @property
    def data_dir(self):
        return self.base / "data"

    @property
    def socket_dir(self):
        return self.base / "socket"

    @property
    def log_file(self):
        return self.base / "server.log"

    def _remove_base(self):
        if self.base is not None:
            shutil.rmtree(self.base, ignore_errors=True)
            self.base = None

    def _as_server(self, command, check=True):
        """Runs a server program as the server's account; its output is in the result's stdout."""
        what = Path(command[0]).name
        if self._account is not None:
            command = ["runuser", "-u", self._account.pw_name, "--"] + command
        result = subprocess.run(command, cwd=self.base, env=_clean_client_env(), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if check and result.returncode != 0:
            raise ServerError(f"{what} failed (exit status {result.returncode}):\n{result.stdout}{self._log_tail()}")
        return result

    def _log_tail(self):
        try:
            text = self.log_file.read_text(errors="replace")
        except (OSError, TypeError):
            return ""
        return "\n--- server log ---\n" + text[-8000:]

    def _initdb(self, bin_dir):
        password_file = self.base / "password"
        password_file.write_text(self.password + "\n")
        self.socket_dir.mkdir(mode=0o700)
        if self._account is not None:
            for path in (self.base, password_file, self.socket_dir):
                os.chown(path, self._account.pw_uid, self._account.pw_gid)
        try:
            self._as_server([os.path.join(bin_dir, "initdb"), "-D", str(self.data_dir), "-U", SUPERUSER,
                             "--pwfile", str(password_file), "--auth-local=trust", "--auth-host=scram-sha-256",
                             "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"])
        finally:
            password_file.unlink()
        (self.data_dir / "pg_hba.conf").write_text(
            "# Written by the test harness.\n"
            "local all all trust\n"
            "host all all 127.0.0.1/32 scram-sha-256\n")

    def _start_server(self, bin_dir):
        pg_ctl = os.path.join(bin_dir, "pg_ctl")
        for attempt in range(3):
            self.port = free_port()
            with open(self.data_dir / "postgresql.conf", "a") as conf:
                conf.write("\n# Written by the test harness.\n"
                           f"listen_addresses = '{HOST}'\n"
                           f"port = {self.port}\n"
                           f"unix_socket_directories = '{self.socket_dir}'\n"
                           "password_encryption = 'scram-sha-256'\n"
                           "fsync = off\n"
                           "synchronous_commit = off\n"
                           "full_page_writes = off\n"
                           "max_connections = 30\n"
                           "log_min_messages = warning\n")
            result = self._as_server([pg_ctl, "start", "-D", str(self.data_dir), "-l", str(self.log_file),
                                      "-w", "-t", "30"], check=False)
            if result.returncode == 0:
                return
            # Another process may have taken the port between probe and start.
            if "could not bind" not in self._log_tail() or attempt == 2:
                raise ServerError(f"pg_ctl start failed (exit status {result.returncode}):\n"
                                  f"{result.stdout}{self._log_tail()}")
            time.sleep(0.2)

    # -- clients ------------------------------------------------------------

    def client_env(self, db="postgres", over_tcp=False):
        """Environment for libpq clients run by the harness: our server, superuser, given database."""
        env = _clean_client_env()
        env.update(PGPORT=str(self.port), PGUSER=SUPERUSER, PGDATABASE=db, PGCLIENTENCODING="UTF8",
                   PGCONNECT_TIMEOUT="10")
        if self.external or over_tcp:
            env.update(PGHOST=self.host, PGPASSWORD=self.password)
        else:
            env["PGHOST"] = str(self.socket_dir)
        return env

    def psql(self, sql, db="postgres", check=True):
        """Runs SQL with psql and returns its output: unaligned, tuples only, '|' between fields."""
        result = subprocess.run([self.client_program("psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-f", "-"],
                                input=sql, env=self.client_env(db), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, encoding="utf-8")
        if check and result.returncode != 0:
            raise ServerError(f"psql on {db} failed (exit status {result.returncode}):\n{result.stderr}\n"
                              f"SQL:\n{sql[:2000]}")
        return result.stdout

    def createdb(self, name, template="template0"):
        """Creates an empty UTF-8 database; template0 so that a restore starts from nothing."""
        self.psql(f"CREATE DATABASE {quote_ident(name)} TEMPLATE {quote_ident(template)} ENCODING 'UTF8'")

    def dropdb(self, name):
        self.psql(f"DROP DATABASE IF EXISTS {quote_ident(name)} WITH (FORCE)")

    def databases(self):
        return set(self.psql("SELECT datname FROM pg_database").split())

    # -- sample data --------------------------------------------------------

    def create_sample_database(self, name="quenlor"):
        """(Re)creates a database with tables in public, pictures and links; see SAMPLE_SQL. It is a copy of
        the server's sample template, which the first call makes: filling a database takes seconds, a copy
        a tenth of one, and the suites make dozens."""
        # One process at a time, on this machine: the template is made once, and no copy is taken while
        # it is being made.
        lock_path = Path(tempfile.gettempdir()) / f"pellowin-sample-{self.host}-{self.port}.lock"
        with open(lock_path, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            template = SAMPLE_TEMPLATE
            if template not in self.databases():
                # Filled under another name, so that a template is complete whenever it exists.
                filling = template + "_filling"
                self.dropdb(filling)
                self.createdb(filling)
                self.psql(SAMPLE_SQL, db=filling)
                self.psql(f"ALTER DATABASE {quote_ident(filling)} RENAME TO {quote_ident(template)}")
            self.dropdb(name)
            self.createdb(name, template=template)

    def tables(self, db):
        """Qualified names ("schema.table") of the database's ordinary tables."""
        out = self.psql("SELECT n.nspname || '.' || c.relname FROM pg_class c "
                        "JOIN pg_namespace n ON n.oid = c.relnamespace "
                        "WHERE c.relkind IN ('r', 'p') AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
                        "AND n.nspname NOT LIKE 'pg_toast%' ORDER BY 1", db=db)
        return out.split()

    def table_digests(self, db):
        """{"schema.table": "rows:md5"} over each table's rows in a fixed order, to compare a restore."""
        tables = self.tables(db)
        if not tables:
            return {}
        parts = []
        for qualified in tables:
            schema, table = qualified.split(".", 1)
            ident = f"{quote_ident(schema)}.{quote_ident(table)}"
            # Ordered by the row's own text in the C collation: stable whatever
            # the keys, and equal rows are equal text.
            parts.append(f"SELECT {quote_literal(qualified)}, count(*) || ':' || "
                         f"md5(coalesce(string_agg(t::text, E'\\n' ORDER BY t::text COLLATE \"C\"), '')) "
                         f"FROM {ident} t")
        out = self.psql("\nUNION ALL\n".join(parts), db=db)
        return dict(line.split("|", 1) for line in out.splitlines() if line)

    def sequence_values(self, db):
        """{"schema.sequence": last value or None} of the database's sequences."""
        out = self.psql("SELECT schemaname || '.' || sequencename, coalesce(last_value::text, '') "
                        "FROM pg_sequences ORDER BY 1", db=db)
        return {k: (v or None) for k, v in (line.split("|", 1) for line in out.splitlines() if line)}


SAMPLE_SQL = f"""
CREATE TABLE customers (
    id integer PRIMARY KEY,
    name text NOT NULL,
    city text,
    balance numeric(14, 4),
    joined timestamp,
    avatar bytea
);
INSERT INTO customers VALUES
    (1, 'Zoë Ångström', 'Malmö', 1234.5678, '2024-02-29 23:59:59.123456', '\\x00ff10'),
    (2, 'Łukasz Żółć', 'Łódź', -0.0001, '1999-12-31 00:00:00', NULL),
    (3, 'Ærøskøbing “quoted” ''single''', 'Ærø', 0, '2000-01-01 12:00:00', ''),
    (4, '東京の顧客', '東京', 99999999.9999, '2038-01-19 03:14:08', '\\xdeadbeef'),
    (5, 'Elephant 🐘 with tab	and newline
inside', NULL, NULL, NULL, NULL);
INSERT INTO customers
    SELECT g, 'customer ' || g, 'city ' || (g % 97), g * 1.25, timestamp '2020-01-01' + g * interval '1 hour',
           decode(md5(g::text), 'hex')
    FROM generate_series(6, 1000) g;

CREATE SEQUENCE invoice_number_seq START 1000;
SELECT setval('invoice_number_seq', 4242);

CREATE TABLE orders (
    id bigint PRIMARY KEY,
    customer_id integer NOT NULL REFERENCES customers (id),
    amount numeric(12, 2) NOT NULL,
    placed timestamp NOT NULL,
    note text
);
INSERT INTO orders
    SELECT g, 1 + g % 1000, (g % 100000) / 100.0, timestamp '2021-06-01' + g * interval '1 minute',
           CASE WHEN g % 10 = 0 THEN 'Größe ' || g || ' €' END
    FROM generate_series(1, {SAMPLE_BIG_ROWS}) g;
CREATE INDEX orders_customer_idx ON orders (customer_id);

CREATE VIEW big_orders AS SELECT o.id, c.name, o.amount FROM orders o JOIN customers c ON c.id = o.customer_id
    WHERE o.amount > 900;

CREATE SCHEMA pictures;
CREATE TABLE pictures.images (
    id serial PRIMARY KEY,
    customer_id integer REFERENCES customers (id),
    caption text,
    data bytea NOT NULL
);
INSERT INTO pictures.images (customer_id, caption, data)
    SELECT g, 'Bild Nr. ' || g || ' – Übersicht', decode(repeat(md5(g::text), 8), 'hex')
    FROM generate_series(1, 200) g;

CREATE SCHEMA links;
CREATE TABLE links.urls (
    id integer PRIMARY KEY,
    url text NOT NULL UNIQUE,
    label text
);
INSERT INTO links.urls
    SELECT g, 'https://example.org/page/' || g, 'Verknüpfung ' || g FROM generate_series(1, 500) g;
ANALYZE;
"""


# The database that sample databases are copies of, named after SAMPLE_SQL: a server kept from an earlier
# run with another sample gets a template of its own.
SAMPLE_TEMPLATE = "pellowin_sample_" + hashlib.sha256(SAMPLE_SQL.encode("utf-8")).hexdigest()[:12]

_shared = None


def shared():
    """The server of this test process: started on first use and stopped when the process ends."""
    global _shared
    if _shared is None:
        server = PgServer.from_environment()
        server.start()
        atexit.register(server.stop)
        _shared = server
    return _shared


def start_with_sample(server, sample=None):
    """Starts `server` and, if `sample` names one, creates the sample database
    there; a failure stops the server again. Returns the server."""
    server.start()
    try:
        if sample:
            server.create_sample_database(sample)
    except BaseException:
        server.stop()
        raise
    return server


def print_shell_lines(server):
    """The PELLOWIN_TEST_PG* lines with which a shell script reaches `server`."""
    print(f"PELLOWIN_TEST_PGPORT={server.port}")
    print(f"PELLOWIN_TEST_PGPASSWORD={server.password}")
    print(f"PELLOWIN_TEST_PGBASE={server.base}")


def _main(argv):
    """Command line for the shell scripts:

        pgserver.py start [--sample NAME]   starts a server; prints PELLOWIN_TEST_PGPORT=,
                                            PELLOWIN_TEST_PGPASSWORD= and PELLOWIN_TEST_PGBASE=
                                            lines for the shell, and leaves it running
        pgserver.py stop BASE               stops the server whose folder is BASE and removes it
    """
    import argparse

    parser = argparse.ArgumentParser(prog="pgserver.py")
    commands = parser.add_subparsers(dest="command", required=True)
    start = commands.add_parser("start")
    start.add_argument("--sample", help="create the sample database under this name")
    stop = commands.add_parser("stop")
    stop.add_argument("base")
    args = parser.parse_args(argv)

    if args.command == "start":
        print_shell_lines(start_with_sample(PgServer(), args.sample))
        return 0
    server = PgServer()
    server.base = Path(args.base)
    if not (server.data_dir / "PG_VERSION").is_file():
        return 0
    server._account = _server_account() if os.geteuid() == 0 else None
    server.stop()
    return 0


if __name__ == "__main__":
    import sys

    sys.exit(_main(sys.argv[1:]))
