#!/usr/bin/env bash
# One whole conversion of a 24-megapixel JPEG to a 1080 × 1350 JPEG at quality
# 0.85 without optimisation (veltrane-bench conversion: hash, inspect, validate,
# decode, prepare, encode, stage, verify, re-hash, publish) beside a shell
# pipeline doing the same work: sha256sum of the source, vipsthumbnail,
# sha256sum and djpeg of the output, sha256sum of the source again, mv -n.
# Target: ours ≤ 1.5 × the shell pipeline. Then each stage's share of one run
# from the result's timings, with and without a perceptual search, and the peak
# resident memory against the plan's peakBytes.
#   bench/conversion-vs-shell.sh BUILD_DIR [INPUT.jpg]
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool="$build/bench/veltrane-bench"
input=${2:-}
if [ -z "$input" ]; then
  input=$work/photo.jpg
  convert -seed 6 -size 6000x4000 plasma:fractal -blur 0x1 -quality 92 "$input"
fi
mkdir -p "$work/out"

transform='{"resize": {"exact": {"width": 1080, "height": 1350, "fit": "fill"}},
 "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
 "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "convertToSRGB",
 "untaggedSource": "interpretAsSystemDefault", "bitDepth": "eightBit",
 "resampling": "lanczos5-encoded", "gainMap": "reject"}'
limits='{"maxPixelDimension": 65535, "maxDecodedBytes": 536870912, "maxWorkingBytes": 2147483648}'
request() { # NAME OPTIMISATION
  cat <<JSON
{"source": "file://$input", "destination": "file://$work/out/$1.jpg", "transform": $transform,
 "encoding": {"format": "jpeg", "compression": {"lossy": {"quality": 0.85}}},
 "orientation": "normalize", "limits": $limits, "createDestinationDirectory": false,
 "optimisation": $2}
JSON
}
request ours '{"none": {}}' >"$work/plain.json"

hyperfine --warmup 1 --runs "${RUNS:-10}" \
  --prepare "rm -f $work/out/ours.jpg $work/out/shell.jpg $work/shell-tmp.jpg" \
  -n ours "$tool conversion $work/plain.json >/dev/null" \
  -n shell "sha256sum $input >/dev/null && vipsthumbnail $input -s 1080x1350 -m centre -o $work/shell-tmp.jpg[Q=85] \
    && sha256sum $work/shell-tmp.jpg >/dev/null && djpeg $work/shell-tmp.jpg >/dev/null \
    && sha256sum $input >/dev/null && mv -n $work/shell-tmp.jpg $work/out/shell.jpg"

shares() { # the last document's timings as each stage's share of the total
  tail -n 1 | jq -r '.payload.timings as $t | ($t | to_entries | map(select(.key != "total" and .value != null))
    | map("\(.key) \((.value / $t.total * 100 | floor))%") | join(", ")) + " of \($t.total) s"'
}
rm -f "$work/out/ours.jpg"
echo "stage shares, plain: $(/usr/bin/time -f '%M' -o "$work/rss" "$tool" conversion "$work/plain.json" | tee "$work/plain.out" | shares)"
peak=$(tail -n 1 "$work/plain.out" | jq '.payload.plan.memory.peakBytes')
echo "peak RSS $(( $(cat "$work/rss") * 1024 )) bytes, plan peakBytes $peak"

# The built-in policy as JSON, read from an assessment of a tiny image.
convert -size 64x64 gradient:red-blue "$work/tiny.png"
policy=$("$tool" assess "$work/tiny.png" "$work/tiny.png" --policy provisional-standard | jq -c '.assessment.policy')
request searched "{\"perceptual\": {\"_0\": {\"mode\": \"intelligent\", \"policy\": $policy, \"maximumCandidates\": 8, \"timeBudgetSeconds\": 6.0}}}" >"$work/search.json"
echo "stage shares, perceptual search: $("$tool" conversion "$work/search.json" | shares)"
