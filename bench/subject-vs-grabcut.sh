#!/usr/bin/env bash
# Speed and memory of one subject analysis on a real photograph of about 18
# megapixels (mate-backgrounds' 5640 × 3172 "Elephants"), side by side with one
# plain cv::grabCut (five iterations) on the same working copy and seeds, both
# timed in the same process run (fastest of ROUNDS, default 5).
#
#   bench/subject-vs-grabcut.sh [BUILD_DIR]      (PHOTO=path.jpg picks the photograph)
#
# Checks: the analysis takes at most twice the lone GrabCut, and the process's
# peak resident memory while analysing stays within the decoded bytes plus
# three bytes per pixel plus 64 MiB.
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
bench=$build/bench/veltrane-bench
photo=${PHOTO:-/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg}
rounds=${ROUNDS:-5}

result=$("$bench" subject "$photo" --compare-grabcut --repeat "$rounds")
jq -c '{imageSize, isolation, seconds, grabCutAloneSeconds, memory}' <<<"$result"
analysis=$(jq '.seconds.analysis' <<<"$result")
grabcut=$(jq '.grabCutAloneSeconds' <<<"$result")
peak=$(jq '.memory.analysisPeakResidentBytes' <<<"$result")
budget=$(jq '.memory.decodedBytes + 3 * .memory.pixels + 64 * 1048576' <<<"$result")
ratio=$(echo "$analysis / $grabcut" | bc -l)
printf 'analysis %.3f s, lone grabCut %.3f s: %.2f x (limit 2)\n' "$analysis" "$grabcut" "$ratio"
printf 'peak resident %d MiB, budget %d MiB\n' $((peak / 1048576)) $((budget / 1048576))
status=0
if [ "$(echo "$ratio <= 2" | bc -l)" != 1 ]; then echo "FAIL: slower than twice one grabCut"; status=1; fi
if [ "$peak" -gt "$budget" ]; then echo "FAIL: peak resident memory over budget"; status=1; fi
exit $status
