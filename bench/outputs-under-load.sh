#!/usr/bin/env bash
# The same export three times: with one worker, with eight, and with eight while
# every processor is kept busy twice over (`stress-ng --cpu 2×N`, or a shell busy
# loop per processor and a second one when stress-ng is not installed). Every run
# must give byte-identical files: the searches are bounded by their candidate
# counts, not by the clock, so neither load nor worker count may change a byte.
#
# The folder: two photographs of mate-backgrounds, a flat-colour illustration
# (orientation 8), a 200-colour palette PNG, an opaque RGBA PNG and a product shot
# (PNG) with an approved cut-out (Background Removal on, the other sources kept
# original); each workflow of WORKFLOWS (default: all six) exports it, Ecommerce
# for a preset and a 1000 × 1000 square, Social for two presets, the others for
# their own destinations.
#
#   bench/outputs-under-load.sh [BUILD_DIR]     (WORKFLOWS="convert" for a short run;
#                                                RUNS="limit-1" for the checks without the comparison;
#                                                LOAD=16 for that many busy processes instead of 2×N)
#
# Prints one line per workflow and run (wall seconds, files, exported of planned),
# then the files whose digests differ between runs. Of each one-worker run it
# checks too: every output the plan made ready exported (those it blocked listed); each Maximum quality JPEG (Convert)
# encoded once at encoder quality 1.0 (and ImageMagick's estimate of its quality);
# each PNG that Optimise made of an unchanged PNG source no larger than the source.
# Last, the cut-out alone in Ecommerce with Transparency "Keep" as PNG and as WebP
# at its own size: transparent exactly where the mask is empty.
# Exits 1 when any check fails. Wall times are for orientation only: the runs
# share the machine with whatever else runs on it.
BENCH_TMP=${TMPDIR:-/var/tmp}
source "$(dirname "$0")/lib.sh"
tool=$(realpath "${1:-$root/build}/bench/veltrane-bench")
workflows=${WORKFLOWS:-optimise web convert ecommerce social metadata}
processors=$(nproc)
loaders=${LOAD:-$((2 * processors))}

mkdir "$work/sources"
for name in Garden LadyBird; do
  cp "/usr/share/backgrounds/mate/nature/$name.jpg" "$work/sources/photo-$name.jpg"
done
# Saturated flat colours with hard edges, as an illustration is drawn; stored
# turned, for the decoder to put upright.
convert -size 3000x2000 xc:'#f4e04d' \
  -fill '#d7263d' -draw 'circle 900,1000 900,400' \
  -fill '#1b998b' -draw 'rectangle 1600,300 2700,1100' \
  -fill '#2e294e' -draw 'polygon 1500,1800 2200,1200 2900,1800' \
  -fill '#ffffff' -stroke '#000000' -strokewidth 12 -draw 'roundrectangle 200,1500 1200,1900 40,40' \
  -quality 95 "$work/illustration.jpg"
exiftool -q -overwrite_original -Orientation#=8 "$work/illustration.jpg"
mv "$work/illustration.jpg" "$work/sources/illustration.jpg"
python3 "$bench_dir/helpers/two-hundred-colours.py" > "$work/colours.pam"
convert "$work/colours.pam" -alpha off -resize 1600x1000 -filter point -colors 200 PNG8:"$work/sources/palette.png"
convert /usr/share/backgrounds/mate/nature/Garden.jpg -resize 1280x800 -alpha on PNG32:"$work/sources/opaque-rgba.png"
# The product shot and its approved mask: an ellipse with a soft rim, 0 outside.
convert /usr/share/backgrounds/mate/nature/LadyBird.jpg -resize 1200x750! PNG24:"$work/sources/product.png"
convert -size 1200x750 xc:black -fill white -draw 'ellipse 600,375 380,260 0,360' -blur 0x6 \
  -colorspace Gray -depth 8 -define png:color-type=0 "$work/mask.png"
cut_out=(--cut-out "$work/sources/product.png=$work/mask.png")

# Destinations for the workflows that have none of their own.
destinations_of() {
  case $1 in
    ecommerce) echo --destination amazon.product.main --destination 1000x1000 ;;
    social) echo --destination instagram.post.landscape --destination x.post.image ;;
  esac
}

# Where the alpha of IMAGE is 0 exactly where the grey MASK is 0; prints the count of pixels that differ.
alpha_against_mask() {
  convert "$1" -alpha extract -depth 8 gray:"$work/alpha.raw"
  convert "$2" -depth 8 gray:"$work/mask.raw"
  python3 -c '
import sys
a = open(sys.argv[1], "rb").read(); m = open(sys.argv[2], "rb").read()
print(len(a) if len(a) != len(m) else sum((x == 0) != (y == 0) for x, y in zip(a, m)))' "$work/alpha.raw" "$work/mask.raw"
}

# Busy work beside a run: stress-ng when installed, else shell loops (one per
# processor, twice over, unless LOAD says how many); stopped when the run ends.
load_pids=()
start_load() {
  if command -v stress-ng >/dev/null; then
    stress-ng --cpu "$loaders" --quiet &
    load_pids+=($!)
  else
    for ((i = 0; i < loaders; i++)); do
      (while :; do :; done) &
      load_pids+=($!)
    done
  fi
}
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${load_pids[@]}" 2>/dev/null || true
  load_pids=()
}
trap 'stop_load; rm -rf "$work"' EXIT

echo "$processors processors; $(uptime | sed 's/.*load/load/'); load beside: $(command -v stress-ng >/dev/null && echo stress-ng || echo busy loops) × $loaders"
printf '%-10s %-14s %8s %6s %9s\n' workflow run seconds files exported
status=0
for workflow in $workflows; do
  for run in ${RUNS:-limit-1 limit-8 limit-8-loaded}; do
    folder=$work/$workflow-$run
    mkdir "$folder"
    limit=${run#limit-}
    limit=${limit%-loaded}
    [ "$run" = limit-8-loaded ] && start_load
    start=$(now)
    # shellcheck disable=SC2046
    "$tool" export --folder "$folder" --limit "$limit" --workflow "$workflow" $(destinations_of "$workflow") \
      "${cut_out[@]}" "$work"/sources/* >"$work/$workflow-$run.out" || true
    seconds=$(echo "$(now) - $start" | bc)
    [ "$run" = limit-8-loaded ] && stop_load
    exported=$(jq -rs 'last | .payload.totals | "\(.exported)/\(.planned)"' "$work/$workflow-$run.out")
    (cd "$folder" && find . -type f ! -name '.veltrane-staging-*' -print0 | sort -z | xargs -0 -r sha256sum) \
      >"$work/$workflow-$run.digests"
    printf '%-10s %-14s %8.1f %6d %9s\n' "$workflow" "$run" "$seconds" "$(wc -l <"$work/$workflow-$run.digests")" \
      "$exported"
  done
  # The one-worker run's outputs, checked.
  report=$work/$workflow-limit-1.out
  # Outputs the plan itself blocks (a preset larger than the source, which is never
  # upscaled) are listed; any other output that did not end exported fails.
  jq -rs 'last | .payload.entries[] | select(.plannedState == "blocked")
    | "  blocked by the plan: \(.relativePath) (\(.issues | map(select(.blocking) | .code) | join(", ")))"' "$report"
  if [ "$(jq -s 'last | [.payload.entries[] | select(.plannedState != "blocked" and .state != "exported")] | length' "$report")" != 0 ]; then
    echo "  FAIL: $workflow: not every output the plan made ready was exported:" >&2
    jq -rs 'last | .payload.entries[] | select(.plannedState != "blocked" and .state != "exported")
      | "    \(.relativePath): \(.state) \(.result.error.message // "")"' "$report" >&2
    status=1
  fi
  while IFS=$'\t' read -r path qualities; do
    estimate=$(identify -format %Q "$path")
    echo "  Maximum quality: $(basename "$path"): encoder qualities tried $qualities; ImageMagick estimates $estimate"
    if [ "$qualities" != 1 ]; then
      echo "  FAIL: $workflow: $(basename "$path") was not encoded once at the highest quality" >&2
      status=1
    fi
  done < <(jq -rs 'last | .payload.entries[] | .result | select(.perceptualSearch.mode == "maximumQuality")
    | select(.publication) | [.publication.path, ([.perceptualSearch.candidates[].encoderQuality] | map(tostring) | join(" "))] | @tsv' "$report")
  if [ "$workflow" = optimise ]; then
    for name in palette opaque-rgba; do
      ours=$(stat -c %s "$work/$workflow-limit-1/$name.png") source=$(stat -c %s "$work/sources/$name.png")
      echo "  $name.png: source $source bytes, Optimise $ours bytes"
      if [ "$ours" -gt "$source" ]; then
        echo "  FAIL: $name.png is larger than its unchanged PNG source" >&2
        status=1
      fi
    done
  fi
  for run in ${RUNS:-limit-1 limit-8 limit-8-loaded}; do
    [ "$run" = limit-1 ] && continue
    if ! cmp -s "$work/$workflow-limit-1.digests" "$work/$workflow-$run.digests"; then
      echo "  FAIL: $workflow: $run differs from limit-1:" >&2
      diff "$work/$workflow-limit-1.digests" "$work/$workflow-$run.digests" | sed 's/^/    /' >&2 || true
      status=1
    fi
  done
done

# The cut-out alone, with Transparency "Keep", at its own size.
for format in png webp; do
  folder=$work/cut-out-$format
  mkdir "$folder"
  "$tool" export --folder "$folder" --limit 1 --workflow ecommerce --destination original --format "$format" \
    --keep-transparency "${cut_out[@]}" "$work/sources/product.png" >"$work/cut-out-$format.out" || true
  file=$(jq -rs 'last | .payload.entries[0].result.publication.path // empty' "$work/cut-out-$format.out")
  if [ -z "$file" ]; then
    echo "  FAIL: the cut-out as $format was not exported" >&2
    status=1
    continue
  fi
  differing=$(alpha_against_mask "$file" "$work/mask.png")
  echo "cut-out as $format: $(stat -c %s "$file") bytes; pixels whose transparency differs from the mask's emptiness: $differing"
  [ "$differing" = 0 ] || status=1
done
exit $status
