r"""Running Windows programs under Wine, for the end-to-end suites and the tools.

Each suite gets a Wine prefix of its own inside the build folder, created on
first use by wine_run.sh beside this module (which also picks the Wine to use).
Programs are started through the test launcher (helpers/launch.exe), so that a
test decides the child's whole Windows environment, TEMP included, its working
folder and its exact command line:

    wine = winharness.Wine("example")
    code, out, err = wine.run(exe, ["--database", "quenlor"],
                              env={"TEMP": wine.to_windows(temp), "PGPASSWORD": pw},
                              unset=["PGPORT"], cwd="S:\\")

The suites build on e2esuite.EndToEndTestCase, which holds the prefix, the
server and the runs of the tool itself.

Paths: the unix root is drive Z:, so /a/b is Z:\a\b; add_drive() maps another
letter to a folder, for a program that must run from a drive's root;
Wine.to_windows() and Wine.to_unix() convert between the two. Wine's own
C:\users\...\Temp belongs to Wine: give programs a TEMP in a scratch folder.
When Wine runs in a root of its own, it sees only /tmp, the project and the
prefix's folder, so test files belong there (scratch() is inside the build
folder).

Wine reports only the low eight bits of a Windows exit code (0xC0000135 shows
as 53); a full code has to be read from what the program prints.
"""

import contextlib
import dataclasses
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time
from pathlib import Path, PurePosixPath

BUILD_DIR = Path(os.environ.get("PELLOWIN_BUILD_DIR", Path(__file__).resolve().parents[2] / "build" / "windows"))
SOURCE_DIR = Path(os.environ.get("PELLOWIN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
HELPERS_DIR = Path(os.environ.get("PELLOWIN_HELPERS_DIR", BUILD_DIR / "helpers"))
# The folder that holds the payload folders of the carried releases.
PAYLOAD_ROOT = Path(os.environ.get("PELLOWIN_PAYLOAD_ROOT", SOURCE_DIR))


@dataclasses.dataclass(frozen=True)
class ClientSet:
    """One client set the program carries: its catalogue, its payload folder and its folder inside
    the tool folder ("" for the tool folder itself, "16" below it)."""
    major: int
    catalogue_path: Path
    catalogue: dict
    payload: Path
    inside: str

    @property
    def release(self):
        return self.catalogue["release"]


def _client_sets():
    sets = []
    for major in (16, 17, 18):
        path = SOURCE_DIR / "assets" / f"catalogue-{major}.json"
        catalogue = json.loads(path.read_text(encoding="utf-8"))
        inside = catalogue["installFolder"].removeprefix("backup_x86").lstrip("/")
        sets.append(ClientSet(major, path, catalogue, PAYLOAD_ROOT / catalogue["payloadFolder"], inside))
    return sets


# Oldest first; a run uses the default set's pg_dump when it cannot ask the server's version, and
# reads every archive back with the newest set's pg_restore.
CLIENT_SETS = _client_sets()
DEFAULT_SET = next(s for s in CLIENT_SETS if s.major == 16)
NEWEST_SET = CLIENT_SETS[-1]
PAYLOAD_DIR = DEFAULT_SET.payload
NEWEST_PAYLOAD_DIR = NEWEST_SET.payload
CATALOGUE_PATH = DEFAULT_SET.catalogue_path
EXE = Path(os.environ["PELLOWIN_EXE"]) if os.environ.get("PELLOWIN_EXE") else None
WINE_RUN = Path(__file__).resolve().parent / "wine_run.sh"
# How long a kept Wine server (Wine.keep_server) waits for the next program of its prefix, in seconds.
SERVER_LINGER = 30
# The prefix that the build folder's prefixes are copied from.
WINE_TEMPLATE = BUILD_DIR / "wineprefix-template"
LAUNCH_EXE = HELPERS_DIR / "launch.exe"

# Folder names for programs installed where paths are awkward: blanks and
# letters of the ANSI code page, and in the wide one also letters outside every
# ANSI code page (one above U+FFFF). Programs that take their arguments through
# main(), pg_dump among them, get those converted to the ANSI code page: '?' or
# a look-alike (Wine's code page 1252 turns Ω into O).
ODD_FOLDER_NAME = "Pellowin Sicherung Prüfung"
WIDE_FOLDER_NAME = "Pellowin Ωμέγα 🐘 Копия"



@dataclasses.dataclass(frozen=True)
class RunResult:
    """A finished Windows program: code, stdout, stderr = result.

    stdout and stderr are the bytes the program wrote. A run of the tool itself
    (EndToEndTestCase.run_tool) also tells the unix TEMP folder it was given
    (None when TEMP was unset) and the local dates the run spanned.
    """

    code: int
    stdout: bytes
    stderr: bytes
    temp: Path | None = None
    dates: frozenset = frozenset()

    def __iter__(self):
        return iter((self.code, self.stdout, self.stderr))


class WineError(Exception):
    pass


def _z_drive_path(path):
    """The Wine path of a unix path through drive Z: (the unix root); see Wine.to_windows."""
    path = os.path.abspath(os.fspath(path))
    return "Z:" + path.replace("/", "\\")


def is_windows_path(text):
    return isinstance(text, str) and ((len(text) >= 2 and text[1] == ":") or text.startswith("\\\\"))


def copy_to_folder(source, parent, folder_name=ODD_FOLDER_NAME):
    """Copies a file into parent/folder_name/ (created) and returns the copy's path."""
    folder = Path(parent) / folder_name
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / Path(source).name
    shutil.copy2(source, target)
    return target


@contextlib.contextmanager
def _stdin_file(stdin):
    """The child's standard input: the null device, a file given by the caller, or given bytes."""
    if stdin is None:
        with open(os.devnull, "rb") as f:
            yield f
    elif isinstance(stdin, bytes):
        with tempfile.TemporaryFile() as f:
            f.write(stdin)
            f.seek(0)
            yield f
    else:
        yield stdin


def _tail(f, size=2000):
    f.seek(0)
    return f.read()[-size:]


def terminal_text(shown):
    """What a terminal showed as text: Wine's console control sequences (cursor, erasing) left out, CR LF
    as LF."""
    text = shown.decode("utf-8", errors="replace")
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", text)
    return text.replace("\r\n", "\n").replace("\r", "")


def fresh_folder(path):
    """Empties or creates a folder, and returns it."""
    path = Path(path)
    if path.is_symlink() or path.is_file():
        path.unlink()
    elif path.exists():
        shutil.rmtree(path)
    path.mkdir(parents=True)
    return path


class Wine:
    """A Wine prefix of one suite, in PELLOWIN_BUILD_DIR/e2e/<name>/."""

    def __init__(self, name):
        self.name = name
        self.root = BUILD_DIR / "e2e" / name
        self.prefix = self.root / "wineprefix"
        self.scratch_root = self.root / "scratch"
        # Extra unix variables for Wine itself in every run of this prefix; a run's own are Wine.run's
        # debug and zone.
        self.unix_env = {}

    # -- prefix -------------------------------------------------------------

    def ensure_prefix(self):
        """Creates the prefix now rather than in a test's first run (takes some seconds once)."""
        if not (self.prefix / "system.reg").is_file():
            self.root.mkdir(parents=True, exist_ok=True)
            self._wine(["cmd.exe", "/c", "exit 0"], timeout=300)
        return self

    def keep_server(self, seconds=SERVER_LINGER):
        """Creates the prefix if need be and starts its Wine server, which keeps itself and the services it
        starts for the first program running until `seconds` after the last program ended, instead of 3:
        the runs of a suite then find them running rather than start them again each time (most of the
        start of a short run). A server that runs already (kept for an earlier class) is left as it is."""
        self.root.mkdir(parents=True, exist_ok=True)
        result = self._wine(["--wineserver", f"-p{seconds}"], timeout=300)
        # 2: a server of the prefix runs already.
        if result.code not in (0, 2):
            raise WineError(f"wineserver -p{seconds} failed: {result}")
        return self.ensure_prefix()

    def restart_server(self):
        """Ends the prefix's Wine server and starts a kept one again (keep_server). The server opens the files
        of the prefix's programs through the mounts there were when it started: a volume mounted since then
        is seen by a server started after it."""
        for argument in ("-k", "-w"):
            self._wine(["--wineserver", argument], timeout=60)
        return self.keep_server()

    def _wine_env(self, run_env=None):
        # A small, fixed environment: Wine copies the unix environment into the
        # Windows one, so the caller's PG* variables, proxies and the like would
        # otherwise reach the program. The UTF-8 locale makes Wine read the
        # command line and environment as UTF-8.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/tmp"),
               "USER": os.environ.get("USER", "root"), "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8",
               "WINEPREFIX": str(self.prefix), "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
        # A suite that ctest gives the payload folders has the programs load the sets' own DLLs
        # (see wine_run.sh); the compatibility suite names them in unix_env.
        if os.environ.get("PELLOWIN_PAYLOAD_DIR"):
            env["PELLOWIN_PAYLOAD_DIR"] = os.environ["PELLOWIN_PAYLOAD_DIR"]
        for name in ("TZ", "XDG_RUNTIME_DIR", "PELLOWIN_WINE_ROOT", "PELLOWIN_WINE_BINDS"):
            if name in os.environ:
                env[name] = os.environ[name]
        # A new prefix is a copy of this one (see wine_run.sh), made once for the build folder.
        env["PELLOWIN_WINE_TEMPLATE"] = os.environ.get("PELLOWIN_WINE_TEMPLATE", str(WINE_TEMPLATE))
        env.update(self.unix_env)
        env.update(run_env or {})
        return env

    def _wine(self, argv, stdin=None, timeout=None, run_env=None):
        command = ["sh", str(WINE_RUN), str(self.prefix)] + [os.fspath(a) for a in argv]
        # Output goes to files, not pipes: the wineserver and Wine's service
        # processes that a run may start inherit the descriptors and keep pipes
        # open for seconds after the program has ended. A session of its own
        # lets a timeout end the whole tree (the wrapper, Wine's loader and the
        # Windows processes it started).
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
                _stdin_file(stdin) as child_stdin:
            process = subprocess.Popen(command, env=self._wine_env(run_env), cwd=self.root, stdin=child_stdin,
                                       stdout=out, stderr=err, start_new_session=True)
            try:
                code = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                raise WineError(f"{argv[0]} did not finish within {timeout} s; stdout: {_tail(out)!r}; "
                                f"stderr: {_tail(err)!r}") from None
            out.seek(0)
            err.seek(0)
            return RunResult(code, out.read(), err.read())

    def _wine_in_terminal(self, argv, timeout, run_env=None):
        """_wine with a pseudo-terminal as the standard input, output and error, as an administrator's
        console session is: Windows console programs then have a console (CONIN$ opens). Returns
        RunResult(code, what the terminal showed, b""); the terminal is wide enough that Wine's console
        breaks no line."""
        command = ["sh", str(WINE_RUN), str(self.prefix)] + [os.fspath(a) for a in argv]
        main_end, terminal = pty.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
        try:
            process = subprocess.Popen(command, env=self._wine_env(run_env), cwd=self.root, stdin=terminal,
                                       stdout=terminal, stderr=terminal, start_new_session=True)
        finally:
            os.close(terminal)
        shown = bytearray()
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([main_end], [], [], 0.2)
                if ready:
                    try:
                        chunk = os.read(main_end, 65536)
                    except OSError:  # every holder of the terminal has closed it
                        chunk = b""
                    if chunk:
                        shown += chunk
                        continue
                    break
                if process.poll() is not None:
                    break
            # What was written just before the end.
            while select.select([main_end], [], [], 0)[0]:
                try:
                    chunk = os.read(main_end, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            if process.poll() is None:
                try:
                    code = process.wait(timeout=max(0.0, deadline - time.monotonic()))
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
                    raise WineError(f"{argv[0]} did not finish within {timeout} s; the terminal showed: "
                                    f"{terminal_text(bytes(shown))[-2000:]!r}") from None
            return RunResult(process.returncode, bytes(shown), b"")
        finally:
            os.close(main_end)

    # -- running programs ---------------------------------------------------

    def run(self, program, args=(), *, cmdline=None, env=None, unset=(), cwd=None, stdin=None, timeout=600,
            pass_program=True, job=False, terminal=False, debug=None, zone=None):
        """Runs a Windows program through the launcher and returns RunResult(code, stdout, stderr).

        program: a unix path (turned into its Z: path) or a Windows path.
        args: arguments, quoted by the Microsoft C runtime rules after the program path;
        cmdline: the exact raw command line instead (then args must be empty).
        env: Windows variables to set for the child; unset: names to remove.
        cwd: the child's working folder (a Windows path, or a unix path).
        stdin: bytes for the child's standard input, or a file; none by default.
        pass_program: False lets CreateProcessW find the program from the command line.
        job: True runs the program in a job object, as Task Scheduler runs a task.
        terminal: True runs it with a console, in a pseudo-terminal (then stdin must be None): stdout is
        what the terminal showed (see terminal_text), stderr is empty.
        debug: Wine's debug channels for this run ("+process"; winetrace reads them from stderr).
        zone: the time zone of this run (TZ, "Europe/Berlin").
        code is the exit code modulo 256, as Wine hands it to unix.
        """
        program_win = program if is_windows_path(program) else self.to_windows(program)
        if cmdline is None:
            cmdline = subprocess.list2cmdline([program_win] + [os.fspath(a) for a in args])
        elif args:
            raise ValueError("give args or cmdline, not both")
        launch = [LAUNCH_EXE]
        for name, value in (env or {}).items():
            launch += ["--set", f"{name}={value}"]
        for name in unset:
            launch += ["--unset", name]
        if cwd is not None:
            launch += ["--cwd", cwd if is_windows_path(cwd) else self.to_windows(cwd)]
        if pass_program:
            launch += ["--program", program_win]
        if job:
            launch += ["--job", "1"]
        launch += ["--cmdline", cmdline]
        if not LAUNCH_EXE.is_file():
            raise WineError(f"{LAUNCH_EXE} is missing: build the windows preset first")
        run_env = {}
        if debug is not None:
            run_env["WINEDEBUG"] = debug
        if zone is not None:
            run_env["TZ"] = zone
        if terminal:
            if stdin is not None:
                raise ValueError("a run in a terminal reads the terminal")
            return self._wine_in_terminal(launch, timeout, run_env)
        return self._wine(launch, stdin=stdin, timeout=timeout, run_env=run_env)

    @contextlib.contextmanager
    def held_open(self, path, marker):
        """Keeps the unix file `path` open in another Windows process of this prefix, sharing only
        reading, while the block runs. The holder (helpers' child.exe) shows that it holds the file
        by creating `marker` and lets go when it is removed; keep `marker` out of folders the
        program under test clears."""
        with self._holding(["hold", self.to_windows(path), "120", self.to_windows(marker)], marker, 180,
                           str(path)) as result:
            yield
        if result["run"].code != 0:
            raise WineError(f"the holder failed: {result['run']}")

    @contextlib.contextmanager
    def _holding(self, args, marker, timeout, what):
        """Runs child.exe with `args` in another thread until it has created `marker` (it holds `what` then), yields
        a dict that gets the run's result as "run", and on leaving removes `marker` and waits for the run to end."""
        result = {}

        def hold():
            result["run"] = self.run(HELPERS_DIR / "child.exe", args, timeout=timeout)

        holder = threading.Thread(target=hold)
        holder.start()
        try:
            deadline = time.monotonic() + 120
            while not marker.exists() and holder.is_alive() and time.monotonic() < deadline:
                time.sleep(0.1)
            if not marker.exists():
                raise WineError(f"the holder did not open {what}: {result.get('run')}")
            yield result
        finally:
            marker.unlink(missing_ok=True)
            holder.join()

    @contextlib.contextmanager
    def squatting(self, paths, list_file, marker):
        """Makes and keeps the unix files `paths` open in another Windows process of this prefix, for reading
        and writing and sharing everything, as someone who made them first would, while the block runs. The
        dict it yields gets "held" and "read" afterwards: how many files were held and how many bytes could be
        read from them through those handles. `list_file` and `marker` are the holder's own files."""
        list_file.write_text("".join(self.to_windows(p) + "\n" for p in paths), encoding="utf-8")
        report = {}
        with self._holding(["squat", self.to_windows(list_file), "300", self.to_windows(marker)], marker, 400,
                           "the files") as result:
            yield report
        run = result["run"]
        match = re.fullmatch(rb"held (\d+) read (\d+)", run.stdout)
        if run.code != 0 or match is None:
            raise WineError(f"the holder failed: {run}")
        report["held"], report["read"] = int(match.group(1)), int(match.group(2))

    def prefer_native_dll(self, program_name, dll):
        """Makes programs named `program_name` (e.g. "tool.exe") load a DLL named `dll` (e.g. "bcrypt") from a
        file before Wine's built-in copy, as Windows loads every DLL that is not one of its known DLLs: from
        the program's folder first (AppDefaults in the prefix's registry; other programs keep Wine's
        order)."""
        self.ensure_prefix()
        reg = self.root / f"native-{program_name}-{dll}.reg"
        reg.write_text(f"REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\{program_name}\\"
                       f"DllOverrides]\n\"{dll}\"=\"native,builtin\"\n", encoding="utf-8")
        result = self._wine(["regedit", "/S", self.to_windows(reg)], timeout=120)
        if result.code != 0:
            raise WineError(f"regedit failed: {result}")

    def run_payload(self, name, args=(), **kwargs):
        """Runs one of the payload's programs (e.g. "pg_dump.exe") from the default set's payload
        folder, or from the newest set's when only that one has it (pg_restore.exe)."""
        folder = PAYLOAD_DIR if (PAYLOAD_DIR / name).is_file() else NEWEST_PAYLOAD_DIR
        return self.run(folder / name, args, **kwargs)

    # -- paths --------------------------------------------------------------

    @property
    def dosdevices(self):
        return self.prefix / "dosdevices"

    def add_drive(self, letter, folder):
        """Maps drive letter (e.g. "S") to a unix folder, replacing an earlier mapping; returns "S:\\\\"."""
        letter = letter.rstrip(":").lower()
        if len(letter) != 1 or not "d" <= letter <= "y":
            raise ValueError(f"drive letter {letter!r}: use D to Y (C and Z belong to the prefix)")
        self.ensure_prefix()
        link = self.dosdevices / f"{letter}:"
        if link.is_symlink() or link.exists():
            link.unlink()
        # Wine looks the drives up on every access, so running processes see it too.
        os.symlink(os.path.abspath(folder), link)
        return letter.upper() + ":\\"

    def remove_drive(self, letter):
        link = self.dosdevices / f"{letter.rstrip(':').lower()}:"
        if link.is_symlink():
            link.unlink()

    def to_windows(self, path, drive="Z"):
        """The Wine path of a unix path, through Z: or through a drive mapped with add_drive."""
        path = os.path.abspath(os.fspath(path))
        if drive.rstrip(":").upper() == "Z":
            return _z_drive_path(path)
        target = os.path.realpath(self.dosdevices / f"{drive.rstrip(':').lower()}:")
        relative = os.path.relpath(os.path.realpath(path), target)
        if relative == os.curdir:
            relative = ""
        elif relative.startswith(os.pardir):
            raise ValueError(f"{path} is not below drive {drive} ({target})")
        return drive.rstrip(":").upper() + ":\\" + relative.replace("/", "\\")

    def to_unix(self, windows_path):
        """The unix path of a Wine path with a drive letter (Z:\\a, C:\\users, S:\\x)."""
        if len(windows_path) < 2 or windows_path[1] != ":":
            raise ValueError(f"{windows_path!r} has no drive letter")
        target = os.path.realpath(self.dosdevices / f"{windows_path[0].lower()}:")
        rest = [p for p in windows_path[2:].replace("\\", "/").split("/") if p]
        return Path(target, *rest) if rest else Path(target)

    def scratch(self, name):
        """A fresh, empty folder for one test, kept after the run for inspection."""
        return fresh_folder(self.scratch_root / str(PurePosixPath(name).name))
