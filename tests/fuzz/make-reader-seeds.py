#!/usr/bin/env python3
"""Small seeds for the fuzz targets of the metadata and profile readers, each
beside an honest form of the same shape.

  make-reader-seeds.py CORPUS

Writes under CORPUS (tests/fuzz/corpus):
  xmp-budget/       XMP packets: plain.xmp (three properties), siblings.xmp
                    (200 attributes of one rdf:Description), elements.xmp (200
                    element properties), hidden-comment.xmp (the elements behind
                    a comment holding `> <x "`), hidden-pi.xmp and hidden-cdata.xmp
                    (the same behind a processing instruction and CDATA),
                    padded.xmp (a small packet with 4 KB of whitespace padding),
                    lead-padded.xmp (the same with 4 KB of whitespace before its
                    header and after its trailer too),
                    nested.xmp (arrays, a structure and language alternatives);
                    plain.png and hidden-comment.png (those packets in an iTXt
                    chunk, compressed), lead-padded.png (uncompressed), plain.tif
                    (a 1 x 1 TIFF whose tag 700 holds the plain packet)
  icc/              rgb.icc, grey.icc and cmyk.icc (minimal ICC v2 profiles) in
                    JPEGs and PNGs: icc-rgb.jpg (the RGB profile in one APP2
                    segment), icc-split.jpg (over three), icc-duplicate.jpg (one
                    segment twice), icc-counts.jpg (a segment 2 of 2 after a 1 of
                    1), icc-grey-on-rgb.jpg, icc-cmyk-on-rgb.jpg, iccp-rgb.png,
                    iccp-cut.png (the stream cut short), iccp-zeros.png (the
                    profile followed by 4 KB of zeros), iccp-grey-on-rgb.png,
                    iccp-declared-large.png (a profile declaring 200 MB, its
                    stream ending after 64 KB of zeros), iccp-large-metadata.png
                    (that chunk beside eXIf and XMP), iccp-then-cut.png (that
                    chunk before a chunk cut short), app2-short.jpg (an APP2
                    whose length runs 20 bytes into the comment after it),
                    stray-byte.jpg (a byte between two segments before the frame)
  tiff-sparse/      1 x 1 TIFFs with an XMP entry: xmp.tif (honest),
                    covering.tif (a later entry's value covers the directory and
                    the packet), big-endian.tif, packet-in-entry.tif (a packet
                    of four bytes inside its entry)
  metadata-rewrite/ rewrite.jpg (EXIF with a thumbnail, XMP, a profile, a
                    comment and an APP13), mpf.jpg (that JPEG with a multi-picture
                    index listing a second picture after it), rewrite.png (eXIf, XMP, text, tIME,
                    a profile), rewrite.webp (VP8X with ICCP, EXIF and XMP),
                    iccp-large-metadata.png and app2-short.jpg as under icc/
  multi-picture/    that JPEG with indexes of crafted shapes, each picture
                    holding EXIF: honest.jpg (three pictures apart),
                    named-twice.jpg, named-200-times.jpg (each entry claiming
                    4 GiB), cut-overlap.jpg (a picture cut short with another
                    inside its stated size), nested.jpg (200 pictures each in a
                    comment of the one before, ahead of 2,000 empty comments),
                    padded.jpg (three pictures behind 8 KB of zeros each),
                    too-many.jpg (65 small pictures apart)
Needs ImageMagick's convert for the JPEG and WebP pictures.
"""
import os
import struct
import subprocess
import sys
import zlib

XMP_HEAD = '<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n' \
           '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
XMP_TAIL = '</rdf:RDF></x:xmpmeta>\n<?xpacket end="w"?>'
NS = 'xmlns:v="http://example.com/v/" xmlns:dc="http://purl.org/dc/elements/1.1/"'


def packet(body, attributes="", padding=""):
    return (XMP_HEAD + f'<rdf:Description rdf:about="" {NS}{attributes}>' + body + '</rdf:Description>' +
            XMP_TAIL.replace('<?xpacket end', padding + '<?xpacket end')).encode()


def elements(n):
    return "".join(f"<v:p{i}>{i}</v:p{i}>" for i in range(n))


def xmp_packets():
    return {
        "plain.xmp": packet('<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Lake</rdf:li></rdf:Alt></dc:title>',
                            ' v:a="1" v:b="2"'),
        "siblings.xmp": packet("", "".join(f' v:a{i}="{i}"' for i in range(200))),
        "elements.xmp": packet(elements(200)),
        "hidden-comment.xmp": packet('<!-- > <x " -->' + elements(200)),
        "hidden-pi.xmp": packet('<?v > <x " ?>' + elements(200)),
        "hidden-cdata.xmp": packet('<v:c><![CDATA[ > <x " ]]></v:c>' + elements(200)),
        "padded.xmp": packet("<v:p>1</v:p>", padding=(" " * 99 + "\n") * 40),
        "lead-padded.xmp": (" " * 99 + "\n").encode() * 40 + packet("<v:p>1</v:p>", padding=(" " * 99 + "\n") * 40) +
        (" " * 99 + "\n").encode() * 40,
        "nested.xmp": packet('<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>'
                             '<v:s rdf:parseType="Resource"><v:f>1</v:f><v:g>2</v:g></v:s>'
                             '<dc:creator><rdf:Seq><rdf:li>A</rdf:li></rdf:Seq></dc:creator>'),
    }


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(chunks, colour_type=2, channels=3):
    rows = b"".join(b"\0" + bytes(range(0, 8 * channels * 8, 8))[:8 * channels] for _ in range(8))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, colour_type, 0, 0, 0)) +
            b"".join(chunks) + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))


def itxt_xmp(text):
    return png_chunk(b"iTXt", b"XML:com.adobe.xmp\0\1\0\0\0" + zlib.compress(text))


def tiff(entries_extra, big_endian=False, tail=b""):
    """A 1 x 1 grey TIFF: header, pixel, extra data, then the directory."""
    e = ">" if big_endian else "<"
    data = bytearray(b"MM\0*\0\0\0\0" if big_endian else b"II*\0\0\0\0\0")
    pixel = len(data)
    data += b"\x80\0"
    placed = []
    for tag, kind, count, value in entries_extra:
        if isinstance(value, bytes):
            if len(value) <= 4:
                placed.append((tag, kind, count, value.ljust(4, b"\0")))
            else:
                at = len(data)
                data += value + (b"\0" if len(value) % 2 else b"")
                placed.append((tag, kind, count, struct.pack(e + "I", at)))
        else:
            placed.append((tag, kind, count, struct.pack(e + "I", value)))
    short = lambda v: struct.pack(e + "H", v) + b"\0\0"
    image = [(256, 3, 1, short(1)), (257, 3, 1, short(1)), (258, 3, 1, short(8)), (259, 3, 1, short(1)),
             (262, 3, 1, short(1)), (273, 4, 1, struct.pack(e + "I", pixel)), (277, 3, 1, short(1)),
             (278, 3, 1, short(1)), (279, 4, 1, struct.pack(e + "I", 1))]
    entries = sorted(image + placed)
    directory = len(data)
    data += struct.pack(e + "H", len(entries))
    for tag, kind, count, value in entries:
        data += struct.pack(e + "HHI", tag, kind, count) + value
    data += struct.pack(e + "I", 0) + tail
    data[4:8] = struct.pack(e + "I", directory)
    return bytes(data), directory


def covering_tiff(xmp):
    """The packet, then the directory; a later entry's value (tag 50000) covers
    both, so a copy of that value written over the directory restores the XMP
    entry's count."""
    plain, directory = tiff([(700, 1, len(xmp), xmp), (50000, 7, 4, b"\0\0\0\0")])
    data = bytearray(plain)
    entries = struct.unpack_from("<H", data, directory)[0]
    for i in range(entries):
        at = directory + 2 + 12 * i
        if struct.unpack_from("<H", data, at)[0] == 50000:
            struct.pack_into("<HHII", data, at, 50000, 7, len(data) - 10, 10)
    return bytes(data)


def s15(v):
    return struct.pack(">i", round(v * 65536))


def icc_profile(space):
    """A minimal ICC v2 display profile: RGB (matrix and curves), GRAY (a curve)
    or CMYK (a header and description only, which no reader can apply)."""
    def curve():
        return b"curv\0\0\0\0" + struct.pack(">I", 1) + struct.pack(">H", 0x0233) + b"\0\0"

    def xyz(x, y, z):
        return b"XYZ \0\0\0\0" + s15(x) + s15(y) + s15(z)

    name = {"RGB ": b"Seed RGB", "GRAY": b"Seed grey", "CMYK": b"Seed CMYK"}[space]
    desc = b"desc\0\0\0\0" + struct.pack(">I", len(name) + 1) + name + b"\0" + bytes(4 + 4 + 2 + 1 + 67)
    tags = [(b"desc", desc), (b"wtpt", xyz(0.9642, 1.0, 0.8249)), (b"cprt", b"text\0\0\0\0Public\0\0")]
    if space == "RGB ":
        tags += [(b"rXYZ", xyz(0.4361, 0.2225, 0.0139)), (b"gXYZ", xyz(0.3851, 0.7169, 0.0971)),
                 (b"bXYZ", xyz(0.1431, 0.0606, 0.7141)), (b"rTRC", curve()), (b"gTRC", curve()), (b"bTRC", curve())]
    elif space == "GRAY":
        tags += [(b"kTRC", curve())]
    table = struct.pack(">I", len(tags))
    body = b""
    offset = 128 + 4 + 12 * len(tags)
    for signature, data in tags:
        table += signature + struct.pack(">II", offset + len(body), len(data))
        body += data + bytes(-len(data) % 4)
    size = 128 + len(table) + len(body)
    header = struct.pack(">I", size) + b"lcms" + b"\x02\x10\0\0" + (b"prtr" if space == "CMYK" else b"mntr") + \
        space.encode() + b"XYZ " + bytes(12) + b"acsp" + b"APPL" + bytes(4) + bytes(8) + bytes(8) + bytes(4) + \
        s15(0.9642) + s15(1.0) + s15(0.8249) + b"lcms" + bytes(44)
    assert len(header) == 128
    return header + table + body


def jpeg_picture(grey=False):
    return subprocess.run(["convert", "-size", "8x8", "gradient:gray20-gray80" if grey else "gradient:red-blue",
                           "-strip", "-quality", "80", "jpg:-"], check=True, capture_output=True).stdout


def app(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def icc_segments(profile, parts, count=None, numbers=None):
    size = -(-len(profile) // parts)
    pieces = [profile[i:i + size] for i in range(0, len(profile), size)]
    numbers = numbers or list(range(1, len(pieces) + 1))
    return b"".join(app(0xE2, b"ICC_PROFILE\0" + bytes([n, count or len(pieces)]) + piece)
                    for n, piece in zip(numbers, pieces))


def with_segments(picture, segments):
    return picture[:2] + segments + picture[2:]


def iccp(profile, cut=0, zeros=0):
    stream = zlib.compress(profile + bytes(zeros))
    return png_chunk(b"iCCP", b"Seed\0\0" + (stream[:-cut] if cut else stream))


def multi_picture(primary, secondary):
    """The primary picture with a multi-picture index (APP2 "MPF") listing it and
    the secondary picture, which follows its end."""
    def index(primary_size, secondary_offset):
        entries = struct.pack(">IIIHH", 0x20030000, primary_size, 0, 0, 0) + \
            struct.pack(">IIIHH", 0x00010001, len(secondary), secondary_offset, 0, 0)
        ifd = struct.pack(">H", 3) + struct.pack(">HHI4s", 0xB000, 7, 4, b"0100") + \
            struct.pack(">HHII", 0xB001, 4, 1, 2) + struct.pack(">HHII", 0xB002, 7, 32, 8 + 2 + 36 + 4) + \
            struct.pack(">I", 0)
        return app(0xE2, b"MPF\0" + b"MM\0*" + struct.pack(">I", 8) + ifd + entries)
    size = len(primary) + len(index(0, 0))
    # The offsets count from the index's TIFF header, 10 bytes into the file.
    return with_segments(primary, index(size, size - 10)) + secondary


def indexed(primary, listings, tail):
    """The primary picture with a multi-picture index listing it and then, for
    each (at, size) of listings, the bytes at `at` of tail, which follows it."""
    def index(primary_size):
        entries = struct.pack(">IIIHH", 0x20030000, primary_size, 0, 0, 0) + b"".join(
            struct.pack(">IIIHH", 0, size, max(primary_size - 10 + at, 0), 0, 0) for at, size in listings)
        ifd = struct.pack(">H", 1) + struct.pack(">HHII", 0xB002, 7, len(entries), 8 + 2 + 12 + 4) + \
            struct.pack(">I", 0)
        return app(0xE2, b"MPF\0" + b"MM\0*" + struct.pack(">I", 8) + ifd + entries)
    return with_segments(primary, index(len(primary) + len(index(0)))) + tail


def multi_picture_seeds(folder, primary, other):
    n = len(other)
    write(folder, "honest.jpg", indexed(primary, [(0, n), (n, n), (2 * n, n)], other * 3))
    write(folder, "named-twice.jpg", indexed(primary, [(0, n), (0, n)], other))
    write(folder, "named-200-times.jpg", indexed(primary, [(0, 0xFFFFFFFF)] * 200, other))
    write(folder, "cut-overlap.jpg", indexed(primary, [(0, 0xFFFFFFFF), (n, n)], other * 2))
    chain = b"\xff\xd8\xff\xfe\x00\x04" * 200 + b"\xff\xd8" + b"\xff\xfe\x00\x02" * 2000 + other[2:]
    write(folder, "nested.jpg", indexed(primary, [(6 * i, len(chain) - 6 * i) for i in range(200)], chain))
    pad = bytes(8192)
    write(folder, "padded.jpg", indexed(primary, [(8192 + i * (8192 + n), n) for i in range(3)], (pad + other) * 3))
    small = jpeg_picture(grey=True)
    write(folder, "too-many.jpg", indexed(primary, [(i * len(small), len(small)) for i in range(65)], small * 65))


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    corpus = sys.argv[1]
    packets = xmp_packets()
    folder = os.path.join(corpus, "xmp-budget")
    for name, data in packets.items():
        write(folder, name, data)
    write(folder, "plain.png", png([itxt_xmp(packets["plain.xmp"])]))
    write(folder, "hidden-comment.png", png([itxt_xmp(packets["hidden-comment.xmp"])]))
    write(folder, "lead-padded.png",
          png([png_chunk(b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0" + packets["lead-padded.xmp"])]))
    write(folder, "plain.tif", tiff([(700, 1, len(packets["plain.xmp"]), packets["plain.xmp"])])[0])

    rgb, grey, cmyk = icc_profile("RGB "), icc_profile("GRAY"), icc_profile("CMYK")
    folder = os.path.join(corpus, "icc")
    write(folder, "rgb.icc", rgb)
    write(folder, "grey.icc", grey)
    write(folder, "cmyk.icc", cmyk)
    picture = jpeg_picture()
    write(folder, "icc-rgb.jpg", with_segments(picture, icc_segments(rgb, 1)))
    write(folder, "icc-split.jpg", with_segments(picture, icc_segments(rgb, 3)))
    write(folder, "icc-duplicate.jpg", with_segments(picture, icc_segments(rgb, 1) * 2))
    half = len(rgb) // 2
    write(folder, "icc-counts.jpg", with_segments(picture, app(0xE2, b"ICC_PROFILE\0\1\1" + rgb[:half]) +
                                                  app(0xE2, b"ICC_PROFILE\0\2\2" + rgb[half:])))
    write(folder, "icc-grey-on-rgb.jpg", with_segments(picture, icc_segments(grey, 1)))
    write(folder, "icc-cmyk-on-rgb.jpg", with_segments(picture, icc_segments(cmyk, 1)))
    write(folder, "icc-grey.jpg", with_segments(jpeg_picture(grey=True), icc_segments(grey, 1)))
    write(folder, "iccp-rgb.png", png([iccp(rgb)]))
    write(folder, "iccp-cut.png", png([iccp(rgb, cut=40)]))
    write(folder, "iccp-zeros.png", png([iccp(rgb, zeros=4096)]))
    write(folder, "iccp-grey-on-rgb.png", png([iccp(grey)]))
    # Declares 200 MB, which no reader may inflate to.
    large = png_chunk(b"iCCP", b"Seed\0\0" + zlib.compress(struct.pack(">I", 200_000_000) + rgb[4:] + bytes(65536), 9))
    exif_block, _ = tiff([(0x010F, 2, 5, b"Seed\0")])
    write(folder, "iccp-declared-large.png", png([large]))
    write(folder, "iccp-large-metadata.png", png([large, png_chunk(b"eXIf", exif_block),
                                                  itxt_xmp(packets["plain.xmp"])]))
    cut_png = png([large])
    write(folder, "iccp-then-cut.png", cut_png[:cut_png.index(b"IDAT") - 4] + struct.pack(">I", 4096) + b"tEXtab")
    comment = app(0xFE, b"c" * 60)
    short = bytearray(app(0xE2, b"FPXR" + b"\1" * 40) + comment)
    short[3] += 20
    write(folder, "app2-short.jpg", with_segments(picture, bytes(short)))
    write(folder, "stray-byte.jpg", with_segments(picture, app(0xE2, b"FPXR" + b"\1" * 40) + b"\x5a" + comment))

    xmp = packets["plain.xmp"]
    folder = os.path.join(corpus, "tiff-sparse")
    write(folder, "xmp.tif", tiff([(700, 1, len(xmp), xmp)])[0])
    write(folder, "covering.tif", covering_tiff(xmp))
    write(folder, "big-endian.tif", tiff([(700, 1, len(xmp), xmp)], big_endian=True)[0])
    write(folder, "packet-in-entry.tif", tiff([(700, 1, 4, b"<x/>")])[0])

    folder = os.path.join(corpus, "metadata-rewrite")
    exif, _ = tiff([(0x010F, 2, 5, b"Seed\0"), (0x0131, 2, 5, b"Seed\0")])
    thumb = jpeg_picture(grey=True)
    exif_with_thumb = bytearray(exif)
    # A second directory holding a JPEG thumbnail.
    ifd1 = len(exif_with_thumb)
    exif_with_thumb += struct.pack("<H", 2) + struct.pack("<HHII", 513, 4, 1, ifd1 + 30) + \
        struct.pack("<HHII", 514, 4, 1, len(thumb)) + struct.pack("<I", 0) + thumb
    first = struct.unpack_from("<I", exif_with_thumb, 4)[0]
    count = struct.unpack_from("<H", exif_with_thumb, first)[0]
    struct.pack_into("<I", exif_with_thumb, first + 2 + 12 * count, ifd1)
    segments = (app(0xE1, b"Exif\0\0" + bytes(exif_with_thumb)) +
                app(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + xmp) + icc_segments(rgb, 1) +
                app(0xFE, b"a comment") + app(0xED, b"Photoshop 3.0\08BIM\4\4\0\0\0\0\0\0"))
    write(folder, "rewrite.jpg", with_segments(picture, segments))
    write(folder, "mpf.jpg", multi_picture(with_segments(picture, segments), jpeg_picture(grey=True)))
    write(folder, "rewrite.png", png([iccp(rgb), png_chunk(b"eXIf", exif), itxt_xmp(xmp),
                                      png_chunk(b"tEXt", b"Comment\0seed"), png_chunk(b"tIME", b"\x07\xea\1\1\0\0\0")]))
    webp = subprocess.run(["convert", "-size", "8x8", "gradient:red-blue", "-strip", "-quality", "80", "webp:-"],
                          check=True, capture_output=True).stdout
    assert webp[12:16] == b"VP8 ", webp[12:16]
    vp8 = webp[12:]

    def riff_chunk(kind, data):
        return kind + struct.pack("<I", len(data)) + data + bytes(len(data) % 2)
    vp8x = riff_chunk(b"VP8X", bytes([0x2C, 0, 0, 0]) + (7).to_bytes(3, "little") + (7).to_bytes(3, "little"))
    body = b"WEBP" + vp8x + riff_chunk(b"ICCP", rgb) + vp8 + riff_chunk(b"EXIF", exif) + riff_chunk(b"XMP ", xmp)
    write(folder, "rewrite.webp", b"RIFF" + struct.pack("<I", len(body)) + body)
    for name in ("iccp-large-metadata.png", "app2-short.jpg"):
        with open(os.path.join(corpus, "icc", name), "rb") as f:
            write(folder, name, f.read())

    exif_other, _ = tiff([(0x010F, 2, 5, b"Seed\0"), (0xA431, 2, 5, b"4711\0")])
    multi_picture_seeds(os.path.join(corpus, "multi-picture"), with_segments(picture, segments),
                        with_segments(jpeg_picture(grey=True), app(0xE1, b"Exif\0\0" + exif_other)))


if __name__ == "__main__":
    main()
