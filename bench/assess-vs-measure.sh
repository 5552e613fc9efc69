#!/usr/bin/env bash
# The quality assessment beside the measurement of the same pair, pinned to one
# core: the 12-megapixel photograph of bench/measure-vs-ffmpeg.sh as a PNG and
# its `cjpeg -quality 80` JPEG. Then the checks on real files: a photograph
# against its JPEGs at quality 95 and 30, a screenshot-like PNG, and the colour
# profile check on Display P3 and sRGB JPEGs.
# Usage: bench/assess-vs-measure.sh [PHOTO] ; RUNS=N rounds (default 5).
source "$(dirname "$0")/lib.sh"

bench=${VELTRANE_BENCH:-$root/build/bench/veltrane-bench}
runs=${RUNS:-5}
photo=${1:-/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg}
cpu=$(pinned_cpu)

convert "$photo" -resize 4619x2598! -strip "$work/ref.png"
convert "$work/ref.png" ppm:- | cjpeg -quality 80 > "$work/cand.jpg"

echo "== assess (policy provisional-high) against measure, one core, $runs rounds each, alternating"
: > "$work/measure.txt"; : > "$work/prepared.txt"; : > "$work/assess.txt"
for round in $(seq "$runs"); do
  taskset -c "$cpu" "$bench" measure "$work/ref.png" "$work/cand.jpg" | jq .timings.measure >> "$work/measure.txt"
  taskset -c "$cpu" "$bench" measure "$work/ref.png" "$work/cand.jpg" --prepared | jq .timings.measure >> "$work/prepared.txt"
  taskset -c "$cpu" "$bench" assess "$work/ref.png" "$work/cand.jpg" --policy provisional-high | jq .timings.assess >> "$work/assess.txt"
done
m=$(fastest < "$work/measure.txt"); p=$(fastest < "$work/prepared.txt"); a=$(fastest < "$work/assess.txt")
echo "measure $m s; measure against a prepared reference $p s; assess $a s; assess / measure = $(echo "$a / $m" | bc -l | cut -c1-5)"

echo; echo "== real files"
convert "$work/ref.png" -quality 95 "$work/q95.jpg"
convert "$work/ref.png" -quality 30 "$work/q30.jpg"
for q in q95 q30; do
  echo "$q: $("$bench" assess "$work/ref.png" "$work/$q.jpg" --policy provisional-high | jq -c '{passed, failedChecks, ssim: .assessment.measurements.ssim, chromaSSIM: .assessment.measurements.chromaSSIM, worstTileSSIM: .assessment.measurements.worstTileSSIM, deltaE2000Mean: .assessment.measurements.deltaE2000Mean, deltaE2000P99: .assessment.measurements.deltaE2000P99, kind: .assessment.content.kind}')"
done
args=(); for i in $(seq 0 30); do args+=(-draw "text 30,$((90 + i * 22)) 'Settings item number $i: enable the option and apply the change'"); done
convert -size 1280x800 xc:'#ececec' -fill white -draw "rectangle 20,60 620,780" -fill '#3b73b9' \
  -draw "rectangle 0,0 1280,40" -fill black -font DejaVu-Sans -pointsize 15 "${args[@]}" "$work/screenshot.png"
echo "screenshot: $("$bench" assess "$work/screenshot.png" "$work/screenshot.png" | jq -c .assessment.content)"

echo; echo "== colour profiles"
python3 - "$root" "$work" <<'PY'
import re, sys
root, work = sys.argv[1], sys.argv[2]
source = open(root + '/Platform/colour/BuiltInProfiles.cpp').read()
for name, out in (('displayP3Bytes', 'p3.icc'), ('sRGBBytes', 'srgb.icc')):
    start = source.index(name + '[')
    body = source[source.index('{', start) + 1:source.index('};', start)]
    open(work + '/' + out, 'wb').write(bytes(int(v, 0) for v in re.findall(r'0x[0-9a-fA-F]+|\b\d+\b', body)))
PY
printf '#include <lcms2.h>\nint main(int c, char** v) { return cmsSaveProfileToFile(cmsCreate_sRGBProfile(), v[1]) ? 0 : 1; }\n' > "$work/lcms.c"
gcc "$work/lcms.c" -llcms2 -o "$work/lcms" && "$work/lcms" "$work/lcms-srgb.icc"
convert "$work/ref.png" -resize 50% -strip -profile "$work/p3.icc" -quality 92 "$work/p3.jpg"
convert "$work/p3.jpg" -quality 80 "$work/p3-reencode.jpg"
cp "$work/p3.jpg" "$work/p3-noprofile.jpg"; exiftool -q -overwrite_original -icc_profile:all= "$work/p3-noprofile.jpg"
convert "$work/ref.png" -resize 50% -strip -profile "$work/srgb.icc" -quality 92 "$work/srgb.jpg"
convert "$work/srgb.jpg" -strip -profile "$work/lcms-srgb.icc" "$work/srgb-lcms.jpg"
for pair in "p3.jpg p3-reencode.jpg" "p3.jpg p3-noprofile.jpg" "srgb.jpg srgb-lcms.jpg"; do
  set -- $pair
  echo "$1 → $2: $("$bench" assess "$work/$1" "$work/$2" | jq -c '{outcome: .profile.outcome, maxDeltaE2000: .profile.maxDeltaE2000, samples: .profile.samples, profileSeconds: .timings.profile}')"
done
