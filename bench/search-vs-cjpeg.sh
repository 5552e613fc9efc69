#!/usr/bin/env bash
# The perceptual quality search beside plain tools, in one run.
# Input: the 5640 × 3172 camera photograph of Debian's mate-backgrounds resized to
# 12 megapixels (SIZE=WIDTHxHEIGHT for another size, 6532x3674 for 24) as a PNG.
# Requests: 8 candidates, 6.0 s, the built-in policies.
#   1. Time: `veltrane-bench search` (provisional-standard and provisional-high)
#      against a script that encodes the same qualities with `cjpeg -optimize`,
#      decodes each with `djpeg` and compares it with `ffmpeg -lavfi ssim`; both
#      pinned to one core.
#   2. Size: each selection against `cjpeg -quality 85 -optimize` of the same pixels,
#      and the checks of each policy that this cjpeg file misses.
#   3. guetzli --quality 90 on a 2-megapixel downscale against our search of the
#      same image: times, sizes and butteraugli distances of both.
#   4. Peak RSS of the search against: prepared reference + one decoded candidate
#      + the measurement's bound (8 B/pixel) + two encoded candidates + 16 MiB,
#      beside the peak of one `measure` of the selection.
# Usage: bench/search-vs-cjpeg.sh [PHOTO] ; SKIP_GUETZLI=1 leaves out step 3;
# BUDGET=S sets the time budget (default 6.0 s), to see the selection on a loaded machine.
source "$(dirname "$0")/lib.sh"

identity=$bench_dir/inputs/identity-transform.json
bench=${VELTRANE_BENCH:-$root/build/bench/veltrane-bench}
photo=${1:-/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg}
budget=${BUDGET:-6.0}
cpu=$(pinned_cpu)
pin() { taskset -c "$cpu" "$@"; }

size=${SIZE:-4619x2598}
width=${size%x*} height=${size#*x}
convert "$photo" -resize "${width}x${height}!" -strip "$work/src.png"
convert "$work/src.png" "$work/src.ppm"
echo "input: ${width} × ${height} PNG from $photo; budget $budget s; $(uptime | sed 's/.*load/load/')"

echo '{"format": "jpeg", "compression": {"lossy": {"quality": 0.8}}}' >"$work/jpeg.json"
# The built-in policies as JSON, read from an assessment of a tiny image.
convert -size 64x64 gradient:red-blue "$work/tiny.png"
for policy in provisional-standard provisional-high; do
  "$bench" assess "$work/tiny.png" "$work/tiny.png" --policy "$policy" |
    jq --argjson budget "$budget" \
      '{perceptual: {_0: {mode: "intelligent", policy: .assessment.policy, maximumCandidates: 8, timeBudgetSeconds: $budget}}}' \
      >"$work/$policy.json"
done

search() { # SRC OUT POLICY → the search document
  pin "$bench" search "$1" "$2" --transform "$identity" --settings "$work/jpeg.json" \
    --optimisation "$work/$3.json"
}

# The same qualities the search tried, done with the plain tools.
plain_script() { # SRC.ppm SRC.png QUALITIES...
  local ppm=$1 png=$2; shift 2
  for q in "$@"; do
    pin cjpeg -quality "$q" -optimize "$ppm" >"$work/plain.jpg"
    pin djpeg -outfile "$work/plain.ppm" "$work/plain.jpg"
    pin ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -i "$png" -i "$work/plain.ppm" \
      -lavfi ssim -f null - 2>&1 | grep -o 'All:[0-9.]*' >/dev/null
  done
}

echo; echo "== $(( width * height / 1000000 )) MP: search against cjpeg + djpeg + ffmpeg ssim of the same qualities (one core)"
pin cjpeg -quality 85 -optimize "$work/src.ppm" >"$work/q85.jpg"
q85=$(wc -c <"$work/q85.jpg")
for policy in provisional-standard provisional-high; do
  rm -f "$work/out-$policy.jpg"
  search "$work/src.png" "$work/out-$policy.jpg" "$policy" >"$work/search-$policy.json"
  doc=$work/search-$policy.json
  qualities=$(jq -r '[.report.candidates[].encoderQuality * 100 | round] | map(tostring) | join(" ")' "$doc")
  start=$(now); plain_script "$work/src.ppm" "$work/src.png" $qualities; plain=$(echo "$(now) - $start" | bc -l)
  ours=$(jq .timings.search "$doc")
  echo "$policy: $(jq -r .report.message "$doc") stop $(jq -r .report.stopReason "$doc")"
  echo "  qualities ×100: $qualities"
  printf '  search %.2f s (prepare %.2f s); plain tools %.2f s; search / plain = %.2f\n' \
    "$ours" "$(jq .timings.prepare "$doc")" "$plain" "$(echo "$ours / $plain" | bc -l)"
  if [ -n "$(jq -r '.report.bestPassingBytes // empty' "$doc")" ] && [ "$(jq -r .report.outcome "$doc")" = selected ]; then
    bytes=$(jq .report.bestPassingBytes "$doc")
    printf '  selection %d bytes; cjpeg -quality 85 -optimize %d bytes; ratio %.3f\n' "$bytes" "$q85" \
      "$(echo "$bytes / $q85" | bc -l)"
  else
    echo "  nothing selected: $(jq -c .error "$doc")"
  fi
  # What holds the size up: the checks that cjpeg's own quality 85 misses under this policy.
  "$bench" assess "$work/src.png" "$work/q85.jpg" --policy "$policy" |
    jq -r '"  cjpeg -quality 85 under this policy misses: " + ([.assessment.checks[]
      | select((.direction == "atMost" and .value > .limit) or (.direction == "atLeast" and .value < .limit))
      | "\(.name) \(.value * 1000 | round / 1000) (limit \(.limit))"] | if length == 0 then "nothing" else join(", ") end)'
done
echo "$(uptime | sed 's/.*load/load/') after the searches"

echo; echo "== Peak RSS of the provisional-standard search"
rm -f "$work/rss.jpg"
/usr/bin/time -f '%M' -o "$work/rss" "$bench" search "$work/src.png" "$work/rss.jpg" --transform "$identity" \
  --settings "$work/jpeg.json" --optimisation "$work/provisional-standard.json" >"$work/rss.json"
"$bench" convert "$work/src.png" "$work/plain-convert.jpg" --transform "$identity" \
  --settings "$work/jpeg.json" >"$work/convert.json"
reference=$(jq .preparedReference.bufferBytes "$work/convert.json")
candidate=$("$bench" decode "$work/rss.jpg" --policy preserveTag | jq .pixelBytes)
measurement=$(( width * height * 8 )) # the measurement's bound
largest=$(jq '[.report.candidates[].bytes] | max' "$work/rss.json")
bound=$(( (reference + candidate + measurement + 2 * largest) / 1048576 + 16 ))
/usr/bin/time -f '%M' -o "$work/rss-measure" "$bench" measure "$work/src.png" "$work/rss.jpg" >/dev/null
echo "measure of the selection alone (two decodes + one measurement): peak RSS $(( $(cat "$work/rss-measure") / 1024 )) MiB"
echo "peak RSS $(( $(cat "$work/rss") / 1024 )) MiB; bound $bound MiB (reference $(( reference / 1048576 )) + candidate $(( candidate / 1048576 )) + measurement $(( measurement / 1048576 )) + two encoded $(( 2 * largest / 1048576 )) + 16)"

if [ -z "${SKIP_GUETZLI:-}" ]; then
  echo; echo "== 2 MP: guetzli --quality 90 against the search (one core)"
  convert "$work/src.png" -resize 1886x1061! "$work/small.png"
  start=$(now); pin guetzli --quality 90 "$work/small.png" "$work/guetzli.jpg"; guetzli=$(echo "$(now) - $start" | bc -l)
  for policy in provisional-standard provisional-high; do
    rm -f "$work/small-$policy.jpg"
    search "$work/small.png" "$work/small-$policy.jpg" "$policy" >"$work/small-$policy.json"
    ours=$(jq .timings.search "$work/small-$policy.json")
    if [ -f "$work/small-$policy.jpg" ]; then
      distance=$(butteraugli "$work/small.png" "$work/small-$policy.jpg" | head -1)
      printf '  %s: %.2f s, %d bytes, butteraugli %s; search / guetzli time = %.4f\n' "$policy" "$ours" \
        "$(wc -c <"$work/small-$policy.jpg")" "$distance" "$(echo "$ours / $guetzli" | bc -l)"
    else
      echo "  $policy: nothing selected ($(jq -r .report.message "$work/small-$policy.json"))"
    fi
  done
  printf '  guetzli: %.2f s, %d bytes, butteraugli %s\n' "$guetzli" "$(wc -c <"$work/guetzli.jpg")" \
    "$(butteraugli "$work/small.png" "$work/guetzli.jpg" | head -1)"
fi
