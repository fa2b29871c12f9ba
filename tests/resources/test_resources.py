#!/usr/bin/env python3
"""Checks the built pellowin-backup.exe: its Windows resources, read back out of
the file with wrestool, and the shape of the executable itself.

usage: test_resources.py --exe EXE --catalogue CATALOGUE_JSON [--catalogue ...]
                         [--wrestool WRESTOOL] [--objdump OBJDUMP] [unittest options]
"""

import argparse
import functools
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET
import zlib

EXE = None
CATALOGUES = []
WRESTOOL = "wrestool"
OBJDUMP = "x86_64-w64-mingw32-objdump"

US_ENGLISH = 0x0409
UTF16_CODE_PAGE = 0x04B0
RT_ICON, RT_MESSAGETABLE, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 11, 14, 16, 24

# The icon directory in order: resource id, size, bits per pixel.
ICON_IMAGES = [
    (3, 32, 4), (4, 16, 4),
    (5, 48, 8), (6, 32, 8), (7, 16, 8),
    (8, 256, 32), (9, 48, 32), (10, 32, 32), (11, 16, 32),
]

VGA16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def run(*command):
    if shutil.which(command[0]) is None:
        raise AssertionError("%s is needed to read the executable" % command[0])
    return subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout


@functools.lru_cache(maxsize=None)
def release():
    """The releases the executable carries, as the version record names them
    ("16.15, 17.11 and 18.6"), and the newest one's major and minor, which its
    version is."""
    values = []
    for path in CATALOGUES:
        with open(path, encoding="utf-8") as f:
            values.append(json.load(f)["release"])
    for value in values:
        if not re.fullmatch(r"\d+\.\d+", value):
            raise AssertionError("catalogue release %r is not MAJOR.MINOR" % value)
    values.sort(key=lambda v: tuple(int(p) for p in v.split(".")))
    named = values[0] if len(values) == 1 else ", ".join(values[:-1]) + " and " + values[-1]
    major, minor = (int(p) for p in values[-1].split("."))
    return named, major, minor


@functools.lru_cache(maxsize=None)
def resource_list():
    """(type, name, language) of every resource; numbers as ints."""
    found = []
    for line in run(WRESTOOL, "-l", EXE).decode().splitlines():
        match = re.match(r"--type=(\S+) --name=(\S+) --language=(\S+)", line)
        if not match:
            raise AssertionError("unexpected wrestool line: %r" % line)
        found.append(tuple(int(v) if v.isdigit() else v for v in match.groups()))
    return found


@functools.lru_cache(maxsize=None)
def raw(kind, name, language=US_ENGLISH):
    return run(WRESTOOL, "-x", "--raw", "--type=%d" % kind, "--name=%d" % name,
               "--language=%d" % language, EXE)


class ResourceListTest(unittest.TestCase):
    def test_exactly_version_manifest_messages_group_and_nine_images_in_us_english(self):
        expected = [(RT_VERSION, 1, US_ENGLISH), (RT_MANIFEST, 1, US_ENGLISH),
                    (RT_MESSAGETABLE, 1, US_ENGLISH), (RT_GROUP_ICON, 2, US_ENGLISH)]
        expected += [(RT_ICON, image_id, US_ENGLISH) for image_id, _, _ in ICON_IMAGES]
        self.assertEqual(sorted(resource_list(), key=repr), sorted(expected, key=repr))


# --- Message table (the Event Log's texts) -------------------------------------

# Every event the program reports, with its text; %n are the inserts.
EVENT_TEXTS = {
    1000: ("The backup of database %1 on %2 into %3 succeeded: %5 (%6 bytes; pg_dump took %7; SHA-256 %8). "
           "The run log is %4.%0"),
    1001: ("The backup of database %1 on %2 into %3 failed: %5\nNo archive was made by this run; the older "
           "archives are kept. The run log %4 has every line of the run.%0"),
    1002: ("The backup of database %1 on %2 into %3 could not delete the old archive %5 (%6). It stays "
           "until a later run deletes it, or delete it yourself. The run log is %4.%0"),
    1003: ("The backup of database %1 on %2 into %3 could not write its run log %4 (%5). The backup goes "
           "on; its lines are on standard output only.%0"),
    1004: "The command line was refused: %1%0",
    1005: ("An earlier backup into %3 did not finish: the run of process %5 started at %6 ended without "
           "its last line (it was stopped, its computer went down, or its disk was full). Its %8. Its last "
           "line: %7. Found by the backup of database %1 on %2; the run log is %4.%0"),
    1006: ("The backup of database %1 on %2 into %3 succeeded, but its globals file (the roles and "
           "tablespaces) was not written: %5\nThe archive is published. Without the globals file a restore "
           "onto a new server lacks the roles; the next good run writes one. The run log %4 has every line "
           "of the run.%0"),
}


def message_table(data):
    """{id: text} of a MESSAGE_RESOURCE_DATA block; every entry must be UTF-16."""
    (blocks,) = struct.unpack_from("<I", data, 0)
    texts = {}
    for index in range(blocks):
        low, high, offset = struct.unpack_from("<III", data, 4 + 12 * index)
        for message_id in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", data, offset)
            if flags != 1:
                raise AssertionError("message %d is not UTF-16 (flags %d)" % (message_id, flags))
            texts[message_id] = data[offset + 4:offset + length].decode("utf-16-le").rstrip("\0")
            offset += length
    return texts


class MessageTableTest(unittest.TestCase):
    def test_exactly_these_events_and_their_texts(self):
        texts = message_table(raw(RT_MESSAGETABLE, 1))
        # windmc ends each text with a line feed, which %0 keeps out of the formatted text.
        self.assertEqual({k: v.rstrip("\r\n") for k, v in texts.items()}, EVENT_TEXTS)


# --- Version record ----------------------------------------------------------

class Block:
    """One node of a VS_VERSIONINFO tree: key, wType, value bytes, children."""

    def __init__(self, key, kind, value, children, length):
        self.key, self.kind, self.value, self.children, self.length = (
            key, kind, value, children, length)

    def text(self):
        """The value of a text node, without its terminating NUL."""
        text = self.value.decode("utf-16-le")
        if not text.endswith("\0"):
            raise AssertionError("string %r is not NUL-terminated" % self.key)
        return text[:-1]


def align4(n):
    return (n + 3) & ~3


def parse_block(data, offset):
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    if length < 6 or end > len(data):
        raise AssertionError("bad block length %d at offset %d" % (length, offset))
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise AssertionError("unterminated key at offset %d" % offset)
    key = data[pos:key_end].decode("utf-16-le")
    pos = align4(key_end + 2)
    # Text values count UTF-16 units, binary ones bytes.
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[pos:pos + value_size]
    if pos + value_size > end:
        raise AssertionError("value of %r runs past its block" % key)
    pos = align4(pos + value_size)
    children = []
    while pos < end:
        child = parse_block(data, pos)
        children.append(child)
        pos = align4(pos + child.length)
    return Block(key, kind, value, children, length)


class VersionRecordTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = raw(RT_VERSION, 1)
        cls.root = parse_block(cls.data, 0)
        cls.release, major, minor = release()
        cls.version = "%d.%d" % (major, minor)
        cls.version_ms, cls.version_ls = (major << 16) | minor, 0

    def child(self, block, key):
        matches = [c for c in block.children if c.key == key]
        self.assertEqual(len(matches), 1, "exactly one %r block under %r" % (key, block.key))
        return matches[0]

    def test_root_block(self):
        self.assertEqual(self.root.key, "VS_VERSION_INFO")
        self.assertEqual(self.root.kind, 0)
        self.assertEqual(align4(self.root.length), align4(len(self.data)))
        self.assertEqual(sorted(c.key for c in self.root.children),
                         ["StringFileInfo", "VarFileInfo"])

    def test_fixed_file_info(self):
        self.assertEqual(len(self.root.value), 52)
        fields = struct.unpack("<13I", self.root.value)
        names = ["signature", "struc_version", "file_ms", "file_ls", "product_ms",
                 "product_ls", "flags_mask", "flags", "os", "type", "subtype",
                 "date_ms", "date_ls"]
        expected = [0xFEEF04BD, 0x00010000, self.version_ms, self.version_ls,
                    self.version_ms, self.version_ls, 0x3F, 0, 0x00040004, 1, 0, 0, 0]
        self.assertEqual(dict(zip(names, fields)), dict(zip(names, expected)))

    def test_string_table_holds_exactly_the_four_strings(self):
        string_info = self.child(self.root, "StringFileInfo")
        self.assertEqual(len(string_info.children), 1, "one string table")
        table = string_info.children[0]
        self.assertEqual(table.key.upper(), "040904B0")
        keys = [s.key for s in table.children]
        self.assertEqual(len(keys), len(set(keys)), "no key twice: %r" % keys)
        for entry in table.children:
            self.assertEqual(entry.kind, 1, "%r is text" % entry.key)
            self.assertEqual(entry.children, [])
        self.assertEqual({s.key: s.text() for s in table.children}, {
            "FileDescription":
                "Pellowin Backup for 64 bit systems. Uses postgres %s binaries." % self.release,
            "ProductName": "Pellowin Backup",
            "ProductVersion": "%s.0.0" % self.version,
            "LegalCopyright": "Pellowin Backup contributors",
        })

    def test_translation(self):
        var_info = self.child(self.root, "VarFileInfo")
        self.assertEqual([c.key for c in var_info.children], ["Translation"])
        translation = var_info.children[0]
        self.assertEqual(translation.kind, 0)
        self.assertEqual(translation.value, struct.pack("<HH", US_ENGLISH, UTF16_CODE_PAGE))


# --- Manifest ----------------------------------------------------------------

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


def shape(element):
    """(tag, attributes, text, children) of an element tree, blanks dropped."""
    return (element.tag, dict(element.attrib), (element.text or "").strip(),
            [shape(child) for child in element])


class ManifestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = raw(RT_MANIFEST, 1)
        cls.root = ET.fromstring(cls.data)

    def test_utf8_with_declaration(self):
        self.assertTrue(self.data.startswith(b"<?xml "), "XML declaration first, no BOM")
        declaration = self.data[:self.data.index(b"?>")].decode("ascii")
        self.assertRegex(declaration, r'encoding="UTF-8"')
        self.data.decode("utf-8")

    def test_exactly_description_and_as_invoker(self):
        self.assertEqual(shape(self.root), (
            ASM_V1 + "assembly", {"manifestVersion": "1.0"}, "", [
                (ASM_V1 + "description", {}, "Pellowin Backup", []),
                (ASM_V3 + "trustInfo", {}, "", [
                    (ASM_V3 + "security", {}, "", [
                        (ASM_V3 + "requestedPrivileges", {}, "", [
                            (ASM_V3 + "requestedExecutionLevel",
                             {"level": "asInvoker", "uiAccess": "false"}, "", []),
                        ]),
                    ]),
                ]),
            ]))

    def test_no_compatibility_dpi_awareness_or_dependencies(self):
        forbidden = {"assemblyIdentity", "compatibility", "supportedOS", "application",
                     "windowsSettings", "dpiAware", "dpiAwareness", "dependency",
                     "dependentAssembly", "file"}
        names = {element.tag.rsplit("}", 1)[-1] for element in self.root.iter()}
        self.assertEqual(names & forbidden, set())


# --- Icon --------------------------------------------------------------------

def bits(row, count):
    return [(row[i >> 3] >> (7 - (i & 7))) & 1 for i in range(count)]


def decode_dib(data, size, bpp):
    """(palette, pixels, mask) of an icon DIB, rows top to bottom; pixels are
    palette indices, or (b, g, r, a) at 32 bits; mask bits 1 = transparent."""
    colours = 1 << bpp if bpp <= 8 else 0
    stride = (size * bpp + 31) // 32 * 4
    mask_stride = (size + 31) // 32 * 4
    offset = 40 + 4 * colours
    palette = [tuple(data[40 + 4 * k + c] for c in (2, 1, 0)) for k in range(colours)]
    if len(data) != offset + size * (stride + mask_stride):
        raise AssertionError("image of %d bytes, expected %d"
                             % (len(data), offset + size * (stride + mask_stride)))
    pixels, mask = [], []
    for row in range(size):
        base = offset + (size - 1 - row) * stride  # bottom-up
        line = data[base:base + stride]
        if bpp == 4:
            pixels.append([(line[i >> 1] >> (0 if i & 1 else 4)) & 15 for i in range(size)])
        elif bpp == 8:
            pixels.append(list(line[:size]))
        else:
            pixels.append([tuple(line[4 * i:4 * i + 4]) for i in range(size)])
        mask_base = offset + size * stride + (size - 1 - row) * mask_stride
        mask.append(bits(data[mask_base:mask_base + mask_stride], size))
    return palette, pixels, mask


def png_chunks(data):
    pos, chunks = len(PNG_SIGNATURE), []
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
        if crc != zlib.crc32(kind + body):
            raise AssertionError("bad CRC in PNG chunk %r" % kind)
        chunks.append((kind, body))
        pos += 12 + length
    return chunks


def png_alpha(raw_rows, width, height):
    """Alpha values of 8-bit RGBA scanlines after undoing the row filters."""
    bpp, stride = 4, width * 4
    previous = bytearray(stride)
    alphas = []
    for row in range(height):
        kind = raw_rows[row * (stride + 1)]
        line = bytearray(raw_rows[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                raise AssertionError("PNG row %d has filter %d" % (row, kind))
        alphas += line[3::4]
        previous = line
    return alphas


class IconTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.group = raw(RT_GROUP_ICON, 2)
        cls.images = {image_id: raw(RT_ICON, image_id) for image_id, _, _ in ICON_IMAGES}

    def test_group_directory(self):
        reserved, kind, count = struct.unpack_from("<HHH", self.group)
        self.assertEqual((reserved, kind, count), (0, 1, len(ICON_IMAGES)))
        self.assertEqual(len(self.group), 6 + 14 * count)
        entries = [struct.unpack_from("<BBBBHHIH", self.group, 6 + 14 * k) for k in range(count)]
        expected = [(size % 256, size % 256, 16 if bpp == 4 else 0, 0, 1, bpp,
                     len(self.images[image_id]), image_id)
                    for image_id, size, bpp in ICON_IMAGES]
        self.assertEqual(entries, expected)

    def test_bitmap_images(self):
        for image_id, size, bpp in ICON_IMAGES:
            if size == 256:
                continue
            with self.subTest(image=image_id, size=size, bpp=bpp):
                data = self.images[image_id]
                header = struct.unpack_from("<IiiHHI", data)
                self.assertEqual(header, (40, size, 2 * size, 1, bpp, 0))
                palette, pixels, mask = decode_dib(data, size, bpp)
                flat_mask = [bit for row in mask for bit in row]
                opaque = flat_mask.count(0) / len(flat_mask)
                self.assertTrue(0.3 < opaque < 0.95, "a shape, not a square or nothing")
                if bpp == 4:
                    self.assertEqual(palette, VGA16)
                for row_pixels, row_mask in zip(pixels, mask):
                    for pixel, transparent in zip(row_pixels, row_mask):
                        if bpp <= 8:
                            # Black under the mask leaves the screen untouched.
                            if transparent:
                                self.assertEqual(palette[pixel], (0, 0, 0))
                        elif pixel[3] == 0:
                            self.assertEqual(transparent, 1, "clear pixel under the mask")
                        elif pixel[3] == 255:
                            self.assertEqual(transparent, 0, "solid pixel outside the mask")
                if bpp == 32:
                    alphas = {pixel[3] for row in pixels for pixel in row}
                    self.assertTrue(any(0 < a < 255 for a in alphas), "anti-aliased edges")

    def test_256_image_is_rgba_png(self):
        data = self.images[8]
        self.assertTrue(data.startswith(PNG_SIGNATURE))
        chunks = png_chunks(data)
        self.assertEqual(chunks[0][0], b"IHDR")
        self.assertEqual(struct.unpack(">IIBBBBB", chunks[0][1]), (256, 256, 8, 6, 0, 0, 0))
        self.assertEqual(chunks[-1], (b"IEND", b""))
        pixels = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
        self.assertEqual(len(pixels), 256 * (1 + 256 * 4))
        alphas = png_alpha(pixels, 256, 256)
        self.assertIn(0, alphas)
        self.assertIn(255, alphas)
        self.assertTrue(0.3 < alphas.count(255) / len(alphas) < 0.95)


# --- The executable ----------------------------------------------------------

# Windows' own DLLs; the program must need nothing that Windows lacks.
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll", "user32.dll",
    "ws2_32.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "shlwapi.dll",
    "userenv.dll", "bcrypt.dll", "crypt32.dll", "secur32.dll", "gdi32.dll",
    "version.dll", "rpcrt4.dll", "iphlpapi.dll", "psapi.dll", "dbghelp.dll", "ucrtbase.dll",
}


# The known DLLs of Windows 10 and 11 (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs), which
# Windows maps from System32 whatever the search order; ntdll.dll is in every process before the program's
# imports are looked up.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll", "ntdll.dll",
}


def section_names():
    return re.findall(r"^\s*\d+ (\S+)", run(OBJDUMP, "-h", EXE).decode(), re.M)


class ExecutableTest(unittest.TestCase):
    def test_pe32_plus_x86_64_console_program(self):
        with open(EXE, "rb") as f:
            data = f.read(4096)
        self.assertEqual(data[:2], b"MZ")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        self.assertEqual(data[pe:pe + 4], b"PE\0\0")
        (machine,) = struct.unpack_from("<H", data, pe + 4)
        optional = pe + 24
        (magic,) = struct.unpack_from("<H", data, optional)
        (subsystem,) = struct.unpack_from("<H", data, optional + 68)
        self.assertEqual(machine, 0x8664, "x86-64")
        self.assertEqual(magic, 0x20B, "PE32+")
        self.assertEqual(subsystem, 3, "console subsystem")

    def test_shipped_stripped_without_time_stamp(self):
        # The shipped file: no time stamp (reproducible), no debug sections or
        # symbols (they went to the .debug file beside it).
        with open(EXE, "rb") as f:
            data = f.read(4096)
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        # The symbol table's pointer stays: the string table behind it holds
        # the long section name .gnu_debuglink. Its symbols are gone.
        time_stamp, _, symbol_count = struct.unpack_from("<III", data, pe + 8)
        self.assertEqual(time_stamp, 0, "PE header time stamp")
        self.assertEqual(symbol_count, 0, "COFF symbols")
        sections = section_names()
        self.assertEqual([name for name in sections if name.startswith(".debug")], [])
        self.assertIn(".gnu_debuglink", sections)

    def test_debug_link_names_the_debug_file_beside_it(self):
        contents = run(OBJDUMP, "-s", "-j", ".gnu_debuglink", EXE).decode()
        link = bytes.fromhex("".join(
            "".join(line.split()[1:5]) for line in contents.splitlines() if re.match(r" [0-9a-f]+ ", line)))
        name, _, rest = link.partition(b"\0")
        self.assertEqual(name.decode(), os.path.basename(EXE) + ".debug")
        (crc,) = struct.unpack_from("<I", link, (len(name) + 4) & ~3)
        debug_file = os.path.join(os.path.dirname(EXE), name.decode())
        with open(debug_file, "rb") as f:
            self.assertEqual(crc, zlib.crc32(f.read()), "the debug file is the one the link was made for")
        debug_sections = re.findall(r"^\s*\d+ (\.debug_\w+)", run(OBJDUMP, "-h", debug_file).decode(), re.M)
        self.assertIn(".debug_info", debug_sections)
        self.assertIn(".debug_line", debug_sections)

    def test_imports_only_known_dlls(self):
        # Windows looks for any other imported DLL in the executable's folder first, where a planted copy
        # would run inside the tool before main; the program loads such DLLs itself, from System32.
        dlls = re.findall(r"DLL Name: (\S+)", run(OBJDUMP, "-p", EXE).decode())
        self.assertIn("kernel32.dll", [d.lower() for d in dlls])
        for dll in dlls:
            self.assertNotRegex(dll.lower(), r"libstdc|libgcc|libwinpthread")
            self.assertIn(dll.lower(), SYSTEM_DLLS, "%s is not a Windows system DLL" % dll)
            self.assertIn(dll.lower(), KNOWN_DLLS, "%s is not one of Windows' known DLLs" % dll)


def main():
    global EXE, CATALOGUES, WRESTOOL, OBJDUMP
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--catalogue", required=True, action="append")
    parser.add_argument("--wrestool", default=WRESTOOL)
    parser.add_argument("--objdump", default=OBJDUMP)
    args, rest = parser.parse_known_args()
    EXE, CATALOGUES, WRESTOOL, OBJDUMP = args.exe, args.catalogue, args.wrestool, args.objdump
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
