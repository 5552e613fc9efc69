#!/usr/bin/env bash
# Turning a 24-megapixel 8-bit RGB image by orientation 6 (90° clockwise) on one
# thread: `veltrane-bench turn` against `vips rot d90` with VIPS_CONCURRENCY=1, in
# one hyperfine run. Each side is a whole process: ours fills a synthetic image in
# memory and turns it; vips maps an uncompressed .v file, turns it and writes one.
# The target is no slower than vips.
#   bench/turn-vs-vips.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
vips black "$work/black.v" 6000 4000 --bands 3
vips cast "$work/black.v" "$work/input.v" uchar
"$tool" turn 6000x4000 --orientation 6 --bytes-per-pixel 3 --repeat 5
export VIPS_CONCURRENCY=1
hyperfine --warmup 2 --runs ${RUNS:-15} \
  -n ours "$tool turn 6000x4000 --orientation 6 --bytes-per-pixel 3" \
  -n vips "vips rot $work/input.v $work/output.v d90"
