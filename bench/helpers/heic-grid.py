#!/usr/bin/env python3
"""A HEIC grid whose every cell is one and the same coded tile.

    heic-grid.py TILE.heic COLUMNS ROWS OUTPUT.heic

TILE.heic is a one-picture HEIC (heif-enc makes one); its primary item's coded
data and properties become one hidden tile item, and the grid item refers to it
COLUMNS x ROWS times. The file stays as small as the tile, whatever the grid's
size: what a decoder does with a picture it is asked for many times is what
such a file measures.
"""
import struct
import sys


def boxes(data, start=0, end=None):
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        yield kind.decode("latin-1"), at, at + header, at + size
        at += size


def child(data, start, end, kind):
    for found, _, contents, box_end in boxes(data, start, end):
        if found == kind:
            return contents, box_end
    raise SystemExit(f"no {kind} box")


def box(kind, body):
    return struct.pack(">I4s", 8 + len(body), kind.encode()) + body


def full_box(kind, version, flags, body):
    return box(kind, struct.pack(">I", version << 24 | flags) + body)


def read_tile(data):
    meta, meta_end = child(data, 0, len(data), "meta")
    meta += 4
    pitm, _ = child(data, meta, meta_end, "pitm")
    version = data[pitm]
    primary = struct.unpack(">H" if version == 0 else ">I", data[pitm + 4:pitm + (6 if version == 0 else 8)])[0]

    # The primary item's extents (construction method 0: offsets in the file).
    iloc, iloc_end = child(data, meta, meta_end, "iloc")
    version = data[iloc]
    sizes = struct.unpack(">H", data[iloc + 4:iloc + 6])[0]
    offset_size, length_size, base_size = sizes >> 12, (sizes >> 8) & 15, (sizes >> 4) & 15
    index_size = sizes & 15 if version >= 1 else 0
    at = iloc + 6

    def field(width):
        nonlocal at
        value = int.from_bytes(data[at:at + width], "big") if width else 0
        at += width
        return value

    count = field(2 if version < 2 else 4)
    coded = None
    for _ in range(count):
        item = field(2 if version < 2 else 4)
        method = field(2) & 15 if version >= 1 else 0
        field(2)
        base = field(base_size)
        # Construction method 0: offsets in the file; 1: in the meta box's idat.
        origin = 0
        if method == 1:
            origin, _ = child(data, meta, meta_end, "idat")
        elif method != 0:
            raise SystemExit("the tile's data is neither in the file nor in its idat box")
        parts = b""
        for _ in range(field(2)):
            field(index_size)
            offset = field(offset_size)
            length = field(length_size)
            parts += data[origin + base + offset:origin + base + offset + length]
        if item == primary:
            coded = parts

    # The primary item's properties, in order, with whether each is essential.
    iprp, iprp_end = child(data, meta, meta_end, "iprp")
    ipco, ipco_end = child(data, iprp, iprp_end, "ipco")
    properties = [data[start:end] for _, start, _, end in boxes(data, ipco, ipco_end)]
    ipma, _ = child(data, iprp, iprp_end, "ipma")
    version, flags = data[ipma], int.from_bytes(data[ipma + 1:ipma + 4], "big")
    at = ipma + 4
    associated = []
    for _ in range(field(4)):
        item = field(2 if version < 1 else 4)
        for _ in range(field(1)):
            value = field(2 if flags & 1 else 1)
            essential = bool(value >> (15 if flags & 1 else 7))
            index = value & (0x7FFF if flags & 1 else 0x7F)
            if item == primary and index:
                associated.append((properties[index - 1], essential))
    return coded, associated


def grid_file(coded, associated, columns, rows, tile_width, tile_height):
    width, height = columns * tile_width, rows * tile_height
    if width > 65535 or height > 65535:
        raise SystemExit("the grid is wider or taller than 16-bit sizes allow")
    grid = struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, width, height)
    tile_properties = [p for p, _ in associated]
    grid_size = full_box("ispe", 0, 0, struct.pack(">II", width, height))
    properties = tile_properties + [grid_size]

    def meta(mdat_contents):
        hdlr = full_box("hdlr", 0, 0, struct.pack(">I4s12x", 0, b"pict") + b"\0")
        pitm = full_box("pitm", 0, 0, struct.pack(">H", 1))
        iloc = full_box("iloc", 0, 0, struct.pack(">BBH", 0x44, 0x00, 2)
                        + struct.pack(">HHHII", 1, 0, 1, mdat_contents, len(grid))
                        + struct.pack(">HHHII", 2, 0, 1, mdat_contents + len(grid), len(coded)))
        iinf = full_box("iinf", 0, 0, struct.pack(">H", 2)
                        + full_box("infe", 2, 0, struct.pack(">HH4s", 1, 0, b"grid") + b"\0")
                        + full_box("infe", 2, 1, struct.pack(">HH4s", 2, 0, b"hvc1") + b"\0"))
        iref = full_box("iref", 0, 0, box("dimg", struct.pack(">HH", 1, columns * rows)
                                          + struct.pack(">H", 2) * (columns * rows)))
        ipco = box("ipco", b"".join(properties))
        tile_associations = bytes((i + 1) | (0x80 if essential else 0) for i, (_, essential) in enumerate(associated))
        ipma = full_box("ipma", 0, 0, struct.pack(">I", 2)
                        + struct.pack(">HB", 1, 1) + bytes([len(properties)])
                        + struct.pack(">HB", 2, len(tile_associations)) + tile_associations)
        iprp = box("iprp", ipco + ipma)
        return full_box("meta", 0, 0, hdlr + pitm + iloc + iinf + iref + iprp)

    ftyp = box("ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")
    head = len(ftyp) + len(meta(0))
    return ftyp + meta(head + 8) + box("mdat", grid + coded)


def main():
    tile_path, columns, rows, output = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    data = open(tile_path, "rb").read()
    coded, associated = read_tile(data)
    sizes = [p for p, _ in associated if p[4:8] == b"ispe"]
    if coded is None or not sizes:
        raise SystemExit("the tile has no coded data or no size")
    tile_width, tile_height = struct.unpack(">II", sizes[0][12:20])
    with open(output, "wb") as out:
        out.write(grid_file(coded, associated, columns, rows, tile_width, tile_height))


if __name__ == "__main__":
    main()
