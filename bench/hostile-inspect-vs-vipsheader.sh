#!/usr/bin/env bash
# Inspection of hostile containers stays linear in the file's bytes, with memory
# of the file plus a few MiB: wall time and peak RSS of `veltrane-bench inspect`
# and `veltrane-bench decode` side by side with `vipsheader` on the same files:
#   - a PNG of signature, header and zeros (millions of empty, broken chunks),
#   - a JPEG of a frame header followed by millions of empty comment segments,
#   - EXIF whose entries all name the same bytes: 1,750 entries over the seven
#     directories the metadata library reads naming 40,000 bytes (70 MB of
#     values in 61 KB), in a JPEG's APP1 and a PNG's eXIf chunk, and 4,000 in a
#     TIFF's own directory naming 60,000 bytes; and a small photograph first,
#     whose figures are the baseline.
# SIZE_MB sets the size of the first two (default 64); SIZE_MB=2048 runs the 2 GB shape.
#   bench/hostile-inspect-vs-vipsheader.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
size_mb=${SIZE_MB:-64}

photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
convert "$photo" -resize 640x480 -quality 90 "$work/small.jpg"
convert "$work/small.jpg" "$work/small.png"
python3 - "$work" "$size_mb" <<'PY'
import struct, sys, zlib
work, size = sys.argv[1], int(sys.argv[2]) << 20
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(f"{work}/zeros.png", "wb") as f:
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 48, 8, 2, 0, 0, 0))
    f.write(head)
    f.truncate(size)
with open(f"{work}/comments.jpg", "wb") as f:
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, 48, 64, 1) + b"\x01\x11\x00"
    f.write(b"\xff\xd8" + sof)
    block = b"\xff\xfe\x00\x02" * (1 << 18)
    for _ in range((size - 2 - len(sof)) // len(block)):
        f.write(block)
    f.write(b"\xff\xd9")
# EXIF spread as the metadata library reads it: seven directories (IFD0 to IFD3
# of the chain, and EXIF, GPS and interoperability) of 250 entries, every entry
# but the pointers naming the same 40,000 bytes: 70 MB of values in 61 KB.
def entry(tag, kind, count, value):
    return struct.pack("<HHII", tag, kind, count, value)
n, shared = 250, 40000
per = 2 + 12 * n + 4
at = [8 + i * per for i in range(7)]
def directory(pointers, following):
    entries = [entry(tag, 4, 1, at[target]) for tag, target in pointers]
    entries += [entry(0xC000 + i, 7, shared, at[6] + per) for i in range(n - len(pointers))]
    return struct.pack("<H", n) + b"".join(entries) + struct.pack("<I", following)
block = (b"II*\0" + struct.pack("<I", 8) + directory([(34665, 4), (34853, 5)], at[1]) + directory([], at[2]) +
         directory([], at[3]) + directory([], 0) + directory([(40965, 6)], 0) + directory([], 0) +
         directory([], 0) + b"v" * shared)
jpeg = open(f"{work}/small.jpg", "rb").read()
app1 = b"Exif\0\0" + block
with open(f"{work}/exif-repeated.jpg", "wb") as f:
    f.write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:])
png = open(f"{work}/small.png", "rb").read()
with open(f"{work}/exif-repeated.png", "wb") as f:
    f.write(png[:33] + chunk(b"eXIf", block) + png[33:])
# A 1 × 1 grey TIFF whose own directory adds 4,000 entries naming the same 60,000 bytes.
image = [(256, 3, 1, 1), (257, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1), (273, 4, 1, 0),
         (277, 3, 1, 1), (278, 3, 1, 1), (279, 4, 1, 1)]
repeated = 4000
count = len(image) + repeated
values = 8 + 2 + 12 * count + 4
tiff = b"II*\0" + struct.pack("<IH", 8, count)
for tag, kind, n_, value in image:
    tiff += entry(tag, kind, n_, values + 60000 if tag == 273 else value)
for i in range(repeated):
    tiff += entry(0xC000 + i, 7, 60000, values)
with open(f"{work}/exif-repeated.tif", "wb") as f:
    f.write(tiff + struct.pack("<I", 0) + b"v" * 60000 + b"\x80")
PY
ls -l "$work"

measure() {
  local name=$1; shift
  # %e wall seconds, %U and %S processor seconds, %M peak resident KiB; the
  # tools' own output is not wanted.
  /usr/bin/time -f "$name: %e s, processor %U + %S s, peak %M KiB" "$@" >/dev/null 2>"$work/time" || true
  tail -1 "$work/time"
}
for file in small.jpg exif-repeated.jpg exif-repeated.png exif-repeated.tif zeros.png comments.jpg; do
  echo "== $file ($(du -h --apparent-size "$work/$file" | cut -f1))"
  measure "ours inspect" "$tool" inspect "$work/$file"
  measure "ours decode " "$tool" decode "$work/$file" --policy preserveTag
  measure "vipsheader  " vipsheader "$work/$file"
done
