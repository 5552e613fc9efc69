#!/usr/bin/env bash
# The Metadata workflow under Privacy (veltrane-bench conversion, one process a
# picture, as an export runs one conversion a picture) beside `jpegtran -copy
# none` and `exiftool -gps:all= -serialnumber=` on the same camera JPEGs
# (helpers/camera-jpegs.sh: COUNT of them, 24 MP by default). Rounds
# alternate: ours with every vector instruction set, jpegtran, ours held to
# AVX2, exiftool. Prints each side's median over ROUNDS of the whole set's wall
# time and the ratios; target: ours ≤ 0.9 × jpegtran. Then checks every output
# of ours: location and serial number gone, payload and pixels reported
# identical, image data byte for byte the source's (`jpegtran -copy none` of
# both alike). Each build's conversion runs as veltrane-bench-conversion where
# the build has it, else as `veltrane-bench conversion` (whose start-up also
# loads Qt and more, which a conversion never calls). BEFORE_BUILD=DIR times
# that build's conversion too, in the same alternated rounds (both widths),
# for the change; only this build's outputs are checked.
#   bench/metadata-only-vs-jpegtran.sh [BUILD_DIR]; COUNT=23, GEOMETRY=6000x4000, ROUNDS=3
source "$(dirname "$0")/lib.sh"
source "$bench_dir/helpers/camera-jpegs.sh"
build=${1:-build}
# The conversion command of a build, set into the array named first.
conversion_command() {
  local -n command=$1
  if [ -x "$2/bench/veltrane-bench-conversion" ]; then
    command=("$2/bench/veltrane-bench-conversion")
  else
    command=("$2/bench/veltrane-bench" conversion)
  fi
}
conversion_command tool "$build"
before_tool=()
[ -n "${BEFORE_BUILD:-}" ] && conversion_command before_tool "$BEFORE_BUILD"
count=${COUNT:-23}
rounds=${ROUNDS:-3}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# Held to AVX2 (in the subshell of one timing): the engine's kernels and the
# C library's string functions alike.
hold_to_avx2() {
  export GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX512BW,-AVX512DQ,-AVX512CD VELTRANE_BENCH_VECTORS=avx2
}

make_camera_jpegs "$work/in" "$count" "${GEOMETRY:-6000x4000}"
total=0
for input in "${inputs[@]}"; do total=$((total + $(stat -c %s "$input"))); done
echo "$count camera JPEGs of ${GEOMETRY:-6000x4000}, $((total / 1048576)) MiB in all"

limits='{"maxPixelDimension": 65535, "maxDecodedBytes": 1073741824, "maxWorkingBytes": 4294967296}'
mkdir -p "$work/requests" "$work/out"
for input in "${inputs[@]}"; do
  name=$(basename "$input" .jpg)
  cat >"$work/requests/$name.json" <<JSON
{"source": "file://$input", "destination": "file://$work/out/$name.jpg",
 "transform": {"resize": {"original": {}}, "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
  "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "preserve",
  "untaggedSource": "interpretAsSystemDefault", "bitDepth": "preserve",
  "resampling": "lanczos5-encoded", "gainMap": "reject"},
 "encoding": {"format": "jpeg", "compression": {"lossless": {}}},
 "orientation": "preserveTag", "limits": $limits, "createDestinationDirectory": false,
 "optimisation": {"none": {}}, "metadata": "privacy", "metadataOnly": true}
JSON
done

# ours [COMMAND…]: every request through this build's conversion, or the one given.
ours() {
  local command=("${tool[@]}")
  [ "$#" -eq 0 ] || command=("$@")
  rm -rf "$work/out" && mkdir "$work/out"
  for request in "$work"/requests/*.json; do "${command[@]}" "$request" >/dev/null; done
}
jpegtran_all() {
  rm -rf "$work/jt" && mkdir "$work/jt"
  for input in "${inputs[@]}"; do jpegtran -copy none -outfile "$work/jt/$(basename "$input")" "$input"; done
}
exiftool_all() {
  rm -rf "$work/et" && mkdir "$work/et"
  for input in "${inputs[@]}"; do
    exiftool -q -gps:all= -serialnumber= -o "$work/et/$(basename "$input")" "$input"
  done
}
timed() { local start end; start=$(now); "$@"; end=$(now); echo "$end - $start" | bc -l; }

native=() avx2=() jt=() et=() bnative=() bavx2=()
ours # warm the page cache and the tool
[ "${#before_tool[@]}" -eq 0 ] || ours "${before_tool[@]}"
for round in $(seq "$rounds"); do
  native+=("$(timed ours)")
  jt+=("$(timed jpegtran_all)")
  avx2+=("$(hold_to_avx2 && timed ours)")
  et+=("$(timed exiftool_all)")
  line="round $round: ours ${native[-1]} s, jpegtran ${jt[-1]} s, ours (AVX2) ${avx2[-1]} s, exiftool ${et[-1]} s"
  if [ "${#before_tool[@]}" -gt 0 ]; then
    bnative+=("$(timed ours "${before_tool[@]}")")
    bavx2+=("$(hold_to_avx2 && timed ours "${before_tool[@]}")")
    line+=", before ${bnative[-1]} s, before (AVX2) ${bavx2[-1]} s"
  fi
  echo "$line; load average $(cut -d' ' -f1 /proc/loadavg)"
done
n=$(median "${native[@]}") a=$(median "${avx2[@]}") j=$(median "${jt[@]}") e=$(median "${et[@]}")
printf 'median: ours %.3f s, ours held to AVX2 %.3f s, jpegtran -copy none %.3f s, exiftool %.3f s\n' "$n" "$a" "$j" "$e"
printf 'ours / jpegtran: %.2f (AVX2 %.2f), target <= 0.90; ours / exiftool: %.2f (AVX2 %.2f)\n' \
  "$(echo "$n / $j" | bc -l)" "$(echo "$a / $j" | bc -l)" "$(echo "$n / $e" | bc -l)" "$(echo "$a / $e" | bc -l)"
if [ "${#before_tool[@]}" -gt 0 ]; then
  bn=$(median "${bnative[@]}") ba=$(median "${bavx2[@]}")
  printf 'before: %.3f s (AVX2 %.3f s), before / jpegtran: %.2f (AVX2 %.2f); ours / before: %.2f (AVX2 %.2f)\n' \
    "$bn" "$ba" "$(echo "$bn / $j" | bc -l)" "$(echo "$ba / $j" | bc -l)" \
    "$(echo "$n / $bn" | bc -l)" "$(echo "$a / $ba" | bc -l)"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# Every picture still cleaned and checked.
ours_results=$work/results
mkdir -p "$ours_results"
rm -rf "$work/out" && mkdir "$work/out"
failures=0
for request in "$work"/requests/*.json; do
  name=$(basename "$request" .json)
  "${tool[@]}" "$request" | tail -n 1 >"$ours_results/$name.json"
  verdict=$(jq -r '.payload | "\(.state) \(.metadata.payload) \(.metadata.pixelsIdentical)"' "$ours_results/$name.json")
  left=$(exiftool -s3 -GPSLatitude -SerialNumber "$work/out/$name.jpg")
  jpegtran -copy none "$work/in/$name.jpg" >"$work/a.jpg"
  jpegtran -copy none "$work/out/$name.jpg" >"$work/b.jpg"
  if [ "$verdict" != "exported identical true" ] || [ -n "$left" ] || ! cmp -s "$work/a.jpg" "$work/b.jpg"; then
    echo "$name: $verdict; left: $left" >&2
    failures=$((failures + 1))
  fi
done
echo "outputs checked: $count, failures: $failures"
[ "$failures" -eq 0 ]
