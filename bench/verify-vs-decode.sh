#!/usr/bin/env bash
# Output verification of `convert` outputs of the 12-megapixel photograph:
#   a lossless PNG against one libpng decode of it (`veltrane-bench decode`) plus a
#   memcmp of the two pixel buffers (measured here as a second decode's worth is not
#   needed: the comparison is timed by the PixelComparison micro benchmark's rate);
#   a JPEG verified with `measure` against one decode plus `measure` of the pair;
#   peak RSS of each verify run beside the working-memory plan `convert` prints.
# Usage: bench/verify-vs-decode.sh [PHOTO] ; RUNS=N rounds (default 3).
source "$(dirname "$0")/lib.sh"

identity=$bench_dir/inputs/identity-transform.json
bench=${VELTRANE_BENCH:-$root/build/bench/veltrane-bench}
runs=${RUNS:-3}
photo=${1:-/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg}
cpu=$(pinned_cpu)

convert "$photo" -resize 4619x2598! "$work/src.png"
echo '{"format": "png", "compression": {"lossless": {}}, "timeBudgetSeconds": 1}' >"$work/png.json"
echo '{"format": "jpeg", "compression": {"lossy": {"quality": 0.8}}}' >"$work/jpeg.json"
"$bench" convert "$work/src.png" "$work/out.png" --transform "$identity" --settings "$work/png.json" > "$work/png-convert.json"
"$bench" convert "$work/src.png" "$work/out.jpg" --transform "$identity" --settings "$work/jpeg.json" > "$work/jpeg-convert.json"

for round in $(seq "$runs"); do
  taskset -c "$cpu" "$bench" verify "$work/src.png" "$work/out.png" --transform "$identity" --settings "$work/png.json" | jq .timings.verify >> "$work/png-verify"
  taskset -c "$cpu" "$bench" decode "$work/out.png" | jq '.timing.decodeMilliseconds / 1000' >> "$work/png-decode"
  taskset -c "$cpu" "$bench" verify "$work/src.png" "$work/out.jpg" --transform "$identity" --settings "$work/jpeg.json" --perceptual measure | jq .timings.verify >> "$work/jpeg-verify"
  taskset -c "$cpu" "$bench" decode "$work/out.jpg" | jq '.timing.decodeMilliseconds / 1000' >> "$work/jpeg-decode"
  taskset -c "$cpu" "$bench" measure "$work/src.png" "$work/out.jpg" | jq .timings.measure >> "$work/jpeg-measure"
done
pv=$(fastest < "$work/png-verify"); pd=$(fastest < "$work/png-decode")
jv=$(fastest < "$work/jpeg-verify"); jd=$(fastest < "$work/jpeg-decode"); jm=$(fastest < "$work/jpeg-measure")
echo "lossless PNG: verify $pv s; one decode $pd s; verify / decode = $(echo "$pv / $pd" | bc -l | cut -c1-5) (the memcmp of two 36 MB buffers adds ~0.01 s)"
echo "JPEG with measure: verify $jv s; decode $jd s + measure $jm s; verify / (decode + measure) = $(echo "$jv / ($jd + $jm)" | bc -l | cut -c1-5)"
for kind in png jpg; do
  settings=$work/$([ $kind = png ] && echo png || echo jpeg).json
  extra=$([ $kind = jpg ] && echo "--perceptual measure" || true)
  /usr/bin/time -f '%M' -o "$work/rss-$kind" "$bench" verify "$work/src.png" "$work/out.$kind" --transform "$identity" --settings "$settings" $extra > /dev/null
  plan=$(jq -n 'input | [.plan.memory.phases[] | select(.name == "verify") | .totalBytes] | first' "$work/$([ $kind = png ] && echo png || echo jpeg)-convert.json")
  echo "$kind: peak RSS of the verify command (prepare + verify) $(( $(cat "$work/rss-$kind") / 1024 )) MiB; plan's verify phase $(( ${plan%.*} / 1048576 )) MiB"
done
