#!/usr/bin/env bash
# Mask quality of `veltrane-bench subject` against known truth: intersection over
# union of the mask and the truth, both cut at 128.
#
#   bench/subject-quality.sh [BUILD_DIR]
#
# Photographs come from Debian's opencv-doc (apple.jpg; the alphamat example's
# plant.jpg with its matte as truth) and python3-skimage (astronaut.png). They
# are extracted at run time with `apt-get download` and `dpkg-deb -x` into a
# temporary folder and never committed; PACKAGES=DIR reuses downloaded .debs.
# The apple's and the astronaut's truth are polygons drawn by hand below.
# Studio versions put each subject (cut out with its truth) on light gradients,
# cluttered versions on a busy real photograph; cut-out versions are the
# subject alone with its truth as alpha on transparency (the colour under the
# transparent pixels black), as a product photograph is delivered.
#
# Checks: IoU >= 0.95 for drawn shapes on plain backdrops and for every studio
# picture, >= 0.9 for the apple photograph, >= 0.99 for every cut-out (the
# mask is the cut-out's own alpha); the other photographs and the cluttered
# scenes are reported only.
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
bench=$build/bench/veltrane-bench

packages=${PACKAGES:-$work/debs}
mkdir -p "$packages" "$work/x"
if ! ls "$packages"/opencv-doc_*.deb >/dev/null 2>&1 || ! ls "$packages"/python3-skimage_*.deb >/dev/null 2>&1; then
  (cd "$packages" && apt-get download opencv-doc python3-skimage >/dev/null 2>&1)
fi
dpkg-deb -x "$packages"/opencv-doc_*.deb "$work/x"
dpkg-deb -x "$packages"/python3-skimage_*.deb "$work/x"
docs=$work/x/usr/share/doc/opencv-doc/examples
cp "$docs/data/apple.jpg" "$work/apple.jpg"
cp "$work/x/usr/lib/python3/dist-packages/skimage/data/astronaut.png" "$work/astronaut.png"
cp "$docs/alphamat/input_images/plant.jpg" "$work/plant.jpg"
convert "$docs/alphamat/output_mattes/plant_result.png" -colorspace Gray -depth 8 "$work/plant-truth.png"
rm -rf "$work/x"

# Hand-drawn truth, in the photographs' own pixels.
apple_outline='133,61 100,80 73,113 53,160 43,200 43,267 47,320 60,373 80,413 107,453 133,480 173,497 280,497 300,482 333,493 373,467 407,427 433,380 453,320 460,280 460,200 447,147 427,107 400,80 373,64'
apple_stem='197,10 210,8 222,62 210,63'
convert -size 512x512 xc:black -fill white -draw "polygon $apple_outline" -draw "polygon $apple_stem" \
  -colorspace Gray -depth 8 "$work/apple-truth.png"
astronaut_outline='220,17 187,27 160,53 153,87 167,120 180,133 183,153 133,160 117,193 120,213 87,227 53,260 37,293 27,347 20,413 23,467 30,512 512,512 507,467 493,400 467,360 427,343 373,347 363,347 353,287 333,253 303,220 280,153 267,140 283,120 297,93 300,67 287,37 260,19'
convert -size 512x512 xc:black -fill white -draw "polygon $astronaut_outline" -colorspace Gray -depth 8 \
  "$work/astronaut-truth.png"

# Drawn shapes on plain backdrops.
convert -size 640x480 gradient:'#f0f0f0-#d8d8e0' -fill '#c03020' -draw 'circle 320,240 320,120' "$work/disc.png"
convert -size 640x480 xc:black -fill white -draw 'circle 320,240 320,120' -colorspace Gray -depth 8 "$work/disc-truth.png"
convert -size 640x480 gradient:'#f0f0f0-#d8d8e0' -fill '#2050c0' -draw 'rectangle 250,200 400,480' "$work/bottom.png"
convert -size 640x480 xc:black -fill white -draw 'rectangle 250,200 400,480' -colorspace Gray -depth 8 "$work/bottom-truth.png"

busy=${BUSY:-/usr/share/backgrounds/mate/nature/Garden.jpg}
for subject in apple astronaut plant; do
  photo=$work/$subject.png
  [ -f "$photo" ] || photo=$work/$subject.jpg
  size=$(identify -format '%wx%h' "$photo")
  for backdrop in studio-light studio-warm cluttered; do
    case $backdrop in
      studio-light) convert -size "$size" gradient:'#f6f6f6-#cfd3da' "$work/backdrop.png" ;;
      studio-warm) convert -size "$size" gradient:'#e9e1d6-#a99f94' "$work/backdrop.png" ;;
      cluttered) convert "$busy" -resize "$size^" -gravity center -extent "$size" "$work/backdrop.png" ;;
    esac
    convert "$work/backdrop.png" \( "$photo" "$work/$subject-truth.png" -alpha off -compose CopyOpacity -composite \) \
      -compose Over -composite -alpha off "$work/$backdrop-$subject.png"
    cp "$work/$subject-truth.png" "$work/$backdrop-$subject-truth.png"
  done
  convert "$photo" "$work/$subject-truth.png" -alpha off -compose CopyOpacity -composite \
    -background black -alpha background PNG32:"$work/cutout-$subject.png"
  cp "$work/$subject-truth.png" "$work/cutout-$subject-truth.png"
done

failures=0
printf '%-24s %-28s %s\n' picture isolation IoU
check() { # name minimum (empty: report only)
  local name=$1 minimum=$2 picture
  picture=$work/$name.png
  [ -f "$picture" ] || picture=$work/$name.jpg
  local result isolation iou verdict=""
  result=$("$bench" subject "$picture" --truth "$work/$name-truth.png")
  isolation=$(jq -c '.isolation | keys[0]' <<<"$result")
  iou=$(jq '.maskIoU' <<<"$result")
  if [ -n "$minimum" ]; then
    if [ "$(echo "$iou >= $minimum" | bc -l)" = 1 ]; then verdict="ok (>= $minimum)"; else verdict="FAIL (< $minimum)"; failures=$((failures + 1)); fi
  fi
  printf '%-24s %-28s %.4f %s\n' "$name" "$isolation" "$iou" "$verdict"
}
check disc 0.95
check bottom 0.95
check apple 0.9
check astronaut ""
check plant ""
for subject in apple astronaut plant; do
  check "studio-light-$subject" 0.95
  check "studio-warm-$subject" 0.95
done
for subject in apple astronaut plant; do check "cluttered-$subject" ""; done
for subject in apple astronaut plant; do check "cutout-$subject" 0.99; done
exit $((failures > 0))
