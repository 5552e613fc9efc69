#!/usr/bin/env bash
# Our JPEG at quality 0.85 beside `cjpeg -quality 85 -optimize`, side by side on
# the same pixels of a 24-megapixel photograph (both read one lossless copy).
# cjpeg embeds the same ICC profile that ours embeds, so only the coding differs.
#
#   bench/jpeg-size-vs-cjpeg.sh [BUILD_DIR]      (PHOTO=path.jpg picks the photograph)
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
bench=$build/bench/veltrane-bench

photo=${PHOTO:-}
if [ -z "$photo" ]; then
  for candidate in /usr/share/backgrounds/mate/nature/Garden.jpg /usr/share/backgrounds/mate/nature/Wood.jpg; do
    [ -f "$candidate" ] && photo=$candidate && break
  done
fi
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -strip PNG24:"$work/photo.png"
else
  convert -size 6000x4000 -seed 7 plasma:fractal -blur 0x3 -attenuate 0.3 +noise Gaussian -strip PNG24:"$work/photo.png"
fi
convert "$work/photo.png" "$work/photo.ppm"

"$bench" jpeg-encode "$work/photo.png" "$work/ours.jpg" --quality 0.85 > "$work/ours.json"
exiftool -q -b -ICC_Profile "$work/ours.jpg" > "$work/profile.icc"
cjpeg -quality 85 -optimize -icc "$work/profile.icc" -outfile "$work/cjpeg.jpg" "$work/photo.ppm"
cjpeg -quality 85 -optimize -outfile "$work/cjpeg-bare.jpg" "$work/photo.ppm"

ours=$(stat -c %s "$work/ours.jpg")
cjpeg=$(stat -c %s "$work/cjpeg.jpg")
bare=$(stat -c %s "$work/cjpeg-bare.jpg")
profile=$(stat -c %s "$work/profile.icc")
printf '%-34s %10s\n' "ours (quality 0.85, profile)" "$ours" "cjpeg -quality 85 -optimize -icc" "$cjpeg" \
  "cjpeg without profile" "$bare" "profile bytes" "$profile"
# Whole-process times: ours decodes the PNG copy first, cjpeg reads the PPM copy.
hyperfine --warmup 1 --runs 5 -N \
  "$bench jpeg-encode $work/photo.png $work/timed-ours.jpg --quality 0.85" \
  "cjpeg -quality 85 -optimize -icc $work/profile.icc -outfile $work/timed-cjpeg.jpg $work/photo.ppm" \
  --prepare "rm -f $work/timed-ours.jpg $work/timed-cjpeg.jpg" 2>&1 | grep -E "Time|±|faster|Benchmark" || true
if [ "$ours" -gt "$cjpeg" ]; then
  echo "FAIL: our JPEG is larger than cjpeg's" >&2
  exit 1
fi
