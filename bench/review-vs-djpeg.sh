#!/usr/bin/env bash
# The subject review of a real photograph of about 18 megapixels, side by side
# in one run with sha256sum and djpeg of the same file and the analysis seconds
# that `veltrane-bench subject` prints; the approved mask's fetch after a
# switch beside one libpng decode of the stored PNG plus sha256sum of the mask
# (bench/helpers/libpng-time.c).
#
#   bench/review-vs-djpeg.sh [BUILD_DIR]      (PHOTO=path.jpg picks the photograph, ROUNDS=n the repeats)
#
# Checks: review ≤ 1.25 × (sha256sum + djpeg + analysis); a fetch after a
# switch ≤ 1.15 × (libpng decode + sha256sum); a repeated fetch decodes
# nothing; the review's peak resident memory ≤ decoded bytes + 3 × pixels + 64 MiB.
# The default photograph is mate-backgrounds' "TwoWings" enlarged to
# 5366 × 3354 (the analysis isolates its subject; the 18-megapixel "Elephants"
# has none it can separate).
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
bench=$build/bench/veltrane-bench
rounds=${ROUNDS:-5}
photo=$(subject_photo)
cc -O2 "$bench_dir/helpers/libpng-time.c" -lpng -o "$work/libpng-time"

seconds_of() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }

# Each analysis in a fresh process, as each review is.
subject=$("$bench" subject "$photo" --mask "$work/mask.png")
analysis=$( (jq '.seconds.analysis' <<<"$subject"
    for round in $(seq 2 "$rounds"); do "$bench" subject "$photo" | jq '.seconds.analysis'; done) | fastest)
sha=$(for round in $(seq "$rounds"); do seconds_of sha256sum "$photo"; done | fastest)
djpeg_best=$(for round in $(seq "$rounds"); do seconds_of djpeg -outfile /dev/null "$photo"; done | fastest)

reviews=""
for round in $(seq "$rounds"); do
    result=$("$bench" review "$photo" --target 1x1 --approve)
    if [ "$(jq '.availability.isAvailable' <<<"$result")" != true ]; then
        echo "subject analysis is not available here: $(jq -r '.availability.explanation' <<<"$result")"
        exit 0
    fi
    reviews+=$(jq -c '{total: .reviewSeconds, peak: .reviewPeakResidentBytes, switch: .store.seconds.switchFetch}' <<<"$result")$'\n'
done
jq -c '{assessment: .review.assessment.outcome, previewSize: .review.previewSize, summary: .review.summary, seconds: .review.seconds, suggestion, counters: .store.counters}' <<<"$result"
review=$(jq -r '.total' <<<"$reviews" | fastest)
switch=$(jq -r '.switch' <<<"$reviews" | fastest)
peak=$(jq -r '.peak' <<<"$reviews" | sort -g | tail -1)

mask_png=$(ROUNDS=$rounds "$work/libpng-time" "$work/mask.png" "$work/mask.raw")
mask_sha=$(for round in $(seq "$rounds"); do seconds_of sha256sum "$work/mask.raw"; done | fastest)
decode=$(jq '.decodeSeconds' <<<"$mask_png")

status=0
check() { # name ours theirs limit
    local ratio; ratio=$(echo "$2 / $3" | bc -l)
    printf '%-7s %.4f s vs %.4f s: %.2f x (limit %s)\n' "$1" "$2" "$3" "$ratio" "$4"
    if [ "$(echo "$ratio <= $4" | bc -l)" != 1 ]; then echo "FAIL: $1"; status=1; fi
}
check review "$review" "$(echo "$sha + $djpeg_best + $analysis" | bc -l)" 1.25
check fetch "$switch" "$(echo "$decode + $mask_sha" | bc -l)" 1.15
repeat_decodes=$(jq '.store.counters.afterSecond.decodes - .store.counters.afterFirst.decodes' <<<"$result")
echo "decodes of a repeated fetch: $repeat_decodes"
if [ "$repeat_decodes" != 0 ]; then echo "FAIL: a repeated fetch decoded"; status=1; fi
budget=$(jq '.memory.decodedBytes + 3 * .memory.pixels + 64 * 1048576' <<<"$subject")
printf 'review peak resident %d MiB, budget %d MiB\n' $((peak / 1048576)) $((budget / 1048576))
if [ "$peak" -gt "$budget" ]; then echo "FAIL: review memory over budget"; status=1; fi
exit $status
