#!/usr/bin/env python3
"""EXIF shapes that make a metadata reader hold far more than the file's bytes,
each beside an honest file of the same shape, for the metadata fuzz target's
seeds, the metadata budget's tests and the benches.

  make-metadata-seeds.py FOLDER [--large]

Writes, in a JPEG's APP1 and a PNG's eXIf chunk (NAME.jpg, NAME.png) and as
honest controls (NAME-honest.jpg, NAME-honest.png):
  unknown-type      seven directories (IFD0 to IFD3, EXIF, GPS, interoperability)
                    of 250 entries of a type TIFF does not define, all naming the
                    same bytes
  slong-pointers    EXIF, GPS and interoperability directories reached by
                    pointers typed SLONG, their entries naming the same bytes
  olympus-directories  an Olympus maker note whose six sub-directories of 250
                    entries name the same bytes
  nikon-preview     a Nikon maker note whose preview directory's 250 entries
                    name the same bytes
  casio-directory   a Casio maker note, big-endian after its signature, whose
                    250 entries name the same bytes
  canon-arrays      a Canon maker note whose eight arrays of 30,000 elements lie
                    over the same bytes
and unknown-type.tif, a 1 x 1 TIFF whose own directory repeats 240 entries of an
undefined type (unknown-type-honest.tif beside it). With --large the PNG forms
are large (1 MB, 1 MB, 250 KB, 250 KB, 1 MB, 140 KB). Needs ImageMagick's convert for the
JPEG's picture.
"""
import os
import struct
import subprocess
import sys
import zlib

LONG, SLONG, UNDEFINED, SHORT, ASCII, UNKNOWN = 4, 9, 7, 3, 2, 99


class Structure:
    """A little-endian TIFF structure, appended piece by piece."""

    def __init__(self):
        self.data = bytearray(b"II*\0\0\0\0\0")

    def append(self, piece):
        at = len(self.data)
        self.data += piece
        return at

    def text(self, value):
        return self.append(value.encode() + b"\0")

    def directory(self, entries, following=0):
        entries = sorted(entries)
        return self.append(struct.pack("<H", len(entries)) +
                           b"".join(struct.pack("<HHII", *entry) for entry in entries) +
                           struct.pack("<I", following))

    def first(self, at):
        self.data[4:8] = struct.pack("<I", at)
        return bytes(self.data)


def filled(structure, count, kind, shared, honest, first_tag=0xC000):
    """count entries of the kind: over one shared value, or each over its own eight bytes."""
    if honest:
        return [(first_tag + i, kind, 8, structure.append(bytes([i & 0xFF]) * 8)) for i in range(count)]
    value = structure.append(b"v" * shared)
    return [(first_tag + i, kind, shared, value) for i in range(count)]


def unknown_type(large, honest):
    s = Structure()
    n, shared = (20, 0) if honest else (250, 1_000_000 if large else 40_000)
    fill = filled(s, n, UNKNOWN, shared, honest)
    # Each directory holds n entries, pointers counted among them.
    iop = s.directory(fill)
    gps = s.directory(fill)
    exif = s.directory([(0xA005, LONG, 1, iop)] + fill[1:])
    ifd3 = s.directory(fill)
    ifd2 = s.directory(fill, ifd3)
    ifd1 = s.directory(fill, ifd2)
    return s.first(s.directory([(0x8769, LONG, 1, exif), (0x8825, LONG, 1, gps)] + fill[2:], ifd1))


def slong_pointers(large, honest):
    s = Structure()
    n, shared = (20, 0) if honest else (250, 1_000_000 if large else 55_000)
    fill = filled(s, n, UNDEFINED, shared, honest)
    iop = s.directory(fill)
    gps = s.directory(fill)
    exif = s.directory([(0xA005, SLONG, 1, iop)] + fill[1:])
    make = s.text("Veltrane")
    return s.first(s.directory([(0x010F, ASCII, 9, make), (0x8769, SLONG, 1, exif), (0x8825, SLONG, 1, gps)]))


def with_maker_note(makernote, make):
    s = Structure()
    at = s.append(makernote)
    exif = s.directory([(0x927C, UNDEFINED, len(makernote), at)])
    text = s.text(make)
    return s.first(s.directory([(0x010F, ASCII, len(make) + 1, text), (0x8769, LONG, 1, exif)]))


def olympus_directories(large, honest):
    # "OLYMPUS\0", byte order and version, then a directory whose offsets count
    # from the note's start and which points at six sub-directories
    # (equipment, settings, two of development, processing, focus).
    note = bytearray(b"OLYMPUS\0II\x03\0")
    n, shared = (10, 0) if honest else (250, 230_000 if large else 20_000)
    if honest:
        values = [len(note) + 8 * i for i in range(n)]
        note += b"".join(bytes([i]) * 8 for i in range(n))
    else:
        values = [len(note)] * n
        note += b"v" * shared
    directories = []
    for _ in range(6):
        directories.append(len(note))
        entries = [(0x0100 + i, UNDEFINED, 8 if honest else shared, values[i]) for i in range(n)]
        note += struct.pack("<H", n) + b"".join(struct.pack("<HHII", *e) for e in entries) + struct.pack("<I", 0)
    main = len(note)
    tags = [0x2010, 0x2020, 0x2030, 0x2031, 0x2040, 0x2050]
    entries = [(0x0000, UNDEFINED, 4, 0x30303130)] + [(tag, 13, 1, at) for tag, at in zip(tags, directories)]
    note += struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries) + struct.pack("<I", 0)
    # The directory comes first in the note, after its header: move it there.
    header, body, directory = bytes(note[:12]), bytes(note[12:main]), bytes(note[main:])
    shift = len(directory)
    moved = bytearray(directory)
    for i in range(len(entries)):
        tag, kind, count, value = struct.unpack_from("<HHII", moved, 2 + 12 * i)
        if kind == 13:
            struct.pack_into("<HHII", moved, 2 + 12 * i, tag, kind, count, value + shift)
    rest = bytearray(body)
    for d in directories:
        at = d - 12
        for i in range(n):
            tag, kind, count, value = struct.unpack_from("<HHII", rest, at + 2 + 12 * i)
            struct.pack_into("<HHII", rest, at + 2 + 12 * i, tag, kind, count, value + shift)
    return with_maker_note(header + bytes(moved) + bytes(rest), "OLYMPUS IMAGING CORP.")


def nikon_preview(large, honest):
    # "Nikon\0", a version, a TIFF header of its own whose offsets count from
    # it, and its directory pointing at the preview's directory.
    note = Structure()
    n, shared = (10, 0) if honest else (250, 230_000 if large else 40_000)
    fill = filled(note, n, UNDEFINED, shared, honest)
    preview = note.directory(fill)
    serial = note.text("0001")
    body = note.first(note.directory([(0x0001, UNDEFINED, 4, 0x30313230), (0x0011, LONG, 1, preview),
                                      (0x001D, ASCII, 5, serial)]))
    return with_maker_note(b"Nikon\0\x02\x10\0\0" + body, "NIKON CORPORATION")


def casio_directory(large, honest):
    # "QVC\0\0\0", then a big-endian directory whose offsets count from the
    # EXIF structure's header, in a little-endian structure.
    s = Structure()
    n, shared = (10, 0) if honest else (250, 1_000_000 if large else 30_000)
    if honest:
        values = [s.append(bytes([i]) * 8) for i in range(n)]
    else:
        values = [s.append(b"v" * shared)] * n
    note = b"QVC\0\0\0" + struct.pack(">H", n) + b"".join(
        struct.pack(">HHII", 0x2000 + i, UNDEFINED, 8 if honest else shared, values[i]) for i in range(n)) + \
        struct.pack(">I", 0)
    at = s.append(note)
    exif = s.directory([(0x927C, UNDEFINED, len(note), at)])
    make = s.text("CASIO COMPUTER CO.,LTD.")
    return s.first(s.directory([(0x010F, ASCII, 24, make), (0x8769, LONG, 1, exif)]))


def canon_arrays(large, honest):
    # A Canon note is a directory at the note's start whose offsets count from
    # the EXIF structure's header.
    s = Structure()
    tags = [0x0001, 0x0004, 0x0005, 0x000F, 0x0012, 0x0035, 0x0093, 0x00A0]
    elements = 40 if honest else (65_000 if large else 30_000)
    if honest:
        arrays = [(tag, SHORT, elements, s.append(struct.pack("<H", min(2 * elements, 0xFFFF)) + bytes(2 * elements - 2)))
                  for tag in tags]
    else:
        shared = s.append(struct.pack("<H", min(2 * elements, 0xFFFF)) + bytes(2 * elements - 2))
        arrays = [(tag, SHORT, elements, shared) for tag in tags]
    note_entries = arrays + [(0x0006, ASCII, 16, s.text("Canon EOS R5" + "\0" * 3))]
    note_bytes = 2 + 12 * len(note_entries) + 4
    exif_at = len(s.data) + note_bytes
    note = s.directory(note_entries)
    exif = s.directory([(0x927C, UNDEFINED, note_bytes, note)])
    assert exif == exif_at
    make = s.text("Canon")
    model = s.text("Canon EOS R5")
    return s.first(s.directory([(0x010F, ASCII, 6, make), (0x0110, ASCII, 13, model), (0x8769, LONG, 1, exif)]))


def tiff_file(honest):
    # A 1 x 1 grey TIFF whose directory adds 240 entries of an undefined type.
    s = Structure()
    pixel = s.append(b"\x80")
    fill = filled(s, 240, UNKNOWN, 57_000, honest)
    image = [(256, SHORT, 1, 1), (257, SHORT, 1, 1), (258, SHORT, 1, 8), (259, SHORT, 1, 1), (262, SHORT, 1, 1),
             (273, LONG, 1, pixel), (277, SHORT, 1, 1), (278, SHORT, 1, 1), (279, LONG, 1, 1)]
    return s.first(s.directory(image + fill))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_with(exif):
    rows = b"".join(b"\0" + bytes([x * 16 for x in range(16)]) * 3 for _ in range(12))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 12, 8, 2, 0, 0, 0)) +
            png_chunk(b"eXIf", exif) + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))


def jpeg_with(picture, exif):
    app1 = b"Exif\0\0" + exif
    assert len(app1) + 2 <= 0xFFFF, len(app1)
    return picture[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + picture[2:]


def main():
    folder = sys.argv[1]
    large = "--large" in sys.argv[2:]
    os.makedirs(folder, exist_ok=True)
    picture = subprocess.run(["convert", "-size", "16x12", "gradient:gray20-gray80", "-quality", "80", "jpg:-"],
                             check=True, capture_output=True).stdout
    shapes = {"unknown-type": unknown_type, "slong-pointers": slong_pointers,
              "olympus-directories": olympus_directories, "nikon-preview": nikon_preview,
              "casio-directory": casio_directory, "canon-arrays": canon_arrays}

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    for name, shape in shapes.items():
        write(f"{name}.jpg", jpeg_with(picture, shape(False, False)))
        write(f"{name}.png", png_with(shape(large, False)))
        write(f"{name}-honest.jpg", jpeg_with(picture, shape(False, True)))
        write(f"{name}-honest.png", png_with(shape(False, True)))
    write("unknown-type.tif", tiff_file(False))
    write("unknown-type-honest.tif", tiff_file(True))


if __name__ == "__main__":
    main()
