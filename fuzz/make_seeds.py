#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/TARGET/ from the protocol's
example bytes. Run it again after changing an input format; the files are committed."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(text):
    data = text if isinstance(text, bytes) else text.encode("cp1252")
    return struct.pack("<q", len(data)) + data


def size(n):
    return struct.pack("<q", n)


def script(stream, events=b""):
    """stream bytes, event bytes, their count (see stream_script.h)."""
    assert len(events) < 256
    return stream + events + bytes([len(events)])


def split(length, kind=0):
    """One event: a chunk of length bytes (1..32), then kind (4 short pause, 5 1.5 s pause,
    6 6 s pause, 7 failure, else nothing)."""
    assert 1 <= length <= 32 and 0 <= kind <= 7
    return bytes([(kind << 5) | (length - 1)])


# The example session: display name desk, the file a.txt holding hello, the message hi.
EXAMPLE = (frame("name") + frame("desk") + frame("file") + frame("a.txt") + size(5) + b"hello"
           + frame("msg") + frame("hi"))
assert len(EXAMPLE) == 83

SESSIONS = {
    "example": script(EXAMPLE),
    # The same, arriving in pieces: the head of "desk" split, a pause inside the size field.
    "example-split": script(EXAMPLE, split(12) + split(3) + split(9, 4) + split(16)
                            + split(12) + split(17) + split(4, 5) + split(9)),
    # A record cut by a failure in the middle of the content.
    "example-failure": script(EXAMPLE, split(32) + split(32) + split(2, 7)),
    # A frame head announcing more than comes, then a pause longer than every wait.
    "short-frame": script(frame("name") + size(50) + b"abc" + frame("msg") + frame("x"),
                          split(12) + split(11, 6)),
    "empty-texts": script(frame("name") + frame("") + frame("msg") + frame("")),
    "unknown-word": script(frame("ping") + frame("name") + frame("desk") + frame("msg")
                           + frame("hi")),
    "empty-file": script(frame("name") + frame("desk") + frame("file") + frame("e.txt") + size(0)
                         + frame("msg") + frame("")),
    "folder-file": script(frame("name") + frame("desk") + frame("file") + frame("b\\c\\d.txt")
                          + size(2) + b"ok" + frame("file") + frame("C:\\x.txt") + size(1) + b"x"
                          + frame("msg") + frame("")),
    "dot-dot": script(frame("name") + frame("..") + frame("file") + frame("a.txt") + size(1) + b"1"
                      + frame("name") + frame("desk") + frame("file") + frame("..\\up.txt")
                      + size(1) + b"2" + frame("file") + frame("b\\..\\in.txt") + size(1) + b"3"
                      + frame("msg") + frame("")),
    "negative-size": script(frame("name") + frame("desk") + frame("file") + frame("n.txt")
                            + size(-1) + frame("msg") + frame("hi")),
    "big-size": script(frame("name") + frame("desk") + frame("file") + frame("big")
                       + struct.pack("<Q", 5 << 30) + b"data"),
    "negative-frame": script(frame("name") + struct.pack("<q", -5) + frame("msg") + frame("hi")),
    "long-message": script(frame("name") + frame("desk") + frame("msg") + frame("m" * 3000)),
    "message-lines": script(frame("msg") + frame(b"line one\r\nline two \xe9")),
}

OP_FRAME, OP_LINE, OP_SIZE, OP_RAW = 0, 1, 2, 3


def frame_input(ops, stream):
    return bytes([len(ops)]) + bytes(ops) + stream


FRAMES = {
    "example": frame_input([OP_LINE] * 4 + [OP_SIZE, OP_RAW | (4 << 2)] + [OP_LINE] * 2,
                           script(EXAMPLE)),
    "example-split": frame_input([OP_LINE] * 4 + [OP_SIZE | 4, OP_RAW | (4 << 2)] + [OP_LINE] * 2,
                                 SESSIONS["example-split"]),
    "lines": frame_input([OP_LINE], script(frame("name") + frame("") + frame("m" * 3000)
                                           + frame("ping") + frame(b"caf\xe9\x81"))),
    "kept-prefix": frame_input([OP_FRAME | (5 << 2), OP_FRAME],
                               script(frame("filename.txt") + frame("name"))),
    "short-head": frame_input([OP_LINE], script(frame("name") + size(4)[:5], split(12) + split(3, 6))),
    "negative": frame_input([OP_LINE, OP_SIZE], script(struct.pack("<q", -1) + size(1 << 40))),
    "over-announced": frame_input([OP_LINE], script(size(100) + b"abcdef" + frame("msg"),
                                                    split(10) + split(4, 5))),
}

PRESENCE = {
    # "\\" followed by another byte ends one datagram; the last byte is the first control byte
    # (0: through the datagram handler, no time passes).
    "live": b"#live@#desk@#pc1@#10.213.0.2@" + b"\x00",
    "own": b"#live@#me@#here@#10.213.0.1@" + b"\x00",
    "new": b"#new@#desk@#pc1@#10.213.0.3@" + b"\x00",
    "new-live": b"#new@#live@#live@#pc@#10.213.0.4@" + b"\x00",
    "no-hash": b"#live@desk@pc1@10.213.0.5@" + b"\x00",
    "at-in-name": b"#live@#de@sk@#pc1@#10.213.0.6@" + b"\x00",
    "hash-in-name": b"#live@#de#sk@#pc1@#10.213.0.7@" + b"\x00",
    "empty-address": b"#live@#desk@#pc1@#@" + b"\x00",
    "prefix-text": b"hello #live@#desk@#pc1@#10.213.0.8@" + b"\x00",
    "code-page": b"#live@#J\xfcrgen \x81@#pc1@#10.213.0.9@" + b"\x00",
    # Two peers, the second renamed, then the first silent past the sweep.
    "sequence": b"#live@#a@#pc1@#10.213.0.2@\\ #live@#b@#pc2@#10.213.0.3@\\ "
                b"#live@#b2@#pc2@#10.213.0.3@\\ #live@#b2@#pc2@#10.213.0.3@"
                + bytes([2, 0, 0, 0]),
    "payload-only": b"#desk@#pc1@#10.213.0.2@" + b"\x01",
}

CONFIG = {
    "saved": b"name=desk\r\npath=/home/desk/Lumbra\r\nminimized=1\r\nformleft=10\r\nformtop=20\r\n"
             b"ontop=true\r\n",
    "empty": b"",
    "loose": b"ontop=True\r\nformleft= -20\r\nformtop=$10\r\nname =x\r\npath=a=b\r\nname=one\r\n"
             b"name=two\r\nno equals\r\n\r\nunknown=1\r\nminimized=7",
    "lf-only": b"name=desk\npath=/tmp/in\nformtop=0x7fffffff\nformleft=-2147483648\n",
    "ctrl-z": b"name=de\x1ask\r\npath=/x\r\n\x1aformtop=bad\r\n",
    "lone-cr": b"name=a\rb\r\nformleft=X10\r\nminimized=-$FFFFFFFF\r\n",
    "bad-integer": b"formleft=-20 \r\n",
    "empty-integer": b"minimized=\r\n",
    "code-page": b"name=J\xfcrgen\x81\r\npath=/home/j\xe9\r\n",
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


write("fuzz_session", SESSIONS)
write("fuzz_frame", FRAMES)
write("fuzz_presence", PRESENCE)
write("fuzz_config", CONFIG)
