r"""Wine's debug output, read back.

A program run with debug channels on (Wine.run(..., debug="+process")) gets
Wine's lines on its standard error, between its own:

    0024:trace:process:CreateProcessInternalW app L"C:\\t\\x.exe" cmdline L"x.exe -V"

the thread, the class (trace, warn, err, fixme), the channel, the function
and a message. Strings in a message are in Wine's escaped form: L"..." for a
wide string, "..." for a narrow one, with \n, \r, \t, \" and \\ for those
characters and every other character outside printable ASCII as \XXXX (wide:
one UTF-16 unit, so a letter above U+FFFF is two) or \xXX (narrow: one byte).
Wine cuts a long string short and writes "..." after its closing quote.

split() and lines() read the lines; the functions below them read what the
suites look for in one channel.
"""

import re
import typing

_LINE = re.compile(r"^([0-9a-f]{4,}):(trace|warn|err|fixme):([\w-]+):(\S+) ?(.*)$")
# A string in a message, its escapes kept, and the "..." of a string cut short.
_STRING = re.compile(r'(L?)"((?:[^"\\]|\\.)*)"(\.\.\.)?')
_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{2}|[0-9a-fA-F]{4}|.)")
_LETTERS = {"n": "\n", "r": "\r", "t": "\t"}


class WineString(typing.NamedTuple):
    """A string of a message, unescaped; cut when Wine wrote only its head."""
    text: str
    cut: bool


class TraceLine(typing.NamedTuple):
    thread: str
    level: str
    channel: str
    function: str
    message: str

    def strings(self):
        """The strings in the message, in order."""
        return strings(self.message)


def unescaped(escaped, *, wide=True):
    """A string as Wine writes it, without its quotes, turned back into its text."""
    # Wide strings as UTF-16 units, narrow ones as bytes; unescaped characters are ASCII.
    units = []
    position = 0
    for escape in _ESCAPE.finditer(escaped):
        units += [ord(c) for c in escaped[position:escape.start()]]
        code = escape.group(1)
        if wide and len(code) == 4:
            units.append(int(code, 16))
        elif not wide and len(code) == 3 and code[0] == "x":
            units.append(int(code[1:], 16))
        else:
            units += [ord(c) for c in _LETTERS.get(code, code)]
        position = escape.end()
    units += [ord(c) for c in escaped[position:]]
    if not wide:
        return bytes(units).decode("utf-8", errors="replace")
    return b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", errors="replace")


def strings(message):
    """[WineString] of the strings in a message, in order."""
    return [WineString(unescaped(m.group(2), wide=m.group(1) == "L"), m.group(3) is not None)
            for m in _STRING.finditer(message)]


def split(stderr):
    """A program's standard error (bytes) split into its own lines (bytes) and Wine's [TraceLine]."""
    own, traced = [], []
    for line in stderr.decode("utf-8", errors="replace").splitlines(keepends=True):
        match = _LINE.match(line.rstrip("\r\n"))
        if match:
            traced.append(TraceLine(*match.groups()))
        else:
            own.append(line)
    return "".join(own).encode("utf-8"), traced


def lines(stderr, channel=None):
    """Wine's lines in a standard error (bytes), only those of `channel` when given."""
    return [line for line in split(stderr)[1] if channel is None or line.channel == channel]


def started_processes(stderr):
    """[(program, command line)] of the processes started, in order, from the process channel."""
    started = []
    for line in lines(stderr, "process"):
        # Wine's own services, which the first program of a new server starts, lack one of the two: "(null)".
        if line.function == "CreateProcessInternalW" and line.message.startswith('app L"'):
            named = line.strings()
            if len(named) == 2:
                started.append((named[0].text, named[1].text))
    return started


def loaded_dlls(stderr):
    """[(thread, Windows path, "native" or "builtin")] of the modules loaded, from the loaddll channel."""
    loaded = []
    for line in lines(stderr, "loaddll"):
        found = re.fullmatch(r'Loaded L".*" at \S+: (\w+)', line.message)
        if found:
            loaded.append((line.thread, line.strings()[0].text, found.group(1)))
    return loaded


# The calls of the file channel that open a file, or look at one, by name.
FILE_CALLS = ("NtCreateFile", "NtOpenFile", "NtQueryAttributesFile", "NtQueryFullAttributesFile")


def opened_names(stderr):
    """[(call, name)] of the names that files were opened or looked at by, in order, from the file
    channel: a full NT name ("\\??\\C:\\x"), or one relative to the folder handle the call gives."""
    opened = []
    for line in lines(stderr, "file"):
        if line.function in FILE_CALLS:
            found = re.search(r'(?:^| )name=(L"(?:[^"\\]|\\.)*")', line.message)
            if found:
                opened.append((line.function, strings(found.group(1))[0].text))
    return opened


class Event(typing.NamedTuple):
    """One ReportEventW: the event's type, its ID and its insert strings."""
    type: int
    id: int
    inserts: list


def events(stderr):
    """[Event] of every event reported, in order. Wine keeps no Event Log: its ReportEventW writes the type
    and the ID to the advapi channel (a fixme) and the inserts to the eventlog channel, one line of an
    insert at a time. An insert that Wine cut short is its head."""
    found = []
    for line in lines(stderr):
        if line.function != "ReportEventW":
            continue
        if line.channel == "advapi":
            report = re.match(r"\([^,]*,0x([0-9a-f]{4}),0x[0-9a-f]{4},0x([0-9a-f]{8}),", line.message)
            if report:
                found.append(Event(int(report.group(1), 16), int(report.group(2), 16), []))
        elif line.channel == "eventlog" and found and line.strings():
            piece = line.strings()[0].text
            inserts = found[-1].inserts
            # A piece that ends a line goes on in the next one.
            if inserts and inserts[-1].endswith("\n"):
                inserts[-1] += piece
            else:
                inserts.append(piece)
    return found


# The channels that events() reads.
EVENT_CHANNELS = "+eventlog,fixme+advapi"
