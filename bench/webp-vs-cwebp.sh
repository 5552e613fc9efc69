#!/usr/bin/env bash
# The WebP encoder against cwebp on the same pixels, in one run:
#   lossy at quality 0.8, method 4, transparent colours kept (cwebp -q 80 -m 4 -exact);
#   lossless at the preset level the effort policy picks for the image (cwebp -lossless -z LEVEL -exact).
# Input: a photograph (default: the 12-megapixel crop of a camera photograph
# shipped by Debian's mate-backgrounds), turned into one PPM both tools read.
# Usage: bench/webp-vs-cwebp.sh [PHOTO] ; RUNS=N sets the timed rounds (default 5).
source "$(dirname "$0")/lib.sh"

bench=${VELTRANE_BENCH:-$root/build/bench/veltrane-bench}
runs=${RUNS:-5}
photo=${1:-/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg}

if [ $# -eq 0 ]; then
  # 4000 × 3000 = 12 megapixels from the middle of the 5640 × 3172 photograph.
  convert "$photo" -crop 4000x3000+820+86 +repage -strip "$work/photo.ppm"
else
  convert "$photo" -strip "$work/photo.ppm"
fi
echo "input: $(identify -format '%w × %h' "$work/photo.ppm") from $photo"

# The machine may be shared, so the two commands take turns round by round (no
# ordering bias from a changing load); the fastest and the median round of each
# are reported.
compare() { # name ours-args cwebp-args
  local name=$1 ours=$2 theirs=$3
  local ours_cmd="$bench webp $work/photo.ppm $work/$name-ours.webp $ours"
  local theirs_cmd="cwebp -quiet $theirs $work/photo.ppm -o $work/$name-cwebp.webp"
  : >"$work/$name.times"
  $ours_cmd >/dev/null && $theirs_cmd # warm-up
  for _ in $(seq "$runs"); do
    for side in ours theirs; do
      local cmd=$ours_cmd
      [ "$side" = theirs ] && cmd=$theirs_cmd
      local start end
      start=$(date +%s%N)
      $cmd >/dev/null
      end=$(date +%s%N)
      echo "$side $(( (end - start) / 1000000 ))" >>"$work/$name.times"
    done
  done
  local ours_bytes theirs_bytes
  ours_bytes=$(stat -c %s "$work/$name-ours.webp")
  theirs_bytes=$(stat -c %s "$work/$name-cwebp.webp")
  # Our files carry the reference's ICC profile; cwebp writes none without -metadata icc.
  webpmux -strip icc "$work/$name-ours.webp" -o "$work/$name-ours-noicc.webp" >/dev/null 2>&1 ||
    cp "$work/$name-ours.webp" "$work/$name-ours-noicc.webp"
  local same="differs"
  cmp -s "$work/$name-ours-noicc.webp" "$work/$name-cwebp.webp" && same="identical"
  python3 - "$name" "$work/$name.times" "$ours_bytes" "$theirs_bytes" "$same" <<'PY'
import statistics, sys
name, path, ours_bytes, theirs_bytes, same = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
times = {"ours": [], "theirs": []}
for line in open(path):
    side, ms = line.split()
    times[side].append(int(ms))
o, t = times["ours"], times["theirs"]
print(f"{name}: fastest round veltrane {min(o)} ms, cwebp {min(t)} ms (ratio {min(o) / min(t):.3f}); "
      f"median veltrane {statistics.median(o):.0f} ms, cwebp {statistics.median(t):.0f} ms "
      f"(ratio {statistics.median(o) / statistics.median(t):.3f}); {len(o)} rounds")
print(f"{name}: bytes veltrane {ours_bytes}, cwebp {theirs_bytes} (ratio {ours_bytes / theirs_bytes:.4f}); "
      f"bitstream without our ICCP chunk {same}")
PY
}

compare lossy "--quality 0.8 --method 4" "-q 80 -m 4 -exact"

level=$("$bench" webp "$work/photo.ppm" "$work/probe.webp" --lossless | jq -r '.parameters["lossless preset level"]')
echo "effort policy picks lossless preset level $level"
compare lossless "--lossless" "-lossless -z $level -exact"
