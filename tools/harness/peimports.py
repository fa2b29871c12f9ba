"""What the PostgreSQL files for Windows load: the DLL imports of PE files, read
with MinGW-w64's objdump, and which of them Windows itself supplies."""

import re
import subprocess
from pathlib import Path

OBJDUMP = "x86_64-w64-mingw32-objdump"

# Libraries that Windows itself provides, lower case. VCRUNTIME140.dll is the
# Visual C++ runtime that Windows carries or installs with its updates; the
# api-ms-win-crt-* names are the Universal C runtime's API sets.
WINDOWS_DLLS = {
    "advapi32.dll", "bcrypt.dll", "crypt32.dll", "gdi32.dll", "iphlpapi.dll", "kernel32.dll", "msvcrt.dll",
    "ntdll.dll", "ole32.dll", "oleaut32.dll", "rpcrt4.dll", "secur32.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "userenv.dll", "vcruntime140.dll", "wldap32.dll", "ws2_32.dll",
}
WINDOWS_DLL_PREFIXES = ("api-ms-win-crt-",)
# The programs whose needs decide a tool set.
PROGRAMS = ("pg_dump.exe", "pg_dumpall.exe", "pg_restore.exe")


def is_windows_dll(name):
    return name.lower() in WINDOWS_DLLS or name.lower().startswith(WINDOWS_DLL_PREFIXES)


def imported_dlls(path):
    """Names of the DLLs a PE file imports, directly or delay-loaded."""
    result = subprocess.run([OBJDUMP, "-p", str(path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{OBJDUMP} -p {Path(path).name} failed: {result.stderr}")
    return re.findall(r"^\s*DLL Name:\s*(\S+)\s*$", result.stdout, re.MULTILINE)


def _objdump(path):
    result = subprocess.run([OBJDUMP, "-p", str(path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{OBJDUMP} -p {Path(path).name} failed: {result.stderr}")
    return result.stdout


def imported_names(path):
    """{DLL name, lower case: the names a PE file imports from it by name}; imports by ordinal alone
    (objdump's "<none>") are left out."""
    imports, current = {}, None
    for line in _objdump(path).splitlines():
        dll = re.match(r"^\s*DLL Name:\s*(\S+)\s*$", line)
        if dll:
            current = imports.setdefault(dll.group(1).lower(), [])
        elif not line.strip():
            current = None
        elif current is not None:
            # "vma  hint  name", under the "vma:  Hint/Ord Member-Name Bound-To" heading.
            member = re.match(r"^\s*[0-9a-f]+\s+\d+\s+(\S+)\s*$", line)
            if member and member.group(1) != "<none>":
                current.append(member.group(1))
    return imports


def exported_names(path):
    """The names a PE file exports."""
    text = _objdump(path)
    table = text.partition("[Ordinal/Name Pointer] Table")[2]
    return re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table.partition("\n\n")[0], re.MULTILINE)


def load_closure(folder, roots=PROGRAMS):
    """(names of the folder's files that the roots load, directly or through one another, the roots
    included; imports that neither the folder nor Windows supplies as "file: dll" texts), lower case."""
    present = {p.name.lower(): p for p in Path(folder).iterdir()}
    reached, missing, pending = set(), [], [r.lower() for r in roots]
    while pending:
        name = pending.pop()
        if name in reached:
            continue
        if name not in present:
            missing.append(f"(root) {name}")
            continue
        reached.add(name)
        for dll in imported_dlls(present[name]):
            if dll.lower() in present:
                pending.append(dll.lower())
            elif not is_windows_dll(dll):
                missing.append(f"{name}: {dll}")
    return reached, sorted(missing)
