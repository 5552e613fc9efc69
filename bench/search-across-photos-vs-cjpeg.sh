#!/usr/bin/env bash
# How much the perceptual search saves against `cjpeg -quality 85 -optimize` on
# every real photograph this machine has, not only the 12 MP one of
# search-vs-cjpeg.sh: Debian's mate-backgrounds photographs at their own size
# (nothing is scaled up, which would smooth them), and the 12 MP resize.
# For each: the selection of the provisional-standard search (8 candidates,
# 120 s, so that it converges), its bytes over cjpeg's, and the policy checks
# that cjpeg's quality 85 misses.
#   bench/search-across-photos-vs-cjpeg.sh [BUILD_DIR] ; POLICY=provisional-high for the other policy.
source "$(dirname "$0")/lib.sh"
identity=$bench_dir/inputs/identity-transform.json
bench=${1:-$root/build}/bench/veltrane-bench
policy=${POLICY:-provisional-standard}
backgrounds=/usr/share/backgrounds/mate

echo '{"format": "jpeg", "compression": {"lossy": {"quality": 0.8}}}' >"$work/jpeg.json"
convert -size 64x64 gradient:red-blue "$work/tiny.png"
"$bench" assess "$work/tiny.png" "$work/tiny.png" --policy "$policy" |
  jq '{perceptual: {_0: {mode: "intelligent", policy: .assessment.policy, maximumCandidates: 8, timeBudgetSeconds: 120}}}' \
  >"$work/optimisation.json"

convert "$backgrounds/abstract/Elephants_5640x3172.jpg" -resize 4619x2598! -strip "$work/Elephants-12MP.png"
for photo in "$backgrounds"/nature/*.jpg "$backgrounds/abstract/Elephants_3840x2160.jpg"; do
  convert "$photo" -strip "$work/$(basename "$photo" .jpg).png"
done

one() { # PNG → one line
  local png=$1 name
  name=$(basename "$png" .png)
  convert "$png" "$work/$name.ppm"
  cjpeg -quality 85 -optimize "$work/$name.ppm" >"$work/$name-q85.jpg"
  local q85 misses
  q85=$(wc -c <"$work/$name-q85.jpg")
  misses=$("$bench" assess "$png" "$work/$name-q85.jpg" --policy "$policy" |
    jq -r '[.assessment.checks[] | select((.direction == "atMost" and .value > .limit) or
      (.direction == "atLeast" and .value < .limit)) | "\(.name) \(.value * 1000 | round / 1000)"] | join(", ")')
  "$bench" search "$png" "$work/$name-selected.jpg" --transform "$identity" --settings "$work/jpeg.json" \
    --optimisation "$work/optimisation.json" >"$work/$name.json"
  jq -r --arg name "$name" --arg size "$(identify -format %wx%h "$png")" --argjson q85 "$q85" --arg misses "$misses" \
    '(.report.bestPassingBytes // null) as $bytes
     | [$name, $size, ([.report.candidates[] | select(.passed) | .encoderQuality] | min // "none"),
        ($bytes // "none"), $q85, (if $bytes then ($bytes / $q85 * 1000 | round / 1000) else "-" end),
        (if $misses == "" then "nothing" else $misses end)] | @tsv' "$work/$name.json"
}

echo "policy $policy; $(uptime | sed 's/.*load/load/')"
printf 'photo\tsize\tselected quality\tselected bytes\tcjpeg q85 bytes\tratio\tq85 misses\n'
for png in "$work"/*.png; do
  [ "$(basename "$png")" = tiny.png ] || one "$png"
done | sort -t$'\t' -k6,6g
