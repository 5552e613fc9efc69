#!/usr/bin/env bash
# The quality measurement beside ffmpeg's ssim filter, in one run, on one core,
# each side twice: with every vector instruction set the processor has, and held
# to AVX2 as on a processor without AVX-512 (ours through VELTRANE_BENCH_VECTORS,
# ffmpeg through -cpuflags, both with glibc's AVX-512 routines masked).
# Input: a real photograph (default: the 5640 × 3172 camera photograph of
# Debian's mate-backgrounds) resized to 12 megapixels as a PNG; the candidate is
# its `cjpeg -quality 80` JPEG.
#   1. SSIM: `veltrane-bench ssim-planes` over ten frames of the two images'
#      yuv444p planes against `ffmpeg -lavfi ssim` on the same files; per-plane
#      means compared with ffmpeg's C path (-cpuflags 0), which sums in integers
#      as we do (its vector path rounds the sums to float). ffmpeg keeps x264's
#      luminance constant, scaled for one 64-pixel sum where the terms it is
#      added to are products of two, so its means fall below ours where
#      windows are near black and otherwise agree to about 10^-7.
#   2. Whole measure of the pair, one-shot and against a prepared reference,
#      with its phases (best of RUNS rounds inside one process).
#   3. The whole process on the pair (both files decoded, then measured)
#      against `ffmpeg -i REF -i CAND -lavfi ssim`: the figure to hold at most
#      0.8 × ffmpeg's.
#   4. Eight measurements of the pair on eight threads against one.
#   5. Peak RSS of the measure command against the bound: both decoded images
#      + 8 bytes per pixel + 16 MiB.
# Timed runs alternate the commands round by round, pinned to one core, and
# give medians of wall and of processor (user + system) seconds: on a machine
# others load, the processor seconds are the steadier figure. The load average
# is printed before and after.
# Usage: bench/measure-vs-ffmpeg.sh [PHOTO] ; RUNS=N rounds (default 5), CPU.
source "$(dirname "$0")/lib.sh"

bench=${VELTRANE_BENCH:-$root/build/bench/veltrane-bench}
runs=${RUNS:-5}
photo=${1:-/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg}
cpu=$(pinned_cpu)
# Held to AVX2: the environment of both sides, and ffmpeg's own flags.
avx2_env="GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX512BW,-AVX512DQ,-AVX512CD VELTRANE_BENCH_VECTORS=avx2"
avx2_ffmpeg="-cpuflags -avx512-avx512icl"

echo "processor: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) processors; AVX-512: $(grep -qw avx512f /proc/cpuinfo && echo yes || echo no)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
convert "$photo" -resize 4619x2598! -strip "$work/ref.png"
convert "$work/ref.png" ppm:- | cjpeg -quality 80 > "$work/cand.jpg"
width=4619 height=2598
echo "input: ${width} × ${height} PNG from $photo; candidate cjpeg -quality 80"

"$bench" measure "$work/ref.png" "$work/cand.jpg" --planes-out "$work/planes" > "$work/measure.json"
jq -c .measurements "$work/measure.json"
for i in 1 2 3 4 5 6 7 8 9 10; do cat "$work/planes/reference.yuv"; done > "$work/ref10.yuv"
for i in 1 2 3 4 5 6 7 8 9 10; do cat "$work/planes/candidate.yuv"; done > "$work/cand10.yuv"

# Runs NAME COMMAND pairs in turn, RUNS rounds, each pinned to one core; prints
# each one's median wall and processor seconds and keeps them in $work/NAME.
alternate() {
  local names=() commands=() i r e u s
  while [ $# -gt 0 ]; do names+=("$1"); commands+=("$2"); shift 2; done
  for n in "${names[@]}"; do : > "$work/$n"; done
  for ((r = 0; r < runs; r++)); do
    for i in "${!names[@]}"; do
      /usr/bin/time -f '%e %U %S' -o "$work/time" env ${commands[$i]} > /dev/null 2>&1
      read -r e u s < "$work/time"
      echo "$e $(echo "$u + $s" | bc)" >> "$work/${names[$i]}"
    done
  done
  for n in "${names[@]}"; do
    printf '%-22s median %6.3f s wall, %6.3f s processor\n' "$n:" \
      "$(median $(cut -d' ' -f1 "$work/$n"))" "$(median $(cut -d' ' -f2 "$work/$n"))"
  done
}
# ratio A B: the medians of A over those of B.
ratio() {
  local column
  for column in 2 1; do
    echo "$(median $(cut -d' ' -f$column "$work/$1")) / $(median $(cut -d' ' -f$column "$work/$2"))" | bc -l
  done | xargs printf "$1 ÷ $2: %.2f× processor, %.2f× wall\n"
}

ffmpeg_frames="taskset -c $cpu ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1"
raw="-f rawvideo -pix_fmt yuv444p -s ${width}x${height}"
ffmpeg_frames_input="$raw -i $work/ref10.yuv $raw -i $work/cand10.yuv -lavfi ssim -f null -"
echo; echo "== SSIM, ten frames, one core"
ours=$(taskset -c "$cpu" "$bench" ssim-planes $width $height "$work/ref10.yuv" "$work/cand10.yuv" --frames 10)
echo "ours:   $(echo "$ours" | jq -c .)"
echo "ffmpeg (vector path): $($ffmpeg_frames $ffmpeg_frames_input 2>&1 | grep -o 'SSIM Y:.*')"
echo "ffmpeg (C path):      $($ffmpeg_frames -cpuflags 0 $ffmpeg_frames_input 2>&1 | grep -o 'SSIM Y:.*')"
ssim_planes="taskset -c $cpu $bench ssim-planes $width $height $work/ref10.yuv $work/cand10.yuv --frames 10"
alternate ssim-planes "$ssim_planes" ffmpeg-ssim "$ffmpeg_frames $ffmpeg_frames_input" \
  ssim-planes-avx2 "$avx2_env $ssim_planes" ffmpeg-ssim-avx2 "$avx2_env $ffmpeg_frames $avx2_ffmpeg $ffmpeg_frames_input"
ratio ssim-planes ffmpeg-ssim
ratio ssim-planes-avx2 ffmpeg-ssim-avx2

echo; echo "== Whole measure, one core (best of $runs rounds inside one process)"
for level in native avx2; do
  environment=$([ $level = avx2 ] && echo "$avx2_env" || true)
  for prepared in "" --prepared; do
    echo "$level ${prepared:-one-shot}: $(env $environment taskset -c "$cpu" "$bench" measure "$work/ref.png" "$work/cand.jpg" \
      --repeat "$runs" $prepared | jq -c '.timings + {vectors}')"
  done
done

echo; echo "== Whole process on the pair, one core: decoding both files and measuring, beside ffmpeg's ssim filter (target: at most 0.8×)"
ffmpeg_pair="$ffmpeg_frames -i $work/ref.png -i $work/cand.jpg -lavfi ssim -f null -"
measure_pair="taskset -c $cpu $bench measure $work/ref.png $work/cand.jpg"
alternate measure "$measure_pair" ffmpeg "$ffmpeg_pair" \
  measure-avx2 "$avx2_env $measure_pair" ffmpeg-avx2 "$avx2_env ${ffmpeg_pair/ -i / $avx2_ffmpeg -i }"
ratio measure ffmpeg
ratio measure-avx2 ffmpeg-avx2

echo; echo "== Eight measurements on eight threads against one"
one=$("$bench" measure "$work/ref.png" "$work/cand.jpg" --repeat 2 | jq .timings.measure)
eight=$("$bench" measure "$work/ref.png" "$work/cand.jpg" --repeat 2 --threads 8 | jq .timings.measure)
echo "one: $one s; eight in parallel: $eight s; throughput ×$(echo "8 * $one / $eight" | bc -l | cut -c1-4)"

echo; echo "== Peak RSS"
/usr/bin/time -f '%M' -o "$work/rss" "$bench" measure "$work/ref.png" "$work/cand.jpg" > /dev/null
decoded=$(( $("$bench" decode "$work/ref.png" --policy preserveTag | jq .pixelBytes) + $("$bench" decode "$work/cand.jpg" --policy preserveTag | jq .pixelBytes) ))
echo "peak RSS $(( $(cat "$work/rss") / 1024 )) MiB; bound $(( (decoded + width * height * 8) / 1048576 + 16 )) MiB (decoded images $(( decoded / 1048576 )) MiB + 8 B/pixel + 16 MiB)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
