#!/usr/bin/env bash
# A HEIC grid of 1,000 cells that all name one 256 × 256 tile (10,240 × 6,400
# pixels in a file the size of the tile): wall time and peak RSS of
# `veltrane-bench decode` and of a whole conversion to a 1080 × 1350 JPEG, side
# by side with `heif-convert` writing the grid as a JPEG, in ROUNDS interleaved
# rounds. The target is at most 1.5 × heif-convert's time and memory for the decode.
#   bench/heic-grid-vs-heif-convert.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$(realpath "$build/bench/veltrane-bench")
rounds=${ROUNDS:-3}

convert -seed 3 -size 256x256 plasma:fractal "$work/tile.png"
heif-enc -q 80 "$work/tile.png" -o "$work/tile.heic" >/dev/null
python3 "$bench_dir/helpers/heic-grid.py" "$work/tile.heic" 40 25 "$work/grid.heic"
ls -l "$work/grid.heic"
search_request "$tool" "$work/grid.heic" "file://$work/out.jpg" >"$work/request.json"

measure() {
  local name=$1; shift
  # %e wall seconds, %U and %S processor seconds, %M peak resident KiB.
  /usr/bin/time -f "$name: %e s, processor %U + %S s, peak %M KiB" "$@" >/dev/null 2>"$work/time" || true
  tail -1 "$work/time"
}
for round in $(seq "$rounds"); do
  echo "== round $round"
  measure "ours decode    " "$tool" decode "$work/grid.heic" --policy preserveTag
  measure "heif-convert   " heif-convert "$work/grid.heic" "$work/peer.jpg"
  rm -f "$work/out.jpg" "$work/peer.jpg"
  measure "ours conversion" "$tool" conversion "$work/request.json"
  rm -f "$work/out.jpg"
done
