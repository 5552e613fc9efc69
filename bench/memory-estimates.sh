#!/usr/bin/env bash
# The working-memory estimate of one conversion against the peak resident
# memory of the process that ran it (`veltrane-bench conversion`, one
# conversion a process, /usr/bin/time's maximum resident set), over a table of
# real cases: photographs of 12, 24 and 42 megapixels as JPEG (baseline and
# progressive), PNG (with and without alpha, interlaced), WebP and TIFF (16-bit,
# one strip), turned sources, a subject mask, a source much larger than its
# pixels need (a JPEG followed by 150 MB), outputs with and without alpha, and
# outputs that read the source's rows as they are prepared ("rows") or decode
# it whole ("whole"), with and without a perceptual search. Every estimate must
# be at least the peak, and a streamed one at most 1.5 × the peak.
#   bench/memory-estimates.sh [BUILD_DIR]
# CASES=REGEX runs the cases whose name matches; LARGEST=0 leaves out the
# 42-megapixel cases.
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
tool=$(realpath "$build/bench/veltrane-bench")
filter=${CASES:-.}

# The photographs, made from mate-backgrounds' camera photograph.
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
make_jpeg() { # NAME WIDTH HEIGHT
  convert "$photo" -resize "$2x$3^" -gravity center -extent "$2x$3" -quality 92 "$work/$1"
}
make_jpeg 12mp.jpg 4000 3000
make_jpeg 24mp.jpg 6000 4000
cp "$work/12mp.jpg" "$work/12mp-turned.jpg"
exiftool -q -overwrite_original -Orientation=6 -n "$work/12mp-turned.jpg"
convert "$work/24mp.jpg" "$work/24mp.png"
convert "$work/12mp.jpg" -alpha set -channel A -fx '0.4 + 0.6 * i / w' +channel PNG32:"$work/12mp-alpha.png"
convert "$work/12mp.jpg" -quality 90 "$work/12mp.webp"
convert "$work/12mp.jpg" -depth 16 -compress lzw "$work/12mp-16bit.tif"
# Sources whose row decoder holds much of the frame: every coefficient of a
# progressive JPEG, the even rows of an interlaced PNG, a TIFF in one strip.
for size in 12mp 24mp; do
  convert "$work/$size.jpg" -interlace JPEG -quality 92 "$work/$size-progressive.jpg"
done
convert "$work/12mp.jpg" -interlace PNG PNG24:"$work/12mp-interlaced.png"
convert "$work/12mp.jpg" -compress lzw -define tiff:rows-per-strip=3000 "$work/12mp-one-strip.tif"
# Bytes after the image that no decoder reads, but that are held with the rest.
cp "$work/12mp.jpg" "$work/12mp-padded.jpg"
truncate -s 150M "$work/12mp-padded.jpg"
convert -size 4000x3000 xc:black -fill white -draw 'ellipse 2000,1500 1200,1000 0,360' -colorspace Gray \
  -depth 8 -define png:color-type=0 "$work/12mp-mask.png"
if [ "${LARGEST:-1}" = 1 ]; then
  make_jpeg 42mp.jpg 7952 5304
  cp "$work/42mp.jpg" "$work/42mp-turned.jpg"
  exiftool -q -overwrite_original -Orientation=6 -n "$work/42mp-turned.jpg"
fi

convert -size 64x64 gradient:red-blue "$work/tiny.png"
policy=$("$tool" assess "$work/tiny.png" "$work/tiny.png" --policy provisional-standard | jq -c '.assessment.policy')
square='{"exact": {"width": 1080, "height": 1080, "fit": "fill"}}'
long_edge='{"bounded": {"maxWidth": 2048, "maxHeight": 2048}}'
original='{"original": {}}'
jpeg='{"format": "jpeg", "compression": {"lossy": {"quality": 0.85}}}'
png='{"format": "png", "compression": {"lossless": {}}}'
webp='{"format": "webp", "compression": {"lossy": {"quality": 0.8}}}'
none='{"none": {}}'
search="{\"perceptual\": {\"_0\": {\"mode\": \"intelligent\", \"policy\": $policy, \"maximumCandidates\": 8, \"timeBudgetSeconds\": 6.0}}}"

request() { # SOURCE RESIZE ENCODING OPTIMISATION [TRANSFORM MEMBERS]
  cat <<JSON
{"source": "file://$work/$1", "destination": "file://$work/out/output.$(jq -r '.format | sub("jpeg"; "jpg")' <<<"$3")",
 "transform": {"resize": $2, ${5:-}
  "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
  "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "convertToSRGB",
  "untaggedSource": "interpretAsSystemDefault", "bitDepth": "eightBit",
  "resampling": "lanczos5-encoded", "gainMap": "reject"},
 "encoding": $3, "orientation": "normalize",
 "limits": {"maxPixelDimension": 65535, "maxDecodedBytes": 1073741824, "maxWorkingBytes": 4294967296},
 "createDestinationDirectory": false, "optimisation": $4}
JSON
}

mkdir "$work/out"
echo "pinned to $(taskset -pc $$ | sed 's/.*: //'); $(nproc) processors shared with other work; $(uptime | sed 's/.*load/load/')"
echo "| case | path | estimate peakBytes (MiB) | peak RSS (MiB) | estimate / peak |"
echo "|---|---|---:|---:|---:|"
failures=0
run() { # NAME SOURCE RESIZE ENCODING OPTIMISATION [TRANSFORM MEMBERS [--mask MASK]]
  local name=$1 source=$2 resize=$3 encoding=$4 optimisation=$5 members=${6:-}
  shift 5
  [ $# = 0 ] || shift
  [[ $name =~ $filter ]] || return 0
  [ -f "$work/$source" ] || return 0
  request "$source" "$resize" "$encoding" "$optimisation" "$members" >"$work/request.json"
  if ! /usr/bin/time -f '%M' -o "$work/rss" "$tool" conversion "$work/request.json" "$@" >"$work/result.out"; then
    echo "| $name | failed: $(tail -n 1 "$work/result.out" | jq -r '.payload.error.message // "?"') | | | |"
    failures=$((failures + 1))
    return 0
  fi
  local estimate peak path verdict
  estimate=$(tail -n 1 "$work/result.out" | jq '.payload.plan.memory.peakBytes')
  path=$(tail -n 1 "$work/result.out" |
    jq -r 'if ([.payload.plan.memory.phases[0].components[].name] | index("decoded source")) then "whole" else "rows" end')
  peak=$(($(tail -n 1 "$work/rss") * 1024))
  verdict=""
  if [ "$estimate" -lt "$peak" ]; then
    verdict=" (below the peak)"
    failures=$((failures + 1))
  elif [ "$path" = rows ] && [ "$(echo "$estimate > 1.5 * $peak" | bc)" = 1 ]; then
    verdict=" (above 1.5 × the peak)"
    failures=$((failures + 1))
  fi
  printf '| %s | %s | %.1f | %.1f | %.2f%s |\n' "$name" "$path" "$(echo "$estimate / 1048576" | bc -l)" \
    "$(echo "$peak / 1048576" | bc -l)" "$(echo "$estimate / $peak" | bc -l)" "$verdict"
  rm -f "$work"/out/*
}

flatten='"flattenBackground": {"red": 1, "green": 1, "blue": 1},'
for size in 42mp 24mp 12mp; do
  run "$size JPEG → square JPEG" "$size.jpg" "$square" "$jpeg" "$none"
  run "$size JPEG → square JPEG, searched" "$size.jpg" "$square" "$jpeg" "$search"
  run "$size JPEG → 2048 WebP" "$size.jpg" "$long_edge" "$webp" "$none"
  run "$size JPEG → original JPEG" "$size.jpg" "$original" "$jpeg" "$none"
  run "$size JPEG → original JPEG, searched" "$size.jpg" "$original" "$jpeg" "$search"
  run "$size turned JPEG → square JPEG" "$size-turned.jpg" "$square" "$jpeg" "$none"
  run "$size turned JPEG → original JPEG" "$size-turned.jpg" "$original" "$jpeg" "$none"
  run "$size PNG → square JPEG" "$size.png" "$square" "$jpeg" "$none"
  run "$size PNG → original PNG" "$size.png" "$original" "$png" "$none"
  run "$size PNG with alpha → square PNG" "$size-alpha.png" "$square" "$png" "$none"
  run "$size PNG with alpha → square JPEG, flattened" "$size-alpha.png" "$square" "$jpeg" "$none" "$flatten"
  run "$size WebP → square JPEG" "$size.webp" "$square" "$jpeg" "$none"
  run "$size 16-bit TIFF → square JPEG" "$size-16bit.tif" "$square" "$jpeg" "$none"
  run "$size progressive JPEG → square JPEG" "$size-progressive.jpg" "$square" "$jpeg" "$none"
  run "$size progressive JPEG → 2048 WebP" "$size-progressive.jpg" "$long_edge" "$webp" "$none"
  run "$size progressive JPEG → original JPEG" "$size-progressive.jpg" "$original" "$jpeg" "$none"
  run "$size interlaced PNG → square JPEG" "$size-interlaced.png" "$square" "$jpeg" "$none"
  run "$size one-strip TIFF → square JPEG" "$size-one-strip.tif" "$square" "$jpeg" "$none"
  run "$size PNG with alpha → 2048 WebP" "$size-alpha.png" "$long_edge" "$webp" "$none"
  if [ -f "$work/$size-mask.png" ]; then
    run "$size JPEG, subject mask → square PNG" "$size.jpg" "$square" "$png" "$none" "" --mask "$work/$size-mask.png"
  fi
done
run "12mp JPEG followed by 150 MB → square JPEG" "12mp-padded.jpg" "$square" "$jpeg" "$none"
run "12mp JPEG followed by 150 MB → original JPEG" "12mp-padded.jpg" "$original" "$jpeg" "$none"
echo "$failures case(s) outside the bounds"
[ "$failures" = 0 ]
