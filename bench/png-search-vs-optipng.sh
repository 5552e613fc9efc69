#!/usr/bin/env bash
# The lossless PNG search (quick estimates of every representation and filter,
# the slow passes on the best few; the 2-second budget is scaled into a safety
# stop it does not meet) beside libpng's default output and
# `optipng -o2`, side by side on the same pixels: a screenshot-like image, a
# photograph, the photograph in grey (stored as RGB whose every pixel is
# neutral) and a 200-colour image with alpha.
#
#   bench/png-search-vs-optipng.sh [BUILD_DIR]      (PHOTO=path.jpg picks the photograph)
#
# Checks: our file is no larger than libpng's default (the baseline candidate)
# nor than optipng -o2's. The times (ours, and how far past the nominal budget
# after the baseline, beside optipng's) are for reading, not a check: the
# machine may be shared.
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
bench=$build/bench/veltrane-bench
budget=${BUDGET:-2}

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

printf '%-22s %10s %10s %10s %10s %9s %9s %9s  %-28s %s\n' image ours libpng optipng convert "search-s" "over-s" "opt-s" "optipng-trial" candidates
status=0
for name in screenshot photograph grey-photograph two-hundred-colours; do
  in=$work/$name.png
  "$bench" png-search "$in" "$work/$name.ours.png" --budget "$budget" > "$work/$name.json"
  ours=$(stat -c %s "$work/$name.ours.png")
  libpng=$(jq '.applied.search.candidates[0].bytes' "$work/$name.json")
  baselineSeconds=$(jq '.applied.search.candidates[0].seconds' "$work/$name.json")
  searchSeconds=$(jq '.seconds' "$work/$name.json")
  # Time beyond the budget after the baseline (which the budget does not count).
  over=$(jq -n --argjson s "$searchSeconds" --argjson b "$baselineSeconds" --argjson budget "$budget" '$s - $b - $budget')
  start=$(date +%s.%N)
  optipng -v -o2 -strip all -out "$work/$name.optipng.png" "$in" > "$work/$name.optipng.log" 2>&1
  optSeconds=$(echo "$(date +%s.%N) - $start" | bc)
  # optipng's winning trial (zlib level zc, memory level zm, strategy zs, filter
  # f), beside ours: zlib's trials at memory levels 9 and 8, then libdeflate's
  # near-optimal parsing.
  optTrial=$(grep -A1 'Selecting parameters' "$work/$name.optipng.log" | tail -1 | sed 's/IDAT size.*//; s/[[:space:]]\+/ /g; s/^ //; s/ $//')
  optipng=$(stat -c %s "$work/$name.optipng.png")
  convert "$in" "$work/$name.convert.png"
  magick=$(stat -c %s "$work/$name.convert.png")
  summary=$(jq -r '.applied.search.candidates | map(.name + ":" + .outcome + (if .bytes then "=" + (.bytes|tostring) else "" end)) | join(" ")' "$work/$name.json")
  printf '%-22s %10d %10d %10d %10d %9.3f %9.3f %9.3f  %-28s %s\n' "$name" "$ours" "$libpng" "$optipng" "$magick" \
    "$searchSeconds" "$over" "$optSeconds" "$optTrial" "$summary"
  if [ "$ours" -gt "$libpng" ] || [ "$ours" -gt "$optipng" ]; then
    echo "  FAIL: $name is larger than a reference tool's output" >&2
    status=1
  fi
done
exit $status
