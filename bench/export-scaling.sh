#!/usr/bin/env bash
# How an export job scales with its workers: 16 photographs of 12 MP (4000 × 3000,
# made from mate-backgrounds' twelve nature photographs and centre crops of them,
# each with camera EXIF, GPS and an XMP packet written by exiftool: title,
# keywords, creator, rights and location, and what a raw developer adds
# (helpers/develop-settings-xmp.py: 200 settings, a history of 40 events, 120
# keywords), so the metadata is read and carried as an edited photograph's
# would be) exported by `veltrane-bench export --workflow convert --destination
# 1200x800` at one worker and at eight, ROUNDS times interleaved so the load of a
# shared machine hits both. Prints each round's wall times, the speed-up (target:
# at least 4 at eight workers on 8 processors) and the inspect stage's time summed
# over the outputs, with the machine's load beside them. BEFORE_BUILD (another
# build folder) runs its tool in the same rounds, interleaved with ours.
#   bench/export-scaling.sh [BUILD_DIR] ; ROUNDS=3, COUNT=16, WORKERS="1 8", BEFORE_BUILD
source "$(dirname "$0")/lib.sh"
declare -A tools=([ours]=$(realpath "${1:-$root/build}/bench/veltrane-bench"))
[ -n "${BEFORE_BUILD:-}" ] && tools[before]=$(realpath "$BEFORE_BUILD/bench/veltrane-bench")
rounds=${ROUNDS:-3}
count=${COUNT:-16}
workers=${WORKERS:-1 8}

mkdir "$work/photos"
python3 "$bench_dir/helpers/develop-settings-xmp.py" "$work/develop.xmp"
mapfile -t nature < <(find /usr/share/backgrounds/mate/nature -name '*.jpg' | sort)
for ((i = 0; i < count; i++)); do
  photo=${nature[$((i % ${#nature[@]}))]}
  out="$work/photos/photo-$(printf %02d "$i").jpg"
  if ((i < ${#nature[@]})); then
    convert "$photo" -resize '4000x3000^' -gravity center -extent 4000x3000 -quality 92 "$out"
  else
    convert "$photo" -gravity center -crop 60%x60%+0+0 +repage -resize '4000x3000^' -extent 4000x3000 \
      -quality 92 "$out"
  fi
  exiftool -q -overwrite_original -Make=Canon "-Model=Canon EOS R6" -LensModel="RF24-105mm F4 L IS USM" \
    "-DateTimeOriginal=2026:05:0$((i % 9 + 1)) 10:$((10 + i)):00" -ExposureTime=1/250 -FNumber=8 -ISO=200 \
    -FocalLength=50 -GPSLatitude=48.85 -GPSLatitudeRef=N -GPSLongitude=2.35 -GPSLongitudeRef=E \
    "-XMP-dc:Title=Photograph $i" -XMP-dc:Subject=nature -XMP-dc:Subject=test "-XMP-dc:Subject=frame $i" \
    "-XMP-dc:Creator=A. Photographer" "-XMP-dc:Rights=All rights reserved" "-XMP-photoshop:City=Paris" \
    "-XMP-xmp:Rating=$((i % 5 + 1))" "-XMP-iptcExt:LocationCreated={City=Paris,CountryName=France}" "$out"
  exiftool -q -overwrite_original -tagsfromfile "$work/develop.xmp" '-xmp:all' "$out"
done

echo "$count photographs of 4000x3000 with EXIF and XMP, Convert to 1200x800; $(nproc) processors"
printf 'round\ttool\tworkers\twall s\tinspect summed s\texported\tload before\n'
declare -A walls
for ((round = 1; round <= rounds; round++)); do
  for name in "${!tools[@]}"; do
    for n in $workers; do
      rm -rf "$work/out"
      mkdir "$work/out"
      load=$(cut -d' ' -f1 /proc/loadavg)
      start=$(now)
      "${tools[$name]}" export --folder "$work/out" --limit "$n" --workflow convert --destination 1200x800 \
        "$work"/photos/*.jpg >"$work/job.out" || true
      wall=$(echo "$(now) - $start" | bc)
      walls[$name-$n]="${walls[$name-$n]:-} $wall"
      inspect=$(jq -s 'last | [.payload.entries[] | .result.timings.inspect // 0] | add' "$work/job.out")
      exported=$(jq -s 'last | .payload.totals.exported' "$work/job.out")
      printf '%s\t%s\t%s\t%.2f\t%.2f\t%s\t%s\n' "$round" "$name" "$n" "$wall" "$inspect" "$exported" "$load"
    done
  done
done
first=${workers%% *}
last=${workers##* }
for name in "${!tools[@]}"; do
  # shellcheck disable=SC2086
  one=$(median ${walls[$name-$first]})
  # shellcheck disable=SC2086
  many=$(median ${walls[$name-$last]})
  printf '%s: median wall %.2f s at %s, %.2f s at %s: speed-up %.2f (target >= 4 at 8 on 8 processors)\n' \
    "$name" "$one" "$first" "$many" "$last" "$(echo "$one / $many" | bc -l)"
done
echo "load now $(cut -d' ' -f1-3 /proc/loadavg)"
