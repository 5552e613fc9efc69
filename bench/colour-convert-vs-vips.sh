#!/usr/bin/env bash
# Colour conversion of a 24-megapixel 8-bit RGBX Display P3 image on one thread,
# side by side with `vips icc_transform` (VIPS_CONCURRENCY=1) in one hyperfine run
# on the same uncompressed TIFF. Ours converts to 32-bit float RGBA in extended
# linear sRGB and keeps it in memory; vips converts to our linear sRGB profile
# (relative colorimetric, 8 bits, its only depths are 8 and 16) and writes a .v file.
#   bench/colour-convert-vs-vips.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
"$tool" write-profile kCGColorSpaceDisplayP3 "$work/p3.icc"
"$tool" write-profile kCGColorSpaceLinearSRGB "$work/linear.icc"
# Photo-like content, 6000 × 4000, a fourth unused byte per pixel, the P3 profile embedded.
convert -seed 6 -size 6000x4000 plasma:fractal -blur 0x1 -alpha opaque -depth 8 -profile "$work/p3.icc" \
  -compress none "$work/input.tif"
"$tool" colour-convert "$work/input.tif"
export VIPS_CONCURRENCY=1
hyperfine --warmup 2 --runs ${RUNS:-10} \
  -n ours "$tool colour-convert $work/input.tif 2>/dev/null" \
  -n vips "vips icc_transform $work/input.tif $work/vips.v $work/linear.icc --embedded --intent relative" \
  -n vips16 "vips icc_transform $work/input.tif $work/vips16.v $work/linear.icc --embedded --intent relative --depth 16"
