#!/usr/bin/env bash
# The crop editor's picture of a 24-megapixel JPEG, made as the sheet makes it
# on its worker (read, decode upright, reduce by a whole factor into a
# 672 × 380 canvas's device pixels doubled, convert to premultiplied RGBA),
# against `djpeg` decoding the same file. djpeg runs under hyperfine (its
# start-up is a millisecond); ours is timed inside `veltrane-bench
# crop-picture`, since the sheet never starts a process and this tool's own
# start-up (it links Qt, OpenCV and every codec) is no part of the picture.
# Then the canvas's drag frame, offscreen (`veltrane-bench crop-drag`): one
# pointer move through to the painted canvas, beside painting the cached
# picture alone, without and with a subject's outline and strips.
# Targets: the picture ≤ 1.3 × djpeg; a drag frame < 4 ms and ≤ 2 × the picture alone.
#   bench/crop-picture-vs-djpeg.sh BUILD_DIR [INPUT.jpg]      (RUNS=n, FRAMES=n)
source "$(dirname "$0")/lib.sh"
private_runtime_dir
build=${1:-build}
tool=$build/bench/veltrane-bench
runs=${RUNS:-20}
input=${2:-}
if [ -z "$input" ]; then
  input=$work/photo.jpg
  # Photo-like content, 6000 × 4000, quality 90.
  convert -seed 6 -size 6000x4000 plasma:fractal -blur 0x1 -quality 90 "$input"
fi
# Alternate the two sides so that both meet the same load on a shared machine.
for _ in 1 2 3; do
  hyperfine --warmup 3 --runs "$runs" --export-json "$work/djpeg.json" -N "djpeg -outfile /dev/null $input" >/dev/null
  djpeg_ms=$(jq '.results[0].median * 1000' "$work/djpeg.json")
  picture=$("$tool" crop-picture "$input" --repeat "$runs")
  echo "$picture"
  ours_ms=$(echo "$picture" | jq '.medianMilliseconds')
  echo "djpeg median ${djpeg_ms} ms; picture median ${ours_ms} ms; ratio $(echo "$ours_ms $djpeg_ms" | awk '{printf "%.2f", $1 / $2}') (target ≤ 1.30)"
done
for _ in 1 2 3; do
  for subject in "" --subject; do
    drag=$(QT_QPA_PLATFORM=offscreen "$tool" crop-drag "$input" --frames "${FRAMES:-300}" $subject 2>/dev/null)
    echo "$drag"
    echo "$drag" | jq -r '"drag frame\(if .subject then " with a subject" else "" end) median \(.dragFrameMedianMilliseconds * 1000 | round / 1000) ms (target < 4), picture alone \(.pictureAloneMedianMilliseconds * 1000 | round / 1000) ms; ratio \(.ratio * 100 | round / 100) (target ≤ 2)"'
  done
done
