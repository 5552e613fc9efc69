#!/usr/bin/env bash
# Perceptual searches side by side reach the verdict each reaches alone: six
# conversions of one grey 9-megapixel photograph (3640 × 2400, a real
# photograph made grey, JPEG quality 92) to JPEG by perceptual search, kept at
# full size, run as six processes at once, against one run alone. Each output
# must be byte for byte the lone run's, with the same candidate chosen; the
# search's and the whole conversion's seconds are printed beside the lone run's.
# Then the measurement of a grey pair against the colour pair it was made from.
#   bench/grey-searches-at-once.sh [BUILD_DIR] [PHOTO]
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
tool="$build/bench/veltrane-bench"
photo=${2:-/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg}
mkdir -p "$work/out"

convert "$photo" -resize 3640x2400^ -gravity center -extent 3640x2400 -strip "$work/colour.png"
convert "$work/colour.png" -colorspace Gray -quality 92 "$work/grey.jpg"
echo "input: $(identify -format '%w × %h %[colorspace] %m' "$work/grey.jpg") from $photo"

# The verdict of one run: the search's outcome and message, the candidates'
# processor seconds (what its budget counts) and the whole conversion's wall time.
verdict() { # RESULT.json
  tail -n 1 "$1" | jq -c '.payload | (.perceptualSearch // {}) as $s | {error: .error?.message?, outcome: $s.outcome,
    stopReason: $s.stopReason, message: $s.message, candidateSeconds: ([$s.candidates[]?.seconds] | add),
    wall: .timings.total}'
}
for name in alone one two three four five six; do
  search_request "$tool" "$work/grey.jpg" "file://$work/out/$name.jpg" '{"original": {}}' >"$work/$name.json"
done

"$tool" conversion "$work/alone.json" >"$work/alone.out" || true
echo "alone: $(verdict "$work/alone.out")"
pids=()
for name in one two three four five six; do
  "$tool" conversion "$work/$name.json" >"$work/$name.out" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
same=0
for name in one two three four five six; do
  echo "$name:  $(verdict "$work/$name.out")"
  if [ -f "$work/out/$name.jpg" ] && cmp -s "$work/out/alone.jpg" "$work/out/$name.jpg"; then same=$((same + 1)); fi
done
echo "outputs byte-identical to the lone run's: $same of 6"

echo; echo "== Measurement, grey pair against the colour pair, one core (best of ${RUNS:-3})"
cpu=$(pinned_cpu)
convert "$work/colour.png" ppm:- | cjpeg -quality 80 >"$work/colour-candidate.jpg"
convert "$work/grey.jpg" pgm:- | cjpeg -quality 80 -grayscale >"$work/grey-candidate.jpg"
for pair in colour:"$work/colour.png $work/colour-candidate.jpg" grey:"$work/grey.jpg $work/grey-candidate.jpg"; do
  # shellcheck disable=SC2086
  echo "${pair%%:*}: $(taskset -c "$cpu" "$tool" measure ${pair#*:} --repeat "${RUNS:-3}" | jq -c .timings)"
done
