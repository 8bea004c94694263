"""Tapes (.ztape) read and written as docs/tape-format.md lays them out, so that a test can make one
game in other byte forms, or a tape holding what no machine would answer.

A tape is (header lines, records); a record is Record(channel, values, text, data, repeats), the
channel by its name in the doc's table."""
import zlib
from dataclasses import dataclass, field

CHANNELS = ["end", "step", "hold", "idle", "pointer", "display_open", "adapter", "clock_seconds",
            "clock_date", "mouse_installed", "mouse_reset", "mouse_register_interface", "mouse_position",
            "mouse_presses", "mouse_releases", "key_waiting", "key_read", "console_key", "file_contents",
            "file_open", "file_write", "file_replace"]
# Each channel's count of values, and whether it carries text and bytes.
SHAPES = {"end": (2, False, False), "pointer": (2, False, False), "display_open": (1, True, False),
          "adapter": (3, False, False), "clock_date": (3, False, False), "mouse_reset": (2, False, False),
          "mouse_position": (3, False, False), "mouse_presses": (3, False, False),
          "mouse_releases": (3, False, False), "key_read": (2, False, False), "file_contents": (1, True, True)}
TIME_NOTES = ("step", "hold", "idle")


def shape(channel):
    return SHAPES.get(channel, (1, False, False))


@dataclass
class Record:
    channel: str
    values: list
    text: bytes = b""
    data: bytes = b""
    repeats: int = 1

    def answer(self):
        return (self.channel, tuple(self.values), self.text, self.data)


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append(v & 0x7F | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def zigzag(v):
    return (v << 1) ^ (v >> 63) if v < 0 else v << 1


def encode(r):
    """A record's bytes, folded when it repeats."""
    n, text, data = shape(r.channel)
    out = varint(CHANNELS.index(r.channel) * 2 + (r.repeats > 1))
    if r.repeats > 1:
        out += varint(r.repeats - 2)
    for v in r.values[:n]:
        out += varint(zigzag(v) & (2 ** 64 - 1))
    if text:
        out += varint(len(r.text)) + r.text
    if data:
        out += varint(len(r.data)) + r.data
    return out


def read_varint(body, at):
    v, shift = 0, 0
    while True:
        b = body[at]
        at += 1
        v |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return v, at


def decode(body):
    records, at = [], 0
    while at < len(body):
        key, at = read_varint(body, at)
        repeats = 1
        if key & 1:
            repeats, at = read_varint(body, at)
            repeats += 2
        channel = CHANNELS[key // 2]
        n, text, data = shape(channel)
        values = []
        for _ in range(n):
            v, at = read_varint(body, at)
            values.append((v >> 1) ^ -(v & 1))
        r = Record(channel, values, repeats=repeats)
        if text:
            length, at = read_varint(body, at)
            r.text, at = body[at:at + length], at + length
        if data:
            length, at = read_varint(body, at)
            r.data, at = body[at:at + length], at + length
        records.append(r)
    return records


@dataclass
class Tape:
    header: list = field(default_factory=lambda: [b"ZALKETAPE 1", b"version zalke 1.0.0",
                                                  b"start 2026-01-01 12:00:00 UTC"])
    records: list = field(default_factory=list)


def read(data):
    lines = data.split(b"\n", 3)
    return Tape(lines[:3], decode(zlib.decompress(lines[3])))


def body_of(tape):
    return b"".join(encode(r) for r in tape.records)


def write(tape, body=None, level=9, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=15, flush_every=0,
          flush=zlib.Z_SYNC_FLUSH):
    """The tape's bytes, its body compressed as asked: flushed every flush_every bytes of body when
    that is not 0."""
    body = body_of(tape) if body is None else body
    z = zlib.compressobj(level, zlib.DEFLATED, wbits, 9, strategy)
    out = b"\n".join(tape.header) + b"\n"
    step = flush_every or len(body) or 1
    for at in range(0, len(body), step):
        out += z.compress(body[at:at + step])
        if flush_every:
            out += z.flush(flush)
    return out + z.flush()


def unfolded(records):
    """The records with every fold written out one by one."""
    return [Record(r.channel, r.values, r.text, r.data) for r in records for _ in range(r.repeats)]


def refolded(records):
    """The records with every run of the same answer in a row folded into one."""
    out = []
    for r in unfolded(records):
        if out and out[-1].answer() == r.answer():
            out[-1].repeats += 1
        else:
            out.append(r)
    return out
