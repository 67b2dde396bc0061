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



def keys(width: int, flags: int, typed: bytes, piece_size: int = 64, timeout_after: bool = False) -> bytes:
    """A terminal_fuzz input: the width (1-300), the mode flags (charset in
    bits 0-1, plain mode 4, a history 8), and the typed bytes in pieces."""
    out = bytes([(width - 1) & 0xFF, (width - 1) >> 8, flags])
    for i in range(0, len(typed), piece_size):
        chunk = typed[i:i + piece_size]
        out += bytes([(len(chunk) - 1) | (0x40 if timeout_after else 0)]) + chunk
    return out


family = "\U0001F468\u200d\U0001F469\u200d\U0001F467".encode()
terminal_seeds = {
    "typing": keys(80, 8, b"s abc\x1b[D\x1b[DX\x01\x05\x7f\r"),
    "long-cluster": keys(30, 0, b"ab" + family + b"cd\x1b[D\x1b[D"),
    "accents": keys(20, 0, b"e" + "\u0301".encode() * 8 + b"\x01e"),
    "mark-first": keys(20, 0, "\u0301".encode() + b"\x01e"),
    "wide-at-row-end": keys(80, 0, b"s " + b"a" * 68 + "\u65e5X".encode() + b"\x1b[D\x1b[D"),
    "flags": keys(80, 0, "\U0001F1E9\U0001F1EA".encode() * 40),
    "search": keys(40, 8, b"\x12caf\x12\x12\x7f\x1b[200~s x\r\x1b[201~"),
    "kills-undo": keys(40, 0, b"a b\x17\x17\x19\x1f\x1f\x18\x15\x1bu\x1bc"),
    "control-strings": keys(40, 0, b"s a\x1b]11;rgb:0/0/0\x1b\\\x1bP1+r\x07\x1b[M !!\x1b[8$\x1bOd", 5),
    "escape-timeout": keys(40, 0, b"s a\x1b", 64, True) + bytes([0]) + b"b",
    "narrow": keys(1, 0, "\u4e2d\u4e2da\u4e2d".encode()),
    "plain": keys(20, 4, bytes(range(64))),
    "ctrl-t-control": keys(20, 0, b"e\x16\x01" + "\u0301".encode() + b"\x01\x06\x14"),
    "paste-long": keys(300, 0, b"\x1b[200~" + b"x" * 5000 + b"\x1b[201~", 64),
}

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
for target, seeds in (("download", download), ("linereader", line), ("console", console_seeds),
                       ("terminal", terminal_seeds)):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    for name, content in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
print("seeds written to", root, file=sys.stderr)
