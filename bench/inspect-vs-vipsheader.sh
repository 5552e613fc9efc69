#!/usr/bin/env bash
# Inspecting a 24-megapixel JPEG decodes no pixels: whole-process time of
# `veltrane-bench inspect` side by side with `vipsheader` in one hyperfine run
# on the same file. Target: ours at most 1.5 × vipsheader.
#   bench/inspect-vs-vipsheader.sh BUILD_DIR [INPUT.jpg]
source "$(dirname "$0")/lib.sh"
build=${1:-build}
input=${2:-}
if [ -z "$input" ]; then
  input=$work/photo.jpg
  # Photo-like content with camera metadata and a Display P3 profile is not
  # needed for the header path; plasma at quality 92 gives a realistic size.
  convert -seed 6 -size 6000x4000 plasma:fractal -blur 0x1 -quality 92 "$input"
  exiftool -q -overwrite_original -Model=Camera -Orientation#=6 -DateTimeOriginal='2024:01:02 03:04:05' "$input"
fi
ls -l "$input"
hyperfine --warmup 3 --runs ${RUNS:-30} -N \
  -n ours "$build/bench/veltrane-bench inspect $input" \
  -n vipsheader "vipsheader $input"
