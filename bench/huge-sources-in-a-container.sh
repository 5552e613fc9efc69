#!/usr/bin/env bash
# Sources far larger than a conversion may hold, beside a normal photograph,
# inspected and exported inside a small memory cgroup: an uncompressed 18,000 ×
# 18,000 RGB TIFF (972 MB, its directory after its strip) and a small JPEG
# followed by zeros to 2 GiB (both sparse files) must be refused with a
# sentence naming their size; a JPEG followed by zeros to 500 MB, within that
# limit, is inspected from its headers and refused by the memory budget, which
# names what it needs, before it is read whole; the photograph is exported, and
# nothing is killed.
#
# The cgroup is made in the v1 memory hierarchy, beneath the script's own group,
# or, where the unified hierarchy offers the memory controller, under that
# (CGROUP=v1|v2 chooses).
# Run as root. LIMIT is the cgroup's limit in MiB (600).
#   bench/huge-sources-in-a-container.sh [BUILD_DIR]
BENCH_TMP=${TMPDIR:-/var/tmp}
source "$(dirname "$0")/lib.sh"
tool=$(realpath "${1:-$root/build}/bench/veltrane-bench")
limit_mib=${LIMIT:-600}
kind=${CGROUP:-}

mkdir "$work/sources"
python3 - "$work/sources" <<'PY'
import struct, sys
folder = sys.argv[1]
side, strip = 18000, 18000 * 18000 * 3
entries = [(256, 4, 1, side), (257, 4, 1, side), (258, 3, 3, None), (259, 3, 1, 1), (262, 3, 1, 2),
           (273, 4, 1, 8), (277, 3, 1, 3), (278, 4, 1, side), (279, 4, 1, strip), (284, 3, 1, 1)]
directory = 8 + strip
bits = directory + 2 + 12 * len(entries) + 4
ifd = struct.pack("<H", len(entries))
for tag, kind, count, value in entries:
    ifd += struct.pack("<HHII", tag, kind, count, bits if value is None else value)
ifd += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8)
with open(f"{folder}/huge.tif", "wb") as f:
    f.write(b"II*\0" + struct.pack("<I", directory))
    f.seek(directory)
    f.write(ifd)
PY
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
convert "$photo" -resize 4000x3000^ -gravity center -extent 4000x3000 -quality 90 "$work/sources/photo.jpg"
convert "$photo" -resize 4000x3000^ -gravity center -extent 4000x3000 -quality 80 "$work/sources/padded.jpg"
cp "$work/sources/padded.jpg" "$work/sources/padded-500mb.jpg"
truncate -s 2G "$work/sources/padded.jpg"
truncate -s 500M "$work/sources/padded-500mb.jpg"
ls -ls "$work/sources"

make_memory_cgroup "$kind" "$limit_mib"
cleanup() {
  local status=$?
  remove_memory_cgroup
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
inside() { in_memory_cgroup "$@"; }

echo "cgroup $kind, limit ${limit_mib} MiB; $(nproc) processors, shared with other work; $(uptime | sed 's/.*load/load/')"
failures=0
for file in huge.tif padded.jpg padded-500mb.jpg photo.jpg; do
  inside /usr/bin/time -o "$work/time" -f '%e %M' "$tool" inspect "$work/sources/$file" >"$work/inspect.out" || true
  read -r seconds rss < <(tail -1 "$work/time")
  printf 'inspect %s: %s (%.2f s, peak RSS %.0f MiB)\n' "$file" \
    "$(jq -r 'if .category then "refused: " + .message else "\(.encodedPixelSize.width) × \(.encodedPixelSize.height)" end' "$work/inspect.out")" \
    "$seconds" "$(echo "$rss / 1024" | bc -l)"
done

mkdir "$work/out"
status=0
inside /usr/bin/time -o "$work/time" -f '%e %M' "$tool" export --folder "$work/out" --workflow convert \
  --destination 2048x1536 "$work/sources/huge.tif" "$work/sources/padded.jpg" "$work/sources/padded-500mb.jpg" \
  "$work/sources/photo.jpg" \
  >"$work/export.out" 2>"$work/export.err" || status=$?
read -r seconds rss < <(tail -1 "$work/time")
sed 's/^/export: /' "$work/export.err" | grep -v '^export: *$' | cut -c1-300
jq -s -r 'last | .payload.entries[] | "output \(.sourceID // .outputID // "?"): \(.state)" +
  (if .result.error then "; \(.result.error.message)" else "" end)' "$work/export.out" 2>/dev/null || true
[ -z "${KEEP:-}" ] || cp "$work/export.out" "$KEEP"
files=$(find "$work/out" -type f | wc -l)
printf 'export exit %s in %.1f s, peak RSS %.0f MiB; files written %s; OOM kills in the cgroup: %s\n' \
  "$status" "$seconds" "$(echo "$rss / 1024" | bc -l)" "$files" "$(memory_cgroup_oom_kills)"
[ "$(grep -c "Source file is too large to read" "$work/export.err")" = 2 ] || failures=$((failures + 1))
jq -s -e 'last | [.payload.entries[] | select(.result.error.context.issue == "batchMemory")] | length == 1' \
  "$work/export.out" >/dev/null || failures=$((failures + 1))
[ "$files" = 1 ] || failures=$((failures + 1))
[ "$(memory_cgroup_oom_kills)" = 0 ] || failures=$((failures + 1))
echo "$failures check(s) failed"
[ "$failures" = 0 ]
