"""little_endian.py: the little-endian two's-complement numbers (and IEEE floats) in which the game's files
and the fuzz targets' inputs store values, packed and unpacked in one place.

    i16(3, 7) == b"\\x03\\x00\\x07\\x00";  read_i16(data, 11): the first 11 numbers, missing bytes as 0
"""
import functools
import struct

# Each kind's struct code; its size in bytes is struct.calcsize of it.
_CODES = {"i16": "h", "u16": "H", "i32": "i", "u32": "I", "f32": "f", "f64": "d"}

I16_BYTES = struct.calcsize("<h")
I32_BYTES = struct.calcsize("<i")


def pack(kind, *values):
    """The values as consecutive numbers of one kind ("i16", "u16", "i32", "u32", "f32", "f64")."""
    return struct.pack(f"<{len(values)}{_CODES[kind]}", *values)


def unpack(kind, data, count):
    """The first `count` numbers of one kind in data, bytes missing at its end taken as 0."""
    size = count * struct.calcsize("<" + _CODES[kind])
    return list(struct.unpack(f"<{count}{_CODES[kind]}", (bytes(data) + bytes(size))[:size]))


# pack and unpack of each kind: i16(3, 7), read_i16(data, 11), ...
i16, u16, i32, u32, f32, f64 = (functools.partial(pack, kind)
                                for kind in ("i16", "u16", "i32", "u32", "f32", "f64"))
read_i16, read_i32, read_f32 = (functools.partial(unpack, kind) for kind in ("i16", "i32", "f32"))
