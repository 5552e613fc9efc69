#!/usr/bin/env bash
# Metadata inspection of a 17-megapixel camera JPEG (EXIF with a maker note and
# a thumbnail, XMP, GPS, IPTC and a comment), whole process, side by side with
# `exiv2 -pa` of the same file in one hyperfine run. Target: ours ≤ 1.5 × exiv2.
#   bench/metadata-vs-exiv2.sh [BUILD_DIR]
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
tool="$build/bench/veltrane-bench"
source "$bench_dir/helpers/metadata-inputs.sh"
make_metadata_inputs
input=$work/camera.jpg
echo "input: $(identify -format '%w × %h' "$input"), $(stat -c %s "$input") bytes"
hyperfine --warmup 3 --runs "${RUNS:-30}" -N \
  -n ours "$tool metadata $input" \
  -n ours-plan "$tool metadata $input --policy professional" \
  -n exiv2 "exiv2 -pa $input"
