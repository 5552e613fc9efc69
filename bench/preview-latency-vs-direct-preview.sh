#!/usr/bin/env bash
# The preview controller's latency, measured in process by veltrane-bench
# preview-latency: from the last request of a burst to the phase ready, beside a
# direct ConversionService::preview of the same request, both in the same run, on
# a 12-megapixel JPEG resized to 1080 × 1350 by perceptual search.
# Targets: latency ≤ 250 ms + 1.1 × the direct preview; no main-loop task of the
# controller over 2 ms.
#   bench/preview-latency-vs-direct-preview.sh BUILD_DIR [INPUT.jpg]
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool="$build/bench/veltrane-bench"
input=${2:-}
if [ -z "$input" ]; then
  input=$work/photo.jpg
  convert -seed 6 -size 4000x3000 plasma:fractal -blur 0x1 -quality 92 "$input"
fi

convert -size 64x64 gradient:red-blue "$work/tiny.png"
policy=$("$tool" assess "$work/tiny.png" "$work/tiny.png" --policy provisional-standard | jq -c '.assessment.policy')
cat >"$work/request.json" <<JSON
{"source": "file://$input", "destination": "file:///VeltranePreview/photo.jpg",
 "transform": {"resize": {"exact": {"width": 1080, "height": 1350, "fit": "fill"}},
  "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
  "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "convertToSRGB",
  "untaggedSource": "interpretAsSystemDefault", "bitDepth": "eightBit",
  "resampling": "lanczos5-encoded", "gainMap": "reject"},
 "encoding": {"format": "jpeg", "compression": {"lossy": {"quality": 0.85}}},
 "orientation": "normalize",
 "limits": {"maxPixelDimension": 65535, "maxDecodedBytes": 536870912, "maxWorkingBytes": 2147483648},
 "createDestinationDirectory": false,
 "optimisation": {"perceptual": {"_0": {"mode": "intelligent", "policy": $policy, "maximumCandidates": 8, "timeBudgetSeconds": 6.0}}}}
JSON
"$tool" preview-latency "$work/request.json" --runs "${RUNS:-5}" --source-bytes "$(stat -c %s "$input")" >"$work/latency.json" || status=$?
jq -c '{directMs: [.directMs[] | floor], latencyMs: [.latencyMs[] | floor]}' "$work/latency.json"
jq -r '"last request to ready \(.medianLatencyMs | floor) ms (median of \(.runs)) vs limit \(.limitMs | floor) ms = 250 + 1.1 × direct preview \(.medianDirectMs | floor) ms; longest main-thread task \(.longestMainTaskMs * 1000 | floor / 1000) ms processor time (\(.longestMainTaskWallMs * 1000 | floor / 1000) ms wall) of \(.mainTasks) (limit 2 ms)"' "$work/latency.json"
exit "${status:-0}"
