#!/usr/bin/env bash
# Lanczos-3 downscale of a 12-megapixel JPEG to 1080 × 810 on one thread, side by
# side with libvips in one hyperfine run on the same file. Both sides decode the
# JPEG and write a PPM; ours widens to premultiplied half-float RGBA as an export does.
#   bench/resize-vs-vips.sh BUILD_DIR [INPUT.jpg]
source "$(dirname "$0")/lib.sh"
build=${1:-build}
input=${2:-}
if [ -z "$input" ]; then
  input=$work/photo.jpg
  # Photo-like content: fractal plasma, lightly blurred, quality 92.
  convert -seed 6 -size 4000x3000 plasma:fractal -blur 0x1 -quality 92 "$input"
fi
export VIPS_CONCURRENCY=1
hyperfine --warmup 2 --runs ${RUNS:-15} \
  -n ours "$build/bench/veltrane-bench resize $input $work/ours.ppm 0.27 lanczos3 half 2>/dev/null" \
  -n vips "vips resize $input $work/vips.ppm 0.27 --kernel lanczos3"
