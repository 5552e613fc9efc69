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
# both alike).
#   bench/metadata-only-vs-jpegtran.sh [BUILD_DIR]; COUNT=23, GEOMETRY=6000x4000, ROUNDS=3
source "$(dirname "$0")/lib.sh"
source "$bench_dir/helpers/camera-jpegs.sh"
build=${1:-build}
tool="$build/bench/veltrane-bench"
count=${COUNT:-23}
rounds=${ROUNDS:-3}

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

ours() {
  rm -rf "$work/out" && mkdir "$work/out"
  for request in "$work"/requests/*.json; do "$tool" conversion "$request" >/dev/null; done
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

native=() avx2=() jt=() et=()
ours # warm the page cache and the tool
for round in $(seq "$rounds"); do
  native+=("$(timed ours)")
  jt+=("$(timed jpegtran_all)")
  avx2+=("$(VELTRANE_BENCH_VECTORS=avx2 timed ours)")
  et+=("$(timed exiftool_all)")
  echo "round $round: ours ${native[-1]} s, jpegtran ${jt[-1]} s, ours (AVX2) ${avx2[-1]} s, exiftool ${et[-1]} s"
done
n=$(median "${native[@]}") a=$(median "${avx2[@]}") j=$(median "${jt[@]}") e=$(median "${et[@]}")
printf 'median: ours %.3f s, ours held to AVX2 %.3f s, jpegtran -copy none %.3f s, exiftool %.3f s\n' "$n" "$a" "$j" "$e"
printf 'ours / jpegtran: %.2f (AVX2 %.2f), target <= 0.90; ours / exiftool: %.2f (AVX2 %.2f)\n' \
  "$(echo "$n / $j" | bc -l)" "$(echo "$a / $j" | bc -l)" "$(echo "$n / $e" | bc -l)" "$(echo "$a / $e" | bc -l)"

# Every picture still cleaned and checked.
ours_results=$work/results
mkdir -p "$ours_results"
rm -rf "$work/out" && mkdir "$work/out"
failures=0
for request in "$work"/requests/*.json; do
  name=$(basename "$request" .json)
  "$tool" conversion "$request" | tail -n 1 >"$ours_results/$name.json"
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
