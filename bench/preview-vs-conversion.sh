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

convert -size 64x64 gradient:red-blue "$work/tiny.png"
policy=$("$tool" assess "$work/tiny.png" "$work/tiny.png" --policy provisional-standard | jq -c '.assessment.policy')
cat >"$work/request.json" <<JSON
{"source": "file://$input", "destination": "file://$work/out/out.jpg",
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
"$tool" preview "$work/request.json" --reference "$work/reference.png" | jq -c '{state: .result.payload.state, referencePNGBytes, outputDataBytes}'

hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/times.json" \
  --prepare "rm -f $work/out/out.jpg $work/png.png" \
  -n preview "$tool preview $work/request.json >/dev/null" \
  -n conversion "$tool conversion $work/request.json --stop-after-verification >/dev/null" \
  -n reference-png "$tool png-search $work/reference.png $work/png.png >/dev/null"
jq -r '.results | map({(.command): .mean}) | add
  | "preview \(.preview) s vs conversion + reference PNG \(.conversion + ."reference-png") s: \(.preview / (.conversion + ."reference-png") * 1000 | floor / 1000) ×"' "$work/times.json"
