"""Reads the files inside a Qt binary resource file (.rcc), as Qt's
QResource::registerResource would expose them under ":/". Only what the
pictures need: the tree of names, and the data, stored or zlib-compressed."""

import struct
import zlib

COMPRESSED, DIRECTORY, COMPRESSED_ZSTD = 1, 2, 4


def files(path):
    """Yields (name, bytes) for every file of the resource file, names as
    paths under its root."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"qres":
        raise ValueError("%s: not a Qt resource file" % path)
    version, tree, data, names = struct.unpack(">4I", blob[4:20])
    node_size = 14 if version == 1 else 22

    def name_at(off):
        n, = struct.unpack(">H", blob[names + off:names + off + 2])
        return blob[names + off + 6:names + off + 6 + 2 * n].decode("utf-16-be")

    def walk(index, prefix):
        p = tree + index * node_size
        name_off, flags = struct.unpack(">IH", blob[p:p + 6])
        name = name_at(name_off) if index else ""
        if flags & DIRECTORY:
            count, first = struct.unpack(">II", blob[p + 6:p + 14])
            for i in range(count):
                yield from walk(first + i, prefix + name + "/" if index else "")
            return
        off, = struct.unpack(">I", blob[p + 10:p + 14])
        size, = struct.unpack(">I", blob[data + off:data + off + 4])
        raw = blob[data + off + 4:data + off + 4 + size]
        if flags & COMPRESSED_ZSTD:
            return  # not used by the packages read here
        if flags & COMPRESSED:
            raw = zlib.decompress(raw[4:])
        yield prefix + name, raw

    yield from walk(0, "")
