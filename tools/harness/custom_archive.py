"""Reading pg_dump's custom-format archives (version 1.15, pg_dump 16) far enough for the tests that damage
one on purpose and for the benchmark that inflates its data the way pg_restore does:

    entries, data_start = read_toc(data)   # [TocEntry], where the data blocks begin
    for dump_id, chunks in data_blocks(data, data_start): ...
"""

import collections

TocEntry = collections.namedtuple("TocEntry", "dump_id description offset_position")
# The data offset stored with each entry: one byte of state, then the offset.
OFFSET_FIELD_BYTES = 9


class _Reader:
    def __init__(self, data, position, int_size):
        self.data, self.position, self.int_size = data, position, int_size

    def int(self):
        sign = self.data[self.position]
        value = int.from_bytes(self.data[self.position + 1:self.position + 1 + self.int_size], "little")
        self.position += 1 + self.int_size
        return -value if sign else value

    def text(self):
        length = self.int()
        if length < 0:
            return None
        text = self.data[self.position:self.position + length]
        self.position += length
        return text


def read_toc(data):
    """The table of contents of the archive `data` (bytes): its entries and the position after it."""
    if data[:5] != b"PGDMP" or data[5:7] != b"\x01\x0f":
        raise ValueError(f"not a custom-format archive of version 1.15: {data[:8]!r}")
    int_size, offset_size = data[8], data[9]
    if offset_size + 1 != OFFSET_FIELD_BYTES:
        raise ValueError(f"offsets of {offset_size} bytes")
    # Magic, version (3 bytes), int size, offset size, format, compression algorithm.
    reader = _Reader(data, 12, int_size)
    for _ in range(7):  # the time of the dump
        reader.int()
    for _ in range(3):  # database, server version, pg_dump version
        reader.text()
    entries = []
    for _ in range(reader.int()):
        dump_id = reader.int()
        reader.int()  # has data
        for _ in range(3):  # table oid, oid, tag
            reader.text()
        description = reader.text()
        reader.int()  # section
        for _ in range(8):  # definition, drop, copy, namespace, tablespace, table access method, owner, oids
            reader.text()
        while reader.text() is not None:  # dependencies
            pass
        entries.append(TocEntry(dump_id, description, reader.position))
        reader.position += OFFSET_FIELD_BYTES
    return entries, reader.position


def data_blocks(data, start):
    """The data blocks from `start` to the end: (dump id, [compressed chunks]) each."""
    reader = _Reader(data, start, data[8])
    while reader.position < len(data):
        reader.position += 1  # block type
        dump_id = reader.int()
        chunks = []
        while (length := reader.int()) > 0:
            chunks.append(data[reader.position:reader.position + length])
            reader.position += length
        yield dump_id, chunks


def with_entry_count(data, count):
    """The archive `data` with the number of table of contents entries in its header set to `count`, the rest
    unchanged: pg_restore then reads that many entries and takes the archive for whole."""
    int_size = data[8]
    reader = _Reader(data, 12, int_size)
    for _ in range(7):
        reader.int()
    for _ in range(3):
        reader.text()
    position = reader.position
    field = bytes([1 if count < 0 else 0]) + abs(count).to_bytes(int_size, "little")
    return data[:position] + field + data[position + len(field):]
