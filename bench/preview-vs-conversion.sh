#!/usr/bin/env bash
# One preview of a 24-megapixel JPEG to a 1080 × 1350 JPEG by perceptual search
# (veltrane-bench preview) beside that request's conversion stopped after
# verification plus one encode of the prepared reference by the lossless PNG
# encoder (veltrane-bench png-search), the two timed apart and added.
# Target: preview ≤ 1.1 × (conversion + reference encode).
#   bench/preview-vs-conversion.sh BUILD_DIR [INPUT.jpg]
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool="$build/bench/veltrane-bench"
input=${2:-}
if [ -z "$input" ]; then
  input=$work/photo.jpg
  convert -seed 6 -size 6000x4000 plasma:fractal -blur 0x1 -quality 92 "$input"
fi
mkdir -p "$work/out"

search_request "$tool" "$input" "file://$work/out/out.jpg" >"$work/request.json"
"$tool" preview "$work/request.json" --reference "$work/reference.png" | jq -c '{state: .result.payload.state, referencePNGBytes, outputDataBytes}'

hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/times.json" \
  --prepare "rm -f $work/out/out.jpg $work/png.png" \
  -n preview "$tool preview $work/request.json >/dev/null" \
  -n conversion "$tool conversion $work/request.json --stop-after-verification >/dev/null" \
  -n reference-png "$tool png-search $work/reference.png $work/png.png >/dev/null"
jq -r '.results | map({(.command): .mean}) | add
  | "preview \(.preview) s vs conversion + reference PNG \(.conversion + ."reference-png") s: \(.preview / (.conversion + ."reference-png") * 1000 | floor / 1000) ×"' "$work/times.json"
