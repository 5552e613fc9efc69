#!/usr/bin/env bash
# The metadata-only rewrite of the metadata benchmark's camera JPEG (17
# megapixels, EXIF with a maker note and a thumbnail, XMP, GPS, IPTC, comment)
# under the clean policy, side by side with other tools in one go:
#   - whole process less the pixel comparison against `exiv2 -d a` rewriting a
#     copy of it (target ≤ 1.5 ×); our pixel comparison's own time is read from
#     the command's timings and taken off its mean;
#   - the pixel comparison against `djpeg` of both files (target ≤ 1.1 ×);
#   - peak RSS against WorkingMemoryModel::verificationOnlyEstimate of the source.
#   bench/rewrite-vs-exiv2.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool="$build/bench/veltrane-bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/metadata-inputs.sh"
make_metadata_inputs
input=$work/camera.jpg
runs=${RUNS:-15}
echo "input: $(identify -format '%w × %h' "$input"), $(stat -c %s "$input") bytes"

hyperfine --warmup 2 --runs "$runs" -N --export-json "$work/whole.json" \
  --prepare "rm -f $work/ours.jpg $work/exiv2.jpg" \
  -n ours "$tool rewrite $input $work/ours.jpg --policy clean" \
  -n exiv2 "bash -c 'cp $input $work/exiv2.jpg && exiv2 -d a $work/exiv2.jpg'"
pixels=0
for _ in $(seq 5); do
  rm -f "$work/ours.jpg"
  p=$("$tool" rewrite "$input" "$work/ours.jpg" --policy clean | jq '.timings.pixels')
  pixels=$(echo "$pixels + $p / 5" | bc -l)
done
ours=$(jq '.results[] | select(.command == "ours") | .mean' "$work/whole.json")
exiv2=$(jq '.results[] | select(.command == "exiv2") | .mean' "$work/whole.json")
printf 'whole process less pixels: ours %.1f ms (pixels %.1f ms), exiv2 %.1f ms, ratio %.2f (target ≤ 1.5)\n' \
  "$(echo "($ours - $pixels) * 1000" | bc -l)" "$(echo "$pixels * 1000" | bc -l)" "$(echo "$exiv2 * 1000" | bc -l)" \
  "$(echo "($ours - $pixels) / $exiv2" | bc -l)"

rm -f "$work/ours.jpg"
"$tool" rewrite "$input" "$work/ours.jpg" --policy clean > /dev/null
hyperfine --warmup 2 --runs "$runs" -N --export-json "$work/djpeg.json" \
  -n djpeg "bash -c 'djpeg -outfile /dev/null $input && djpeg -outfile /dev/null $work/ours.jpg'"
djpeg=$(jq '.results[0].mean' "$work/djpeg.json")
printf 'pixel comparison: ours %.1f ms, djpeg of both %.1f ms, ratio %.2f (target ≤ 1.1)\n' \
  "$(echo "$pixels * 1000" | bc -l)" "$(echo "$djpeg * 1000" | bc -l)" "$(echo "$pixels / $djpeg" | bc -l)"

rm -f "$work/ours.jpg"
/usr/bin/time -f '%M' -o "$work/rss" "$tool" rewrite "$input" "$work/ours.jpg" --policy clean > /dev/null
read -r width height < <(identify -format '%w %h\n' "$input")
pixels_count=$((width * height))
size=$(stat -c %s "$input")
# verificationOnlyEstimate of an 8-bit source: 3 × (pixels × 4 × 2) + 4 × file bytes + the process baseline.
estimate=$((3 * pixels_count * 8 + 4 * size + 16777216))
printf 'peak RSS %d KiB; verification-only estimate %d KiB\n' "$(cat "$work/rss")" "$((estimate / 1024))"
