#!/usr/bin/env bash
# The lossless PNG search (quick estimates of every representation and filter,
# the slow passes on the best few; the 2-second budget is scaled into a safety
# stop it does not meet) beside libpng's default output and
# `optipng -o2`, side by side on the same pixels: a screenshot-like image, a
# photograph, the photograph in grey (stored as RGB whose every pixel is
# neutral), a 200-colour image with alpha, a 1-bit grey page (text and a
# dithered photograph, as a scanner writes it), a 4-bit grey chart, a smooth
# two-colour gradient, the photograph in 64 palette colours, the photograph in
# 16 bits and a 256-pixel icon with alpha (whose time is mostly start-up).
#
#   bench/png-search-vs-optipng.sh [BUILD_DIR]
#     PHOTO=path.jpg picks the photograph; RUNS=3 runs of each side, taken in
#     turn, both pinned to the core CPU (the first this script may use);
#     BEFORE_BUILD=DIR runs that build's search in the same turns, for the
#     change in bytes and time. Each build's search runs as
#     veltrane-bench-png-search where the build has it, else as
#     `veltrane-bench png-search` (which also loads Qt and more at start-up).
#     CONVERSION=1 also times, in the same turns, the whole Optimise
#     conversion of each image to a lossless PNG (hash, inspect, decode,
#     prepare, search, verify, publish) in the "conv-s" column, for what a
#     user's Optimise costs beside the search alone: as
#     veltrane-bench-conversion where the build has it (which links only what
#     a conversion calls), else as `veltrane-bench conversion`.
#
# Both sides are timed as whole processes (read the PNG, search, write), the
# median of the runs. Checks: our file is no larger than libpng's default (the
# baseline candidate) nor, without its colour chunk (the profile the pixels
# were read in, which an exact copy keeps and optipng -strip all drops; the
# "colour" column), than optipng -o2's, nor than BEFORE_BUILD's; and our
# median time is at most LIMIT (1.2) times optipng's. Other work on the machine slows both sides
# alike only when it leaves the pinned core alone: read the load printed first.
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
# The search built alone (veltrane-bench-png-search: the full tool's start-up
# loads Qt and more, which the search never calls), or the full tool's
# png-search command in a build without it; set into the array named first.
search_command() {
  local -n command=$1
  if [ -x "$2/bench/veltrane-bench-png-search" ]; then
    command=("$2/bench/veltrane-bench-png-search")
  else
    command=("$2/bench/veltrane-bench" png-search)
  fi
}
search_command bench "$build"
before=()
[ -n "${BEFORE_BUILD:-}" ] && search_command before "$BEFORE_BUILD"
budget=${BUDGET:-2}
runs=${RUNS:-3}
limit=${LIMIT:-1.2}
conversion=${CONVERSION:-}
if [ -x "$build/bench/veltrane-bench-conversion" ]; then
  conversion_tool=("$build/bench/veltrane-bench-conversion")
else
  conversion_tool=("$build/bench/veltrane-bench" conversion)
fi
cpu=$(pinned_cpu)

photo=${PHOTO:-}
if [ -z "$photo" ]; then
  for candidate in /usr/share/backgrounds/mate/nature/Garden.jpg /usr/share/backgrounds/mate/nature/Wood.jpg; do
    [ -f "$candidate" ] && photo=$candidate && break
  done
fi

convert -size 1440x900 xc:'#ececec' \
  -fill '#2b2b2b' -draw 'rectangle 0,0 1440,30' \
  -fill '#f7f7f7' -draw 'rectangle 0,30 260,900' -fill '#d0d0d0' -draw 'line 260,30 260,900' \
  -fill '#3477eb' -draw 'roundrectangle 1200,830 1420,880 8,8' \
  -font DejaVu-Sans -pointsize 13 -fill white -annotate +12+20 'File   Edit   View   Window   Help' \
  -fill '#333333' $(for i in $(seq 0 24); do echo "-annotate +20+$((60+i*30)) Folder_item_$i.jpg"; done) \
  -pointsize 15 $(for i in $(seq 0 30); do echo "-annotate +290+$((70+i*24)) The_quick_brown_fox_jumps_over_the_lazy_dog_${i}_0123456789"; done) \
  \( -size 400x260 gradient:'#ffcc66-#3366cc' \) -geometry +980+120 -composite \
  -strip PNG24:"$work/screenshot.png"
if [ -n "$photo" ]; then
  convert "$photo" -resize '1920x1200>' -strip PNG24:"$work/photograph.png"
else
  convert -size 1920x1200 -seed 7 plasma:fractal -blur 0x3 -attenuate 0.3 +noise Gaussian -strip PNG24:"$work/photograph.png"
fi
convert "$work/photograph.png" -colorspace gray -colorspace sRGB -type TrueColor -strip PNG24:"$work/grey-photograph.png"
python3 "$bench_dir/helpers/two-hundred-colours.py" > "$work/colours.pam"
convert "$work/colours.pam" -strip PNG32:"$work/two-hundred-colours.png"
# A page at 200 dpi: lines of text and a dithered photograph, stored in 1 bit.
convert -size 1700x2200 xc:white -font DejaVu-Sans -pointsize 24 -fill black \
  $(for i in $(seq 0 40); do echo "-annotate +120+$((140+i*30)) Line_${i}:_the_quick_brown_fox_jumps_over_the_lazy_dog"; done) \
  \( "$work/photograph.png" -resize 1200x700 -colorspace gray -dither FloydSteinberg -monochrome \) \
  -geometry +250+1400 -composite -monochrome -strip -define png:bit-depth=1 -define png:color-type=0 \
  PNG:"$work/one-bit-page.png"
# Sixteen greys in bands and blocks, stored in 4 bits.
convert -size 1600x1000 gradient:black-white -rotate 90 -resize 1000x1600\! -rotate -90 \
  \( -size 400x300 xc:'gray(34)' -fill 'gray(187)' -draw 'circle 200,150 200,20' \) -geometry +200+200 -composite \
  -colorspace gray -posterize 16 -strip -define png:bit-depth=4 -define png:color-type=0 \
  PNG:"$work/four-bit-chart.png"
convert -size 1920x1080 gradient:'#1d3b6e-#f2b35a' -strip PNG24:"$work/gradient.png"
convert "$work/photograph.png" -resize 1280x800 +dither -colors 64 -strip PNG8:"$work/sixty-four-colours.png"
# Resized and its tones moved in 16 bits, so the low bytes carry information.
convert "$work/photograph.png" -resize 1280x800 -depth 16 -gamma 1.1 -strip PNG48:"$work/sixteen-bit-photograph.png"
convert -size 256x256 xc:none -fill '#3477eb' -draw 'roundrectangle 16,16 240,240 40,40' \
  -fill white -draw 'circle 128,110 128,60' -fill '#ffcc33' -draw 'polygon 70,200 128,150 186,200' \
  -strip PNG32:"$work/icon.png"
# A lossless PNG of the whole image, its colour and depth kept, as Optimise asks for it.
conversion_request() { # INPUT OUTPUT
  cat <<JSON
{"source": "file://$1", "destination": "file://$2",
 "transform": {"resize": {"original": {}}, "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
  "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "preserve",
  "untaggedSource": "interpretAsSystemDefault", "bitDepth": "preserve",
  "resampling": "lanczos5-encoded", "gainMap": "reject"},
 "encoding": {"format": "png", "compression": {"lossless": {}}},
 "orientation": "normalize",
 "limits": {"maxPixelDimension": 65535, "maxDecodedBytes": 536870912, "maxWorkingBytes": 2147483648},
 "createDestinationDirectory": false, "optimisation": {"lossless": {}}}
JSON
}
for name in one-bit-page four-bit-chart; do
  identify -format "%f: %z-bit %[channels]\n" "$work/$name.png"
done

status=0
echo "ours: ${bench[*]}${BEFORE_BUILD:+; before: ${before[*]}}${conversion:+; conversion: ${conversion_tool[*]}}"
echo "processor: $(lscpu | sed -n 's/^Model name: *//p'), AVX-512: $(grep -q avx512f /proc/cpuinfo && echo yes || echo no); pinned to core $cpu; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %9s %7s %9s %9s %9s %9s %8s %8s %8s %6s %8s %8s  %s\n' image ours colour before libpng optipng convert \
  "ours-s" "before-s" "opt-s" "×opt" "search-s" "conv-s" "ours-selected / optipng-trial"
for name in screenshot photograph grey-photograph two-hundred-colours one-bit-page four-bit-chart \
  gradient sixty-four-colours sixteen-bit-photograph icon; do
  in=$work/$name.png
  oursTimes=() beforeTimes=() optTimes=() conversionTimes=()
  [ -n "$conversion" ] && conversion_request "$in" "$work/$name.conversion.png" >"$work/$name.request.json"
  for ((run = 0; run < runs; run++)); do
    rm -f "$work/$name.ours.png" "$work/$name.optipng.png" "$work/$name.before.png"
    start=$(now)
    taskset -c "$cpu" "${bench[@]}" "$in" "$work/$name.ours.png" --budget "$budget" > "$work/$name.json"
    oursTimes+=("$(echo "$(now) - $start" | bc)")
    start=$(now)
    taskset -c "$cpu" optipng -v -o2 -strip all -out "$work/$name.optipng.png" "$in" > "$work/$name.optipng.log" 2>&1
    optTimes+=("$(echo "$(now) - $start" | bc)")
    if [ -n "${BEFORE_BUILD:-}" ]; then
      start=$(now)
      taskset -c "$cpu" "${before[@]}" "$in" "$work/$name.before.png" --budget "$budget" > "$work/$name.before.json"
      beforeTimes+=("$(echo "$(now) - $start" | bc)")
    fi
    if [ -n "$conversion" ]; then
      rm -f "$work/$name.conversion.png"
      start=$(now)
      taskset -c "$cpu" "${conversion_tool[@]}" "$work/$name.request.json" > "$work/$name.conversion.json" ||
        { echo "  FAIL: the conversion of $name ended in error" >&2; status=1; }
      conversionTimes+=("$(echo "$(now) - $start" | bc)")
    fi
  done
  ours=$(stat -c %s "$work/$name.ours.png")
  # Our colour chunk (sRGB, or iCCP with the profile the pixels were read in),
  # which optipng -strip all drops and ours keeps: the bytes are compared without it.
  colour=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
at, total = 8, 0
while at + 8 <= len(data):
    length = struct.unpack(">I", data[at:at + 4])[0]
    if data[at + 4:at + 8] in (b"sRGB", b"iCCP"):
        total += 12 + length
    at += 12 + length
print(total)' "$work/$name.ours.png")
  optipng=$(stat -c %s "$work/$name.optipng.png")
  beforeBytes=-
  [ -n "${BEFORE_BUILD:-}" ] && beforeBytes=$(stat -c %s "$work/$name.before.png")
  libpng=$(jq '.applied.search.candidates[0].bytes' "$work/$name.json")
  searchSeconds=$(jq '.seconds' "$work/$name.json")
  selected=$(jq -r '.applied.search.selected' "$work/$name.json")
  # optipng's winning trial (zlib level zc, memory level zm, strategy zs, filter f).
  # None when no trial beat the input's own stream (a 16-bit photograph as ImageMagick writes it).
  optTrial=$({ grep -A1 'Selecting parameters' "$work/$name.optipng.log" || echo 'the input kept'; } | tail -1 |
    sed 's/IDAT size.*//; s/[[:space:]]\+/ /g; s/^ //; s/ $//')
  convert "$in" "$work/$name.convert.png"
  magick=$(stat -c %s "$work/$name.convert.png")
  oursSeconds=$(median "${oursTimes[@]}")
  optSeconds=$(median "${optTimes[@]}")
  beforeSeconds=-
  [ -n "${BEFORE_BUILD:-}" ] && beforeSeconds=$(printf '%.3f' "$(median "${beforeTimes[@]}")")
  conversionSeconds=-
  [ -n "$conversion" ] && conversionSeconds=$(printf '%.3f' "$(median "${conversionTimes[@]}")")
  ratio=$(echo "scale=2; $oursSeconds / $optSeconds" | bc)
  printf '%-22s %9d %7d %9s %9d %9d %9d %8.3f %8s %8.3f %6.2f %8.3f %8s  %s / %s\n' "$name" "$ours" "$colour" "$beforeBytes" "$libpng" \
    "$optipng" "$magick" "$oursSeconds" "$beforeSeconds" "$optSeconds" "$ratio" "$searchSeconds" "$conversionSeconds" \
    "$selected" "$optTrial"
  if [ "$ours" -gt "$libpng" ] || [ $((ours - colour)) -gt "$optipng" ]; then
    echo "  FAIL: $name is larger than a reference tool's output" >&2
    status=1
  fi
  if [ -n "${BEFORE_BUILD:-}" ] && [ "$ours" -gt "$beforeBytes" ]; then
    echo "  FAIL: $name is larger than BEFORE_BUILD's file" >&2
    status=1
  fi
  if [ "$(echo "$oursSeconds > $limit * $optSeconds" | bc)" = 1 ]; then
    echo "  FAIL: $name took more than $limit times optipng -o2's time" >&2
    status=1
  fi
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
