#!/usr/bin/env python3
"""Turns a payload folder into an asset table that the program compiles in.

  gen_assets.py --catalogue CATALOGUE.json --payload-dir DIR [...] --compressor LIB --out-dir OUT
                [--level N]
  gen_assets.py --catalogue CATALOGUE.json --payload-dir DIR [...] --list

--catalogue and --payload-dir come in pairs, one per tool set, in the same
order; one table holds all the sets. For every distinct content among the
catalogue files present it writes OUT/<loader>.gz (the loader of the first
file with that content), the stored form: one gzip member with a fixed header
(no name, no time, OS 0xff) around a raw deflate stream that libdeflate's
compressor makes at level N (0-12, default 12; 12 is its slowest and
smallest, some 4 % below zlib's best on the client programs). LIB is that
compressor, a shared library for this machine built from the same pinned
libdeflate source as the program's inflater (cmake/libdeflate.cmake); its
output depends only on the source, the level and the input, so the same
payload always gives the same bytes. A file that several sets carry byte for
byte is stored once and has a loader under each of its names. Next to them it writes
  assets.S       the stored forms, pulled in with .incbin into read-only data;
  assets.cpp     the spans over them, the loaders and their Bytes companions,
                 the two tables _bindata and _bintree, and _bindataSize (the
                 decompressed sizes, known without inflating);
  asset_table.h  declarations of the spans and loaders, for tests.

A catalogue file marked "optional" is embedded only when DIR holds it, and the
optional files go together: DIR holds all of them or none. An optional file
must carry its "size" in bytes; any file with a "size" must have exactly that
length. Any other catalogue file missing from DIR, or a file in DIR that the
catalogue does not name, is an error. --list checks all that and prints the
payload files it would read, one path a line, for the build system to depend on.

A file with a "sha256" must have exactly that digest: the real catalogues pin
every fetched file, which is what makes one stored form for equal digests sound.

A catalogue's "installFolder" is the asset folder of its files ("backup_x86"
when absent; "backup_x86/16" puts them one level below). Catalogue entries may
also carry "folder" (their own asset folder) and "damage": "crc" (the stored
form gets a wrong CRC-32, so that tests can watch a loader fail). The real
catalogues use neither.
"""

import argparse
import concurrent.futures
import ctypes
import hashlib
import json
import os
import re
import struct
import sys
import zlib

DEFAULT_FOLDER = "backup_x86"
MODE = 0o666
# ID1 ID2 CM FLG MTIME(4) XFL OS: deflate, no optional fields, no time, OS unknown.
GZIP_HEADER = bytes([0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xFF])
DAMAGES = ("crc",)


class CatalogueError(Exception):
    pass


FOLDER_PATTERN = r"[A-Za-z_][A-Za-z0-9_]*(/[A-Za-z0-9_]+)*"


def loader_name(folder, file_name):
    """folder ("/" as "_") + the file name cut at "-" and ".", each piece capitalised."""
    pieces = re.split(r"[-.]", file_name)
    name = folder.replace("/", "_") + "".join(p[:1].upper() + p[1:] for p in pieces)
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        raise CatalogueError(f"{file_name!r} gives no usable function name ({name!r})")
    return name


class Deflater:
    """libdeflate's raw deflate compressor, from its shared library."""

    LEVELS = range(0, 13)

    def __init__(self, library_path):
        lib = ctypes.CDLL(os.path.abspath(library_path))
        lib.libdeflate_alloc_compressor.restype = ctypes.c_void_p
        lib.libdeflate_alloc_compressor.argtypes = [ctypes.c_int]
        lib.libdeflate_deflate_compress_bound.restype = ctypes.c_size_t
        lib.libdeflate_deflate_compress_bound.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        lib.libdeflate_deflate_compress.restype = ctypes.c_size_t
        lib.libdeflate_deflate_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                    ctypes.c_void_p, ctypes.c_size_t]
        lib.libdeflate_free_compressor.restype = None
        lib.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]
        self.lib = lib

    def deflate(self, content, level):
        # A compressor per call: it holds its state, and calls run on several
        # threads (ctypes lets go of the interpreter lock while libdeflate works).
        compressor = self.lib.libdeflate_alloc_compressor(level)
        if not compressor:
            raise MemoryError(f"libdeflate gives no compressor at level {level}")
        try:
            bound = self.lib.libdeflate_deflate_compress_bound(compressor, len(content))
            out = ctypes.create_string_buffer(bound)
            size = self.lib.libdeflate_deflate_compress(compressor, content, len(content), out, bound)
        finally:
            self.lib.libdeflate_free_compressor(compressor)
        # The bound always suffices; 0 would mean it did not.
        if size == 0:
            raise RuntimeError("libdeflate's output did not fit its own bound")
        return out.raw[:size]


def stored_form(deflater, content, level):
    deflated = deflater.deflate(content, level)
    trailer = struct.pack("<II", zlib.crc32(content) & 0xFFFFFFFF, len(content) & 0xFFFFFFFF)
    return GZIP_HEADER + deflated + trailer


def damage(form, kind):
    if kind == "crc":
        crc = struct.unpack_from("<I", form, len(form) - 8)[0]
        return form[:-8] + struct.pack("<I", crc ^ 0xFFFFFFFF) + form[-4:]
    raise CatalogueError(f"unknown damage {kind!r}")


class Entry:
    def __init__(self, folder, file_name, mod_time, size, damage_kind, path):
        self.folder = folder
        self.file_name = file_name
        self.asset_name = folder + "/" + file_name
        self.loader = loader_name(folder, file_name)
        self.mod_time = mod_time
        self.size = size
        self.damage = damage_kind
        self.path = path
        self.sha256 = None
        # The loader whose stored form this entry shares (its own when first).
        self.blob = self.loader


def is_whole_number(value):
    return isinstance(value, int) and not isinstance(value, bool)


def read_catalogue(catalogue_path, payload_dir, unpinned=frozenset()):
    """The entries to embed, in catalogue order; raises CatalogueError."""
    try:
        with open(catalogue_path, encoding="utf-8") as f:
            catalogue = json.load(f)
    except (OSError, ValueError) as e:
        raise CatalogueError(f"cannot read the catalogue: {e}")
    try:
        present = set(os.listdir(payload_dir))
    except OSError as e:
        raise CatalogueError(f"cannot list the payload folder: {e}")

    default_folder = catalogue.get("installFolder", DEFAULT_FOLDER)
    if not isinstance(default_folder, str) or not re.fullmatch(FOLDER_PATTERN, default_folder):
        raise CatalogueError(f"bad installFolder {default_folder!r}")
    entries, missing, seen, loaders = [], [], set(), {}
    optional_present, optional_absent = [], []
    for item in catalogue.get("files", []):
        file_name = item.get("name")
        mod_time = item.get("modTime")
        size = item.get("size")
        optional = item.get("optional", False)
        folder = item.get("folder", default_folder)
        kind = item.get("damage")
        pinned = item.get("sha256")
        if not isinstance(file_name, str) or not file_name or "/" in file_name or "\\" in file_name:
            raise CatalogueError(f"bad file name {file_name!r}")
        if not is_whole_number(mod_time):
            raise CatalogueError(f"{file_name}: modTime must be whole seconds")
        if size is not None and (not is_whole_number(size) or size < 0):
            raise CatalogueError(f"{file_name}: size must be a whole number of bytes")
        # Optional files are not fetched and pinned like the others: their
        # size is the one check that a supplied file is the one meant.
        if optional and size is None:
            raise CatalogueError(f"{file_name} is optional but has no size")
        if not isinstance(folder, str) or not re.fullmatch(FOLDER_PATTERN, folder):
            raise CatalogueError(f"{file_name}: bad folder {folder!r}")
        if pinned is not None and not (isinstance(pinned, str) and re.fullmatch(r"[0-9a-f]{64}", pinned)):
            raise CatalogueError(f"{file_name}: sha256 must be 64 lower-case hexadecimal digits")
        if kind is not None and kind not in DAMAGES:
            raise CatalogueError(f"{file_name}: unknown damage {kind!r}")
        # All folders are read from the one payload folder, so file names must differ.
        if file_name in seen:
            raise CatalogueError(f"{file_name} is named twice")
        seen.add(file_name)
        if optional:
            (optional_present if file_name in present else optional_absent).append(file_name)
        if file_name not in present:
            if not optional:
                missing.append(file_name)
            continue
        entry = Entry(folder, file_name, mod_time, size, kind, os.path.join(payload_dir, file_name))
        entry.sha256 = None if file_name in unpinned else pinned
        if entry.loader in loaders:
            raise CatalogueError(f"{file_name} and {loaders[entry.loader]} both give {entry.loader}")
        loaders[entry.loader] = file_name
        entries.append(entry)

    unknown = sorted(present - seen)
    problems = []
    if missing:
        problems.append("missing from the payload folder: " + ", ".join(missing))
    if unknown:
        problems.append("in the payload folder but not in the catalogue: " + ", ".join(unknown))
    # The optional files belong together (one library set and the runtimes it
    # loads); a build carries all of them or none.
    if optional_present and optional_absent:
        problems.append("the optional files go together, supply all or none of them: "
                        "the payload folder has " + ", ".join(optional_present) +
                        " but lacks " + ", ".join(optional_absent))
    if problems:
        raise CatalogueError("; ".join(problems))
    wrong_sizes = []
    for entry in entries:
        if not os.path.isfile(entry.path):
            raise CatalogueError(f"{entry.file_name} is not a plain file")
        if entry.size is not None:
            actual = os.path.getsize(entry.path)
            if actual != entry.size:
                wrong_sizes.append(f"{entry.file_name} has {actual} bytes, the catalogue says {entry.size}")
        if entry.sha256 is not None:
            actual = sha256_of_file(entry.path)
            if actual != entry.sha256:
                wrong_sizes.append(f"{entry.file_name} has sha256 {actual}, the catalogue pins {entry.sha256}")
    if wrong_sizes:
        raise CatalogueError("not the files the catalogue names: " + "; ".join(wrong_sizes))
    return entries


def sha256_of_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def read_catalogues(pairs, unpinned=frozenset()):
    """The entries of every (catalogue, payload folder) pair, in order, each
    asset name and loader once; raises CatalogueError naming the catalogue."""
    entries, names = [], {}
    for catalogue_path, payload_dir in pairs:
        try:
            found = read_catalogue(catalogue_path, payload_dir, unpinned)
        except CatalogueError as e:
            raise CatalogueError(f"{catalogue_path}: {e}") from None
        for entry in found:
            if entry.asset_name in names or entry.loader in names.values():
                raise CatalogueError(f"{catalogue_path}: {entry.asset_name} is also in another catalogue")
            names[entry.asset_name] = entry.loader
        entries += found
    return entries


def write_file(path, data):
    # Every output is rewritten on every run, changed or not: the assembler's
    # .incbin inputs appear in no dependency file, so a fresh assets.S is what
    # makes the build reassemble after a payload change.
    with open(path, "wb") as f:
        f.write(data)


def quoted(text):
    # A string literal for C++ and for the GNU assembler, which escape alike.
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def symbol(entry, which):
    return f"pellowin_asset_{entry.blob}_{which}"


def assembler_source(entries):
    # .incbin names the blobs without a folder, so the source is the same
    # wherever it is generated; the build passes the folder to the assembler (-I).
    lines = [
        "// Generated by gen_assets.py: the stored forms, in read-only data. x86-64 PE",
        "// and ELF both give C names to the linker as they are, without a prefix.",
        "#if defined(_WIN32)",
        '    .section .rdata,"dr"',
        "#elif defined(__ELF__)",
        "    .section .rodata",
        "#else",
        "#error unknown object format",
        "#endif",
    ]
    for entry in entries:
        if entry.blob != entry.loader:
            continue
        start, end = symbol(entry, "start"), symbol(entry, "end")
        lines += [
            "",
            "    .balign 16",
            f"    .globl {start}",
            f"    .globl {end}",
            f"{start}:",
            "    .incbin " + quoted(entry.loader + ".gz"),
            f"{end}:",
        ]
    lines += [
        "",
        "#if defined(__ELF__)",
        '    .section .note.GNU-stack,"",@progbits',
        "#endif",
        "",
    ]
    return "\n".join(lines)


def table_header(entries):
    lines = [
        "// Generated by gen_assets.py: the stored forms and loaders of this table.",
        "#pragma once",
        "",
        "#include <span>",
        "#include <string>",
        "",
        '#include "core/assets.h"',
        "",
        "namespace pellowin::assets {",
        "",
    ]
    for entry in entries:
        lines.append(f"extern const std::span<const unsigned char> _{entry.loader};")
    lines.append("")
    for entry in entries:
        lines.append(f"Expected<std::string> {entry.loader}Bytes();")
        lines.append(f"Expected<asset> {entry.loader}();")
    lines += ["", "}  // namespace pellowin::assets", ""]
    return "\n".join(lines)


def tree_source(entries):
    # Folders as nested dicts, files as their entries, in catalogue order.
    root = {}
    for entry in entries:
        node = root
        for part in entry.folder.split("/"):
            node = node.setdefault(part, {})
        node[entry.file_name] = entry

    def emit(node, depth):
        indent = "    " * depth
        out = []
        for name, child in node.items():
            if isinstance(child, Entry):
                out.append(f"{indent}{{{quoted(name)}, {{{child.loader}, {{}}}}}},")
            else:
                out.append(f"{indent}{{{quoted(name)}, {{nullptr, {{")
                out += emit(child, depth + 1)
                out.append(f"{indent}}}}}}},")
        return out

    return ["const bintree _bintree{nullptr, {"] + emit(root, 1) + ["}};"]


def table_source(entries, sizes):
    lines = [
        "// Generated by gen_assets.py: spans over the stored forms, the loaders and",
        "// the two lookup tables.",
        '#include "asset_table.h"',
        "",
        "#include <chrono>",
        "#include <cstdint>",
        "#include <unordered_map>",
        "#include <utility>",
        "",
        'extern "C" {',
    ]
    for entry in entries:
        if entry.blob != entry.loader:
            continue
        lines.append(f"extern const unsigned char {symbol(entry, 'start')}[];")
        lines.append(f"extern const unsigned char {symbol(entry, 'end')}[];")
    lines += ["}", "", "namespace pellowin::assets {", ""]
    for entry in entries:
        lines.append(f"const std::span<const unsigned char> _{entry.loader}(")
        lines.append(f"    {symbol(entry, 'start')}, {symbol(entry, 'end')});")
    for entry, size in zip(entries, sizes):
        name = quoted(entry.asset_name)
        lines += [
            "",
            f"Expected<std::string> {entry.loader}Bytes() {{",
            f"    return bindataRead(_{entry.loader}, {name});",
            "}",
            "",
            f"Expected<asset> {entry.loader}() {{",
            f"    Expected<std::string> bytes = {entry.loader}Bytes();",
            "    if (!bytes.ok()) return bytes.error();",
            f"    bindataFileInfo info{{{name}, {size}, 0{MODE:o},",
            f"                         std::chrono::sys_seconds(std::chrono::seconds({entry.mod_time}))}};",
            "    return asset{std::move(bytes).value(), std::move(info)};",
            "}",
        ]
    lines += ["", "const std::unordered_map<std::string, loader> _bindata{"]
    for entry in entries:
        lines.append(f"    {{{quoted(entry.asset_name)}, {entry.loader}}},")
    lines += ["};", "", "const std::unordered_map<std::string, std::int64_t> _bindataSize{"]
    for entry, size in zip(entries, sizes):
        lines.append(f"    {{{quoted(entry.asset_name)}, {size}}},")
    lines += ["};", ""]
    lines += tree_source(entries)
    lines += ["", "}  // namespace pellowin::assets", ""]
    return "\n".join(lines)


def generate(entries, out_dir, deflater, level):
    os.makedirs(out_dir, exist_ok=True)
    sizes = []
    # Content (and damage) -> the loader that stores it first.
    stored = {}
    firsts = []
    for entry in entries:
        with open(entry.path, "rb") as f:
            content = f.read()
        key = (hashlib.sha256(content).digest(), entry.damage)
        sizes.append(len(content))
        if key in stored:
            entry.blob = stored[key]
            continue
        stored[key] = entry.loader
        firsts.append((entry, content))

    def make(item):
        entry, content = item
        form = stored_form(deflater, content, level)
        if entry.damage:
            form = damage(form, entry.damage)
        write_file(os.path.join(out_dir, entry.loader + ".gz"), form)

    # Each stored form depends on its own content alone, so the order in which
    # the workers finish changes no byte. The largest first keeps them busy.
    firsts.sort(key=lambda item: len(item[1]), reverse=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for _ in pool.map(make, firsts):
            pass
    write_file(os.path.join(out_dir, "assets.S"), assembler_source(entries).encode())
    write_file(os.path.join(out_dir, "asset_table.h"), table_header(entries).encode())
    write_file(os.path.join(out_dir, "assets.cpp"), table_source(entries, sizes).encode())


def main(argv):
    parser = argparse.ArgumentParser(description="Generate an asset table from a payload folder.")
    parser.add_argument("--catalogue", required=True, action="append")
    parser.add_argument("--payload-dir", required=True, action="append")
    parser.add_argument("--out-dir")
    parser.add_argument("--compressor", metavar="LIB", help="libdeflate's compressor, a shared library")
    parser.add_argument("--level", type=int, default=12, choices=Deflater.LEVELS, metavar="0-12",
                        help="libdeflate's compression level")
    parser.add_argument("--list", action="store_true", help="check and print the payload files")
    parser.add_argument("--unpinned", action="append", default=[], metavar="NAME",
                        help="a file whose sha256 is not checked (a test's stand-in)")
    args = parser.parse_args(argv)
    if not args.list and not (args.out_dir and args.compressor):
        parser.error("--out-dir and --compressor are required unless --list is given")

    if len(args.catalogue) != len(args.payload_dir):
        parser.error("give one --payload-dir for each --catalogue")
    try:
        entries = read_catalogues(zip(args.catalogue, args.payload_dir), set(args.unpinned))
    except CatalogueError as e:
        print(f"gen_assets: {e}", file=sys.stderr)
        return 1
    if args.list:
        for entry in entries:
            print(os.path.abspath(entry.path))
        return 0
    try:
        generate(entries, args.out_dir, Deflater(args.compressor), args.level)
    except OSError as e:
        print(f"gen_assets: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
