#!/usr/bin/env bash
# Multi-picture JPEGs of hostile index shapes, made from the camera photograph
# of the metadata inputs (bench/helpers/metadata-inputs.sh) scaled to 3072 × 1728,
# beside the honest file they are made from:
#   honest.jpg    the photograph with an index listing one preview picture
#                 (1616 × 909, the camera's EXIF), as cameras write one
#   named.jpg     the same, its index listing the preview 4,001 times, each
#                 entry claiming 0xFFFFFFFF bytes
#   comments.jpg  the photograph with an index of 4,000 entries pointing at a
#                 start of image before a million empty comment segments (4 MB)
#                 and then the preview
#   padded.jpg    the photograph, 15 MB of zeros, then 4,000 tiny pictures (an
#                 8 × 8 JPEG with GPS and a serial number), each listed
# For each file, on one core (taskset: CPU, or the first allowed), alternated
# with the honest file in every round: `veltrane-bench inspect`, the metadata
# plan under privacy (`veltrane-bench metadata --policy privacy`: how many items
# it removes, over how many pictures) and every workflow's export through a
# headless window (`veltrane-bench workspace --export DIR --workflow W`); the
# fastest of RUNS (2) with its peak resident memory, the time ratio and the
# peak over the honest file's. Target: each within 3× the honest file's time
# and +64 MiB of its peak.
#   bench/multi-picture-shapes-vs-honest.sh [BUILD_DIR]
source "$(dirname "$0")/lib.sh"
tool=$(realpath "${1:-$root/build}/bench/veltrane-bench")
runs=${RUNS:-2}
cpu=$(pinned_cpu)
source "$bench_dir/helpers/metadata-inputs.sh"
make_metadata_inputs

convert "$work/camera.jpg" -resize 3072x1728 -quality 92 "$work/primary.jpg"
exiftool -q -overwrite_original -tagsFromFile "$work/camera.jpg" -all:all "$work/primary.jpg"
convert "$work/camera.jpg" -resize 1616x909 -quality 85 "$work/preview.jpg"
exiftool -q -overwrite_original -tagsFromFile "$work/camera.jpg" -EXIF:all "$work/preview.jpg"
convert -size 8x8 gradient:red-blue -quality 80 "$work/tiny.jpg"
exiftool -q -overwrite_original -GPSLatitude=48.2 -GPSLatitudeRef=N -SerialNumber=4711 "$work/tiny.jpg"
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
primary, preview, tiny = (open(f"{work}/{name}.jpg", "rb").read() for name in ("primary", "preview", "tiny"))

def indexed(listings, tail):
    """The primary with an index (APP2 "MPF", big-endian) listing itself and, for
    each (at, size), the bytes at `at` of tail, which follows it."""
    def index(primary_size):
        entries = struct.pack(">IIIHH", 0x20030000, primary_size, 0, 0, 0) + b"".join(
            struct.pack(">IIIHH", 0x00010002, size, max(primary_size - 10 + at, 0), 0, 0) for at, size in listings)
        ifd = struct.pack(">H", 3) + struct.pack(">HHI4s", 0xB000, 7, 4, b"0100") + \
            struct.pack(">HHII", 0xB001, 4, 1, len(listings) + 1) + \
            struct.pack(">HHII", 0xB002, 7, len(entries), 8 + 2 + 36 + 4) + struct.pack(">I", 0)
        body = b"MPF\0" + b"MM\0*" + struct.pack(">I", 8) + ifd + entries
        return b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body
    # The offsets count from the index's TIFF header, 10 bytes into the file.
    return primary[:2] + index(len(primary) + len(index(0))) + primary[2:] + tail

def write(name, data):
    open(f"{work}/{name}.jpg", "wb").write(data)

write("honest", indexed([(0, len(preview))], preview))
write("named", indexed([(0, 0xFFFFFFFF)] * 4001, preview))
run = b"\xff\xd8" + b"\xff\xfe\x00\x02" * 1000000 + preview[2:]
write("comments", indexed([(0, len(run))] * 4000, run))
padding = 15 << 20
write("padded", indexed([(padding + i * len(tiny), len(tiny)) for i in range(4000)], bytes(padding) + tiny * 4000))
PY

# Seconds and peak KiB of the fastest run of COMMAND (inspect, plan or a
# workflow's name) on FILE; the plan's figures and the exported count beside.
measure() {
  local command=$1 file=$2
  rm -rf "$work/out" && mkdir "$work/out"
  case $command in
    inspect) set -- "$tool" inspect "$file" ;;
    plan) set -- "$tool" metadata "$file" --policy privacy ;;
    *) set -- "$tool" workspace --export "$work/out" --workflow "$command" "$file" ;;
  esac
  # Timed to the nanosecond, not in /usr/bin/time's hundredths, which round
  # a 0.06 s inspection by a sixth; its peak memory is kept.
  local start end
  start=$(now)
  taskset -c "$cpu" /usr/bin/time -o "$work/time" -f '%M' "$@" >"$work/run.out" 2>/dev/null || true
  end=$(now)
  local extra=""
  case $command in
    inspect) ;;
    plan)
      extra=$(jq -r '"\(.plan.removed | length) items, \([.plan.removed[] | .picture // 1] | unique | length) pictures"' \
        "$work/run.out" 2>/dev/null || echo "no plan") ;;
    *) extra="$(find "$work/out" -type f | wc -l) exported" ;;
  esac
  echo "$(echo "$end - $start" | bc -l) $(tail -1 "$work/time") $extra"
}

# A over B, B taken as at least a millisecond.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b < 0.001) b = 0.001; printf "%.2f", a / b }'; }

files=(honest named comments padded)
echo "$(nproc) processors, pinned to processor $cpu; vectors: ${VELTRANE_BENCH_VECTORS:-all the processor has}"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
for file in "${files[@]}"; do echo "$file.jpg $(stat -c %s "$work/$file.jpg") bytes"; done
printf 'step\tfile\tseconds\tpeak MiB\ttime ratio\tpeak over honest MiB\tresult\n'
for command in inspect plan optimise social ecommerce web convert metadata; do
  declare -A seconds=() kib=() result=()
  for _ in $(seq "$runs"); do
    for file in "${files[@]}"; do
      read -r s k rest < <(measure "$command" "$work/$file.jpg")
      if [ -z "${seconds[$file]:-}" ] || awk -v a="$s" -v b="${seconds[$file]}" 'BEGIN { exit !(a < b) }'; then
        seconds[$file]=$s
        kib[$file]=$k
      fi
      result[$file]=$rest
    done
  done
  for file in "${files[@]}"; do
    printf '%s\t%s\t%.3f\t%.0f\t%s\t%+.0f\t%s\n' "$command" "$file" "${seconds[$file]}" \
      "$(echo "${kib[$file]} / 1024" | bc -l)" "$(ratio "${seconds[$file]}" "${seconds[honest]}")" \
      "$(echo "(${kib[$file]} - ${kib[honest]}) / 1024" | bc -l)" "${result[$file]}"
  done
  unset seconds kib result
done
echo "load now $(cut -d' ' -f1-3 /proc/loadavg)"
