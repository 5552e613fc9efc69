#!/usr/bin/env bash
# The comparison viewer under a real X server (xvfb-run): while a 24-megapixel
# original decodes on the worker lane and preview generations overtake one
# another, the GUI thread's 5 ms heartbeat must never wait more than 50 ms, and
# the image cache must end holding at most one generation's two images and one
# original. Also times the display decodes against plain decoders (bench/micro).
#
# bench/viewer-vs-plain-decoders.sh [BUILD]   (default build folder: build)
source "$(dirname "$0")/lib.sh"
private_runtime_dir
cd "$root"
build=${1:-build}

convert -seed 6 -size 6000x4000 plasma:fractal -blur 0x1 -quality 90 "$work/original.jpg"
convert -seed 4 -size 1080x1350 plasma:fractal -blur 0x1 -depth 8 "$work/reference.png"
convert "$work/reference.png" -quality 85 "$work/output.jpg"

echo "heartbeat (target: longest gap while decoding <= 50 ms; images held <= 3):"
for run in 1 2 3; do
  xvfb-run -a "$build/bench/veltrane-viewer-heartbeat" "$work/original.jpg" "$work/reference.png" "$work/output.jpg"
done

echo "display decode against plain decoders (target: display <= 1.3 x plain):"
"$build/bench/veltrane-benchmarks" --benchmark_filter='DisplayDecode' \
  --benchmark_enable_random_interleaving=true 2>/dev/null | grep -E '_median'
