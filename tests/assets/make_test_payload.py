#!/usr/bin/env python3
"""Writes the tests' small payload folder: make_test_payload.py DIR

The contents follow simple rules that tests/assets/test_payload.h repeats, so
that a test can check what it reads back against the rule, not against the
table it came from. A file is rewritten only when its content changes.
"""

import os
import sys


def xorshift_bytes(count, state=2463534242):
    out = bytearray()
    for _ in range(count):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out.append(state & 0xFF)
    return bytes(out)


FILES = {
    "empty.txt": b"",
    "hello.txt": b"Hello from the test payload.\r\n",
    "random.bin": xorshift_bytes(5000),
    "lib_test-1.2.dll": "".join(f"line {i}\n" for i in range(6000)).encode(),
    "checksum.bin": b"This stored form carries a wrong CRC-32.\n",
}


def main(argv):
    if len(argv) != 1:
        print("usage: make_test_payload.py DIR", file=sys.stderr)
        return 2
    folder = argv[0]
    os.makedirs(folder, exist_ok=True)
    for name, content in FILES.items():
        path = os.path.join(folder, name)
        try:
            with open(path, "rb") as f:
                if f.read() == content:
                    continue
        except OSError:
            pass
        with open(path, "wb") as f:
            f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
