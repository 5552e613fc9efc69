#!/usr/bin/env bash
# The WebP encoder against cwebp on the same pixels, in one run:
#   lossy at quality 0.8, method 4, transparent colours kept (cwebp -q 80 -m 4 -exact);
#   lossless at the preset level the effort policy picks for the image (cwebp -lossless -z LEVEL -exact).
# Input: a photograph (default: the 12-megapixel crop of a camera photograph
# shipped by Debian's mate-backgrounds), turned into one PPM both tools read.
# Usage: bench/webp-vs-cwebp.sh [PHOTO] ; RUNS=N sets the timed runs per command.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${VELTRANE_BENCH:-$root/build/bench/veltrane-bench}
runs=${RUNS:-5}
photo=${1:-/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -eq 0 ]; then
  # 4000 × 3000 = 12 megapixels from the middle of the 5640 × 3172 photograph.
  convert "$photo" -crop 4000x3000+820+86 +repage -strip "$work/photo.ppm"
else
  convert "$photo" -strip "$work/photo.ppm"
fi
echo "input: $(identify -format '%w × %h' "$work/photo.ppm") from $photo"

compare() { # name ours-args cwebp-args
  local name=$1 ours=$2 theirs=$3
  hyperfine -N -w 1 -r "$runs" --export-json "$work/$name.json" \
    -n "veltrane $name" "$bench webp $work/photo.ppm $work/$name-ours.webp $ours" \
    -n "cwebp $name" "cwebp -quiet $theirs $work/photo.ppm -o $work/$name-cwebp.webp" >/dev/null
  local ours_bytes theirs_bytes
  ours_bytes=$(stat -c %s "$work/$name-ours.webp")
  theirs_bytes=$(stat -c %s "$work/$name-cwebp.webp")
  # Our files carry the reference's ICC profile; cwebp writes none without -metadata icc.
  webpmux -strip icc "$work/$name-ours.webp" -o "$work/$name-ours-noicc.webp" >/dev/null 2>&1 ||
    cp "$work/$name-ours.webp" "$work/$name-ours-noicc.webp"
  local same="differs"
  cmp -s "$work/$name-ours-noicc.webp" "$work/$name-cwebp.webp" && same="identical"
  jq -r --arg name "$name" --argjson ob "$ours_bytes" --argjson tb "$theirs_bytes" --arg same "$same" '
    .results as $r
    | "\($name): veltrane \($r[0].mean | .*1000 | round) ms ± \($r[0].stddev | .*1000 | round) (user \($r[0].user | .*1000 | round)), "
      + "cwebp \($r[1].mean | .*1000 | round) ms ± \($r[1].stddev | .*1000 | round) (user \($r[1].user | .*1000 | round)), "
      + "time ratio \($r[0].mean / $r[1].mean | .*1000 | round / 1000); "
      + "bytes \($ob) vs \($tb), size ratio \($ob / $tb | .*10000 | round / 10000); bitstream without ICCP \($same)"
  ' "$work/$name.json"
}

compare lossy "--quality 0.8 --method 4" "-q 80 -m 4 -exact"

level=$("$bench" webp "$work/photo.ppm" "$work/probe.webp" --lossless | jq -r '.parameters["lossless preset level"]')
echo "effort policy picks lossless preset level $level"
compare lossless "--lossless" "-lossless -z $level -exact"
