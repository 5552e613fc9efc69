#!/usr/bin/env bash
# Whole-process decode of a 24-megapixel JPEG: `veltrane-bench decode` (read,
# inspect, preflight, decode into memory) against `djpeg` on the same file, in one
# hyperfine run. The target is at most 1.15 × djpeg.
#   bench/decode-vs-djpeg.sh BUILD_DIR [INPUT.jpg]
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
input=${2:-}
if [ -z "$input" ]; then
  input=$work/photo.jpg
  # Photo-like content, 6000 × 4000, quality 90.
  convert -seed 6 -size 6000x4000 plasma:fractal -blur 0x1 -quality 90 "$input"
fi
"$tool" decode "$input" --policy preserveTag
hyperfine --warmup 3 --runs ${RUNS:-20} \
  -n ours "$tool decode $input --policy preserveTag" \
  -n djpeg "djpeg -outfile /dev/null $input"
