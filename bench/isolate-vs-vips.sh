#!/usr/bin/env bash
# Mask application, mask PNG and review previews on a real photograph of about
# 18 megapixels and its subject
# mask, side by side in one run with vips bandjoin (one thread) attaching the
# same mask as alpha, and with plain libpng encodes and decodes (bench/helpers/libpng-time.c).
#
#   bench/isolate-vs-vips.sh [BUILD_DIR]      (PHOTO=path.jpg picks the photograph, ROUNDS=n the repeats)
#
# Checks: applyMask ≤ 1.5 × vips bandjoin; the mask PNG ≤ 1.15 × one libpng
# encode of the same bytes; the reload ≤ 1.15 × one libpng decode plus
# sha256sum of the samples; each preview mode (1600 px on the longer side)
# ≤ 1.3 × one libpng encode of the same RGBA pixels; applyMask grows the
# process by at most the working raster + 16 MiB (the decoded image is already held).
# The default photograph is mate-backgrounds' "TwoWings" (a dandelion seed, on
# which the analysis isolates a subject) enlarged to 5366 × 3354, since the
# 18-megapixel "Elephants" has no subject the analysis can separate.
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
bench=$build/bench/veltrane-bench
rounds=${ROUNDS:-5}
photo=$(subject_photo)

cc -O2 "$bench_dir/helpers/libpng-time.c" -lpng -o "$work/libpng-time"
"$bench" subject "$photo" --mask "$work/mask.png" >/dev/null

best=""
for round in $(seq "$rounds"); do
    rm -rf "$work/previews" "$work/cut.png"
    result=$("$bench" isolate "$photo" "$work/mask.png" --out "$work/cut.png" --previews "$work/previews")
    best+=$(jq -c '.seconds' <<<"$result")$'\n'
done
jq -c '{assessment: .assessment.outcome, mask: {size: .mask.size, pngBytes: .mask.pngBytes, reloaded: .mask.reloaded}, cutOut, previewSize, memory}' <<<"$result"
pick() { jq -r ".$1" <<<"$best" | fastest; }
apply=$(pick apply); png=$(pick png); reload=$(pick reload)

# vips: the same decoded pixels and mask as uncompressed vips images, joined on one thread.
vips copy "$photo" "$work/photo.v"
vips copy "$work/mask.png" "$work/mask.v"
vips_best=$(for round in $(seq "$rounds"); do
    start=$(date +%s.%N)
    VIPS_CONCURRENCY=1 vips bandjoin "$work/photo.v $work/mask.v" "$work/joined.v"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
    rm -f "$work/joined.v"
done | fastest)

mask_png=$(ROUNDS=$rounds "$work/libpng-time" "$work/mask.png" "$work/mask.raw")
sha_best=$(for round in $(seq "$rounds"); do
    start=$(date +%s.%N); sha256sum "$work/mask.raw" >/dev/null; end=$(date +%s.%N)
    echo "$end - $start" | bc -l
done | fastest)
png_encode=$(jq '.encodeSeconds' <<<"$mask_png")
png_decode=$(jq '.decodeSeconds' <<<"$mask_png")

status=0
check() { # name ours theirs limit
    local ratio; ratio=$(echo "$2 / $3" | bc -l)
    printf '%-12s %.4f s vs %.4f s: %.2f x (limit %s)\n' "$1" "$2" "$3" "$ratio" "$4"
    if [ "$(echo "$ratio <= $4" | bc -l)" != 1 ]; then echo "FAIL: $1"; status=1; fi
}
check apply "$apply" "$vips_best" 1.5
check png "$png" "$png_encode" 1.15
check reload "$reload" "$(echo "$png_decode + $sha_best" | bc -l)" 1.15
for mode in original:original maskOverlay:maskOverlay transparent:transparent solid:solid-white; do
    encode=$(ROUNDS=$rounds "$work/libpng-time" "$work/previews/${mode#*:}.png" | jq '.encodeSeconds')
    check "${mode%%:*}" "$(pick "renderByMode.${mode%%:*}")" "$encode" 1.3
done
growth=$(jq '.memory.applyPeak - .memory.beforeApply' <<<"$result")
budget=$(jq '.memory.rasterBytes + 16 * 1048576' <<<"$result")
printf 'apply grows resident memory by %d MiB, budget %d MiB (raster + 16 MiB)\n' $((growth / 1048576)) $((budget / 1048576))
if [ "$growth" -gt "$budget" ]; then echo "FAIL: apply memory over budget"; status=1; fi
exit $status
