#!/usr/bin/env bash
# The quality measurement beside ffmpeg's ssim filter, in one run.
# Input: a real photograph (default: the 5640 × 3172 camera photograph of
# Debian's mate-backgrounds) resized to 12 megapixels as a PNG; the candidate is
# its `cjpeg -quality 80` JPEG.
#   1. SSIM: `veltrane-bench ssim-planes` over ten frames of the two images'
#      yuv444p planes against `ffmpeg -lavfi ssim` on the same files, both pinned
#      to one core; per-plane means compared with ffmpeg's C path (-cpuflags 0),
#      which sums in integers as we do (its vector path rounds the sums to float).
#   2. Whole measure of the pair pinned to one core, one-shot and against a
#      prepared reference, with its phases, and as a multiple of the ffmpeg run.
#   3. The whole process on the pair (both files decoded, then measured)
#      against `ffmpeg -i REF -i CAND -lavfi ssim`, both pinned to one core.
#   4. Eight measurements of the pair on eight threads against one.
#   5. Peak RSS of the measure command against the bound: both decoded images
#      + 8 bytes per pixel + 16 MiB.
# Usage: bench/measure-vs-ffmpeg.sh [PHOTO] ; RUNS=N rounds (default 5).
source "$(dirname "$0")/lib.sh"

bench=${VELTRANE_BENCH:-$root/build/bench/veltrane-bench}
runs=${RUNS:-5}
photo=${1:-/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg}
cpu=$(pinned_cpu)

convert "$photo" -resize 4619x2598! -strip "$work/ref.png"
convert "$work/ref.png" ppm:- | cjpeg -quality 80 > "$work/cand.jpg"
width=4619 height=2598
echo "input: ${width} × ${height} PNG from $photo; candidate cjpeg -quality 80"

"$bench" measure "$work/ref.png" "$work/cand.jpg" --planes-out "$work/planes" > "$work/measure.json"
jq -c .measurements "$work/measure.json"
for i in 1 2 3 4 5 6 7 8 9 10; do cat "$work/planes/reference.yuv"; done > "$work/ref10.yuv"
for i in 1 2 3 4 5 6 7 8 9 10; do cat "$work/planes/candidate.yuv"; done > "$work/cand10.yuv"

ffmpeg_ssim() { # extra ffmpeg flags
  taskset -c "$cpu" ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 "$@" \
    -f rawvideo -pix_fmt yuv444p -s ${width}x${height} -i "$work/ref10.yuv" \
    -f rawvideo -pix_fmt yuv444p -s ${width}x${height} -i "$work/cand10.yuv" \
    -lavfi ssim -f null - 2>&1 | grep -o 'SSIM Y:.*'
}
echo; echo "== SSIM, ten frames, one core"
ours=$(taskset -c "$cpu" "$bench" ssim-planes $width $height "$work/ref10.yuv" "$work/cand10.yuv" --frames 10)
echo "ours:   $(echo "$ours" | jq -c .)"
echo "ffmpeg (vector path): $(ffmpeg_ssim)"
echo "ffmpeg (C path):      $(ffmpeg_ssim -cpuflags 0)"
hyperfine --warmup 1 --runs "$runs" -N \
  -n ssim-planes "taskset -c $cpu $bench ssim-planes $width $height $work/ref10.yuv $work/cand10.yuv --frames 10" \
  -n ffmpeg "taskset -c $cpu ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv444p -s ${width}x${height} -i $work/ref10.yuv -f rawvideo -pix_fmt yuv444p -s ${width}x${height} -i $work/cand10.yuv -lavfi ssim -f null -" \
  --export-json "$work/ssim.json" > /dev/null
jq -r '.results[] | "\(.command): mean \(.mean) s, min \(.min) s"' "$work/ssim.json"

echo; echo "== Whole measure, one core (best of $runs rounds inside one process)"
taskset -c "$cpu" "$bench" measure "$work/ref.png" "$work/cand.jpg" --repeat "$runs" | jq -c .timings
taskset -c "$cpu" "$bench" measure "$work/ref.png" "$work/cand.jpg" --repeat "$runs" --prepared | jq -c .timings
ffmpeg_one=$(jq '[.results[] | select(.command=="ffmpeg") | .min][0] / 10' "$work/ssim.json")
echo "ffmpeg ssim per frame (one core): $ffmpeg_one s"

echo; echo "== Whole process on the pair, one core: decoding both files and measuring, beside ffmpeg's ssim filter"
hyperfine --warmup 1 --runs "$runs" -N \
  -n measure "taskset -c $cpu $bench measure $work/ref.png $work/cand.jpg" \
  -n ffmpeg "taskset -c $cpu ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -i $work/ref.png -i $work/cand.jpg -lavfi ssim -f null -" \
  --export-json "$work/pair.json" > /dev/null
jq -r '.results[] | "\(.command): mean \(.mean) s, min \(.min) s"' "$work/pair.json"
jq -r '[.results[] | .min] | "measure ÷ ffmpeg (minima): \(.[0] / .[1] * 100 | round / 100)×"' "$work/pair.json"

echo; echo "== Eight measurements on eight threads against one"
one=$("$bench" measure "$work/ref.png" "$work/cand.jpg" --repeat 2 | jq .timings.measure)
eight=$("$bench" measure "$work/ref.png" "$work/cand.jpg" --repeat 2 --threads 8 | jq .timings.measure)
echo "one: $one s; eight in parallel: $eight s; throughput ×$(echo "8 * $one / $eight" | bc -l | cut -c1-4)"

echo; echo "== Peak RSS"
/usr/bin/time -f '%M' -o "$work/rss" "$bench" measure "$work/ref.png" "$work/cand.jpg" > /dev/null
decoded=$(( $("$bench" decode "$work/ref.png" --policy preserveTag | jq .pixelBytes) + $("$bench" decode "$work/cand.jpg" --policy preserveTag | jq .pixelBytes) ))
echo "peak RSS $(( $(cat "$work/rss") / 1024 )) MiB; bound $(( (decoded + width * height * 8) / 1048576 + 16 )) MiB (decoded images $(( decoded / 1048576 )) MiB + 8 B/pixel + 16 MiB)"
