#!/usr/bin/env bash
# The same export three times: with one worker, with eight, and with eight while
# every processor is kept busy twice over (`stress-ng --cpu 2×N`, or a shell busy
# loop per processor and a second one when stress-ng is not installed). Every run
# must give byte-identical files: the searches are bounded by their candidate
# counts, not by the clock, so neither load nor worker count may change a byte.
#
# The folder: two photographs of mate-backgrounds, a flat-colour illustration
# (orientation 8), a 200-colour palette PNG and an opaque RGBA PNG; each workflow
# of WORKFLOWS (default: optimise web convert) exports it, Web assets for its own
# destinations and the others at their defaults.
#
#   bench/outputs-under-load.sh [BUILD_DIR]     (WORKFLOWS="convert" for a short run)
#
# Prints one line per workflow and run (wall seconds, files, exported), then the
# files whose digests differ between runs; exits 1 when any does. Wall times are
# for orientation only: the runs share the machine with whatever else runs on it.
BENCH_TMP=${TMPDIR:-/var/tmp}
source "$(dirname "$0")/lib.sh"
tool=$(realpath "${1:-$root/build}/bench/veltrane-bench")
workflows=${WORKFLOWS:-optimise web convert}
processors=$(nproc)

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

# Busy work beside a run: stress-ng when installed, else a shell loop per
# processor, twice over; stopped when the run ends.
load_pids=()
start_load() {
  if command -v stress-ng >/dev/null; then
    stress-ng --cpu "$((2 * processors))" --quiet &
    load_pids+=($!)
  else
    for ((i = 0; i < 2 * processors; i++)); do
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

echo "$processors processors; $(uptime | sed 's/.*load/load/'); load beside: $(command -v stress-ng >/dev/null && echo stress-ng || echo busy loops) × $((2 * processors))"
printf '%-10s %-14s %8s %6s %9s\n' workflow run seconds files exported
status=0
for workflow in $workflows; do
  for run in limit-1 limit-8 limit-8-loaded; do
    folder=$work/$workflow-$run
    mkdir "$folder"
    limit=${run#limit-}
    limit=${limit%-loaded}
    [ "$run" = limit-8-loaded ] && start_load
    start=$(now)
    "$tool" export --folder "$folder" --limit "$limit" --workflow "$workflow" "$work"/sources/* >"$work/$workflow-$run.out" ||
      true
    seconds=$(echo "$(now) - $start" | bc)
    [ "$run" = limit-8-loaded ] && stop_load
    exported=$(jq -s 'last | .payload.totals.exported' "$work/$workflow-$run.out")
    (cd "$folder" && find . -type f ! -name '.veltrane-staging-*' -print0 | sort -z | xargs -0 -r sha256sum) \
      >"$work/$workflow-$run.digests"
    printf '%-10s %-14s %8.1f %6d %9s\n' "$workflow" "$run" "$seconds" "$(wc -l <"$work/$workflow-$run.digests")" \
      "$exported"
  done
  for run in limit-8 limit-8-loaded; do
    if ! cmp -s "$work/$workflow-limit-1.digests" "$work/$workflow-$run.digests"; then
      echo "  FAIL: $workflow: $run differs from limit-1:" >&2
      diff "$work/$workflow-limit-1.digests" "$work/$workflow-$run.digests" | sed 's/^/    /' >&2 || true
      status=1
    fi
  done
done
exit $status
