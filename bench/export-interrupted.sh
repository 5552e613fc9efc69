#!/usr/bin/env bash
# No peer: an export of 20 photographs in Optimise, interrupted by SIGINT (the
# job's cancel) at twenty moments from 0.5 to 10 s, must end every time with its
# report and nothing left behind, never with a crash.
#
# Input: mate-backgrounds' nature photographs and a centre crop of each, the first
# 20, each enlarged to fill 4000 × 3000 and given a 6 KB XMP description that
# the privacy policy keeps, so that each output's header outgrows a first
# buffer, as a camera photograph's does. Each moment runs
# `veltrane-bench export --folder OUT --workflow optimise` over all 20 into a new
# folder and sends SIGINT that many seconds after the start.
#
# Prints one line per moment: the exit status (0 or 1 is an ending with a
# report; 130 is the tool killed by the signal before it took it; 134 or 139 is
# a crash), whether the report was printed, its totals of exported, cancelled
# and failed outputs, the staging files left in the folder, and the seconds
# from the signal to the end. The last line says how many runs ended with their
# report; the script fails unless all did, each cancelled at least one output,
# none failed an output, and none left a staging file.
#
#   bench/export-interrupted.sh [BUILD_DIR]; MOMENTS="0.5 1 … 10", COUNT=20
source "$(dirname "$0")/lib.sh"

build=${1:-build}
tool=${VELTRANE_BENCH:-$build/bench/veltrane-bench}
[ -x "$tool" ] || { echo "no $tool: build the veltrane-bench target first" >&2; exit 2; }
count=${COUNT:-20}
moments=${MOMENTS:-$(seq 0.5 0.5 10)}

folder=$work/photographs
mkdir -p "$folder"
description=$(printf 'A quiet study of light over the meadow, photographed at dawn. %.0s' $(seq 100))
for photo in /usr/share/backgrounds/mate/nature/*.jpg; do
  name=$(basename "$photo" .jpg)
  convert "$photo" -resize 4000x3000^ -quality 92 "$folder/$name.jpg" &
  convert "$photo" -gravity center -crop 70%x70%+0+0 +repage -resize 4000x3000^ -quality 92 \
    "$folder/$name-detail.jpg" &
  wait
done
mapfile -t inputs < <(find "$folder" -name '*.jpg' | sort | head -n "$count")
[ "${#inputs[@]}" -eq "$count" ] || { echo "need $count photographs, found ${#inputs[@]}" >&2; exit 2; }
exiftool -q -overwrite_original "-XMP-dc:Description=$description" "-XMP-dc:Creator=Example Photographer" \
  "${inputs[@]}"

printf '%-7s %-5s %-7s %-9s %-10s %-7s %-8s %s\n' moment exit report exported cancelled failed staging after-signal
runs=0 reported=0 unnoticed=0 failures=0 left=0
for moment in $moments; do
  out=$work/out-$moment
  mkdir "$out"
  "$tool" export --folder "$out" --workflow optimise "${inputs[@]}" >"$work/log" 2>"$work/err" &
  pid=$!
  sleep "$moment"
  signalled=$(now)
  kill -INT "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  after=$(echo "$(now) - $signalled" | bc)
  # The report's document is the first line that opens a JSON object, to the end
  # of that object; the progress lines come before it.
  totals=$(sed -n '/^{/,/^}/p' "$work/log" | jq -c '.payload.totals // empty' 2>/dev/null | head -1 || true)
  staging=$(find "$out" -name '.veltrane-staging-*' | wc -l)
  runs=$((runs + 1))
  if [ -n "$totals" ] && { [ "$status" -eq 0 ] || [ "$status" -eq 1 ]; }; then
    reported=$((reported + 1))
    exported=$(jq '.exported' <<<"$totals") cancelled=$(jq '.cancelled' <<<"$totals") failed=$(jq '.failed' <<<"$totals")
    failures=$((failures + failed))
    [ "$cancelled" -gt 0 ] || unnoticed=$((unnoticed + 1))
    report=yes
  else
    exported=- cancelled=- failed=- report=no
    tail -3 "$work/err" | sed 's/^/    /' >&2
  fi
  left=$((left + staging))
  printf '%-7s %-5s %-7s %-9s %-10s %-7s %-8s %.2f s\n' "$moment" "$status" "$report" "$exported" "$cancelled" \
    "$failed" "$staging" "$after"
  rm -rf "$out"
done
echo "$reported of $runs runs ended with their report; $unnoticed of them cancelled nothing;" \
  "$failures outputs failed; $left staging files left"
[ "$reported" -eq "$runs" ] && [ "$unnoticed" -eq 0 ] && [ "$failures" -eq 0 ] && [ "$left" -eq 0 ]
