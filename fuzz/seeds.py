#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the edge cases the tests know."""
import os
import sys

TIMEOUT, FAIL, CLOSE = b"\x05", b"\x06", b"\x07"


def piece(data: bytes) -> bytes:
    """One data event in the control-byte encoding of fuzz/stream.h."""
    out = b""
    while data:
        chunk = data[:65536]
        data = data[65536:]
        if len(chunk) <= 31:
            out += bytes([((len(chunk) - 1) << 3)]) + chunk
        else:
            n = len(chunk) - 1
            out += bytes([31 << 3, n & 0xFF, n >> 8]) + chunk
    return out


def pieces(data: bytes, size: int) -> bytes:
    return b"".join(piece(data[i:i + size]) for i in range(0, len(data), size))


data20000 = bytes(i % 251 for i in range(20000))
download = {
    "simple": piece(b"#14abcd\n"),
    "empty": piece(b"#10\n"),
    "leading-zero": piece(b"#3012abcdefghijkl\n"),
    "blank-length": piece(b"#2  X"),
    "negative": piece(b"#2-5X"),
    "digit-zero": piece(b"#0abc"),
    "not-a-block": piece(b"-256,\"File name not found\"\n"),
    "marker-alone": piece(b"#") + piece(b"14abcd\n"),
    "digits-split": piece(b"#3") + piece(b"0") + piece(b"12abcdefghijkl\n"),
    "crlf": piece(b"#14abcd\r\n"),
    "large": piece(b"#520000") + piece(data20000 + b"\n"),
    "large-pieces": pieces(b"#520000" + data20000 + b"\n", 1500),
    "timeout-in-data": piece(b"#520000") + piece(data20000[:9000]) + TIMEOUT,
    "close-in-data": piece(b"#520000") + piece(data20000[:12000]) + CLOSE,
    "failure-in-data": piece(b"#15") + piece(b"ab") + FAIL,
    "no-terminator": piece(b"#14abcd") + TIMEOUT,
}
line = {
    "one-line": b"\x10\x00" + piece(b"AWG,1\n"),
    "two-lines": b"\x10\x00" + piece(b"one\ntwo\n"),
    "pieces": b"\x10\x00" + pieces(b"a line in pieces\n", 4),
    "long-line": b"\xfe\x00" + piece(b"c" * 256 + b"\n"),
    "capacity-one": b"\x00\x00" + piece(b"ab\ncd\n"),
    "crlf-zero": b"\x10\x00" + piece(b"a\rb\x00c\n"),
    "partial-timeout": b"\x10\x01" + piece(b"partial") + TIMEOUT + piece(b"fresh\n"),
    "close-mid-line": b"\x10\x01" + piece(b"half a li") + CLOSE,
    "many-lines": b"\x10\x00" + piece(b"".join(b"value %d\n" % i for i in range(700))),
}


def console(lines: bytes, stream: bytes) -> bytes:
    return bytes([len(lines) & 0xFF, len(lines) >> 8]) + lines + stream


console_seeds = {
    "idn": console(b"s *idn?\nr\nl\nq\n", piece(b"AWG,1\n")),
    "forms": console(b"s\ns \nsx\ns\\\ns x\\\\\nsend x\n\nQ\nh\n?\n", b""),
    "long-line": console(b"s " + b"x" * 300 + b"\ns ok\n", b""),
    "zero-byte": console(b"s a\x00b\nl\nr\n", piece(b"ab\x00cd\n") + TIMEOUT + CLOSE),
    "names": console(b"S\nR  \nS a b c\nR x\n", b""),
}

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
for target, seeds in (("download", download), ("linereader", line), ("console", console_seeds)):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    for name, content in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
print("seeds written to", root, file=sys.stderr)
