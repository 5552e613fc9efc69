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

search_request "$tool" "$input" "file:///VeltranePreview/photo.jpg" >"$work/request.json"
"$tool" preview-latency "$work/request.json" --runs "${RUNS:-5}" --source-bytes "$(stat -c %s "$input")" >"$work/latency.json" || status=$?
jq -c '{directMs: [.directMs[] | floor], latencyMs: [.latencyMs[] | floor]}' "$work/latency.json"
jq -r '"last request to ready \(.medianLatencyMs | floor) ms (median of \(.runs)) vs limit \(.limitMs | floor) ms = 250 + 1.1 × direct preview \(.medianDirectMs | floor) ms; longest main-thread task \(.longestMainTaskMs * 1000 | floor / 1000) ms processor time (\(.longestMainTaskWallMs * 1000 | floor / 1000) ms wall) of \(.mainTasks) (limit 2 ms)"' "$work/latency.json"
exit "${status:-0}"
