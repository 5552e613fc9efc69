#!/usr/bin/env bash
# Inspection of hostile containers stays linear in the file's bytes, with memory
# of the file plus a few MiB: wall time and peak RSS of `veltrane-bench inspect`
# and `veltrane-bench decode` side by side with `vipsheader` on the same files:
#   - a PNG of signature, header and zeros (millions of empty, broken chunks),
#   - a JPEG of a frame header followed by millions of empty comment segments.
# SIZE_MB sets the size (default 64); SIZE_MB=2048 runs the 2 GB shape.
#   bench/hostile-inspect-vs-vipsheader.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
size_mb=${SIZE_MB:-64}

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
PY
ls -l "$work"

measure() {
  local name=$1; shift
  # %e wall seconds, %M peak resident KiB; the tools' own output is not wanted.
  /usr/bin/time -f "$name: %e s, peak %M KiB" "$@" >/dev/null 2>"$work/time" || true
  tail -1 "$work/time"
}
for file in zeros.png comments.jpg; do
  echo "== $file ($size_mb MiB)"
  measure "ours inspect" "$tool" inspect "$work/$file"
  measure "ours decode " "$tool" decode "$work/$file" --policy preserveTag
  measure "vipsheader  " vipsheader "$work/$file"
done
