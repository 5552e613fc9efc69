#!/usr/bin/env bash
# Per-image cost of many conversions in one process: `veltrane-bench batch`
# against sharp in one long-lived Node process, on 24- and 50-megapixel JPEGs to
# a 1080 × 1080 fill and a 2048 bounded size at JPEG quality 0.85. Each pair runs
# back to back in one go: on all cores, on two (taskset -c 0,1), and on one
# thread each, pinned to one core (ours --threads 1, sharp.concurrency(1)). sharp's own default on
# glibc Linux is one thread (its guard against heap fragmentation), so it is
# given the cores explicitly; ours takes the cores it may run on. Then the peak resident
# memory of one 24 MP and one 50 MP fill in a fresh process, and the whole-process
# comparison with vipsthumbnail at 6, 24 and 50 megapixels.
#   bench/prepare-vs-sharp.sh BUILD_DIR SHARP_DIR
# SHARP_DIR is a scratch folder where `npm install sharp` was run.
# FULL_DECODE=1 makes sharp decode every pixel too (no shrink-on-load): like for like.
source "$(dirname "$0")/lib.sh"
build=${1:-build}
sharpDir=${2:?"a folder with node_modules/sharp (npm install sharp)"}
tool=$build/bench/veltrane-bench
repeat=${REPEAT:-5}

# Photo-like content: fractal plasma, lightly blurred, quality 92.
convert -seed 6 -size 3000x2000 plasma:fractal -blur 0x1 -quality 92 "$work/6mp.jpg"
convert -seed 6 -size 6000x4000 plasma:fractal -blur 0x1 -quality 92 "$work/24mp.jpg"
# ImageMagick's default resource policy refuses a 50 MP canvas; libvips scales the 24 MP one up.
vips resize "$work/24mp.jpg" "$work/50mp.jpg[Q=92]" 1.4434

transform() { # RESIZE-JSON
  cat <<JSON
{"resize": $1, "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
 "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "convertToSRGB",
 "untaggedSource": "interpretAsSystemDefault", "bitDepth": "eightBit",
 "resampling": "lanczos5-encoded", "gainMap": "reject"}
JSON
}
transform '{"exact": {"width": 1080, "height": 1080, "fit": "fill"}}' >"$work/fill1080.json"
transform '{"bounded": {"maxWidth": 2048, "maxHeight": 2048}}' >"$work/bounded2048.json"
echo '{"format": "jpeg", "compression": {"lossy": {"quality": 0.85}}}' >"$work/jpeg85.json"

perImage() { sed -n 's/.*"medianSecondsPerImage": *\([0-9.e-]*\).*/\1/p' | head -1; }
ours() { # PREFIX THREADS SHAPE SOURCE
  $1 "$tool" batch "$4" --transform "$work/$3.json" --settings "$work/jpeg85.json" --repeat "$repeat" --threads "$2" |
    tr -d '\n' | perImage
}
theirs() { # PREFIX CONCURRENCY SHAPE SOURCE
  $1 env FULL_DECODE="${FULL_DECODE:-0}" node "$bench_dir/helpers/sharp-batch.js" "$sharpDir" "$3" "$repeat" "$2" "$4" | tr ',' '\n' |
    sed -n 's/.*"medianSecondsPerImage":\([0-9.e-]*\).*/\1/p'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-12s %-14s %10s %10s %7s\n' size shape cores ours sharp ratio
for size in 24mp 50mp; do
  for shape in fill1080 bounded2048; do
    for setting in "all cores::0:$(nproc)" "two cores:taskset -c 0,1:0:2" "one thread:taskset -c 2:1:1"; do
      IFS=: read -r label prefix threads concurrency <<<"$setting"
      a=$(ours "$prefix" "$threads" "$shape" "$work/$size.jpg")
      b=$(theirs "$prefix" "$concurrency" "$shape" "$work/$size.jpg")
      printf '%-6s %-12s %-14s %10.4f %10.4f %7.2f\n' "$size" "$shape" "$label" "$a" "$b" "$(echo "$a / $b" | bc -l)"
    done
  done
done

echo
echo "Peak resident memory of one fill in a fresh process (MiB), decoded source size beside it:"
for size in 24mp 50mp; do
  decoded=$(identify -format '%[fx:w*h*3/1048576]' "$work/$size.jpg")
  peak=$("$tool" batch "$work/$size.jpg" --transform "$work/fill1080.json" --settings "$work/jpeg85.json" --repeat 1 |
    sed -n 's/.*"peakResidentMiB": *\([0-9.]*\).*/\1/p')
  printf '%s: peak %.1f MiB, decoded %.1f MiB\n' "$size" "$peak" "$decoded"
done

echo
echo "Whole process against vipsthumbnail, 1080 fill at quality 85 (ours with its stage times, seconds):"
for size in 6mp 24mp 50mp; do
  rm -f "$work/ours.jpg"
  "$tool" convert "$work/$size.jpg" "$work/ours.jpg" --transform "$work/fill1080.json" --settings "$work/jpeg85.json" |
    tr -d ' \n' | sed -n 's/.*"timings":\({[^}]*}\).*/\1/p' | sed "s/^/  ours $size stages /"
  echo
  hyperfine --warmup 2 --runs "${RUNS:-10}" -N --style basic \
    --prepare "rm -f $work/ours.jpg $work/vips.jpg" \
    -n "ours $size" "$tool convert $work/$size.jpg $work/ours.jpg --transform $work/fill1080.json --settings $work/jpeg85.json" \
    -n "vipsthumbnail $size" "vipsthumbnail $work/$size.jpg -s 1080x1080 -m centre -o $work/vips.jpg[Q=85,optimize_coding]" 2>&1 |
    grep -E 'Benchmark|Time|±|faster' || true
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
