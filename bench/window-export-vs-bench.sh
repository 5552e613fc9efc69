#!/usr/bin/env bash
# The application's window against veltrane-bench export on the same 24 real
# photographs (Debian's mate-backgrounds nature photographs, and a centre crop of
# each so there are 24 different pictures), with the optimise workflow's defaults
# and the automatic processing limit on both sides. The window's run is the
# application itself under xvfb-run (veltrane-bench export-window: launched with
# the photographs as its arguments, File › Export…, the folder from the chooser,
# Export, quit on the report); the tool's is `veltrane-bench export --folder OUT
# --workflow optimise PHOTO…`. Each process is timed from its start to its end,
# with its peak resident memory (GNU time), in alternating rounds, each into a
# fresh empty folder. Then the window imports a folder of 1,000 small JPEG files.
# Targets: the window's wall time ≤ 1.1 × the tool's; its peak memory ≤ the
# tool's + 200 MB; the GUI thread's 5 ms heartbeat never waits over 50 ms during
# the export or during the import of the 1,000 files. The machine is shared: the
# load average is printed, and beside each window run a probe process that only
# sleeps in 5 ms steps reports its own longest gap, the machine's own stalls.
#   bench/window-export-vs-bench.sh [BUILD_DIR] ; ROUNDS=3 by default.
# One X server for the whole comparison: both sides run inside it, and only the
# window's uses it.
if [ -z "${WINDOW_EXPORT_UNDER_X:-}" ]; then
  exec env WINDOW_EXPORT_UNDER_X=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"
private_runtime_dir
build=${1:-$root/build}
export QT_QPA_PLATFORM=xcb
tool=$build/bench/veltrane-bench
rounds=${ROUNDS:-3}
# A probe left by a failed step goes with the folder.
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

source "$bench_dir/helpers/twenty-four-photographs.sh"
make_photographs "$work/inputs"
# 1,000 different small pictures: one plasma cut into 80 × 80 tiles.
mkdir "$work/small"
convert -seed 11 -size 3200x2000 plasma:fractal -crop 80x80 +repage -quality 85 "$work/small/tile-%04d.jpg"
[ "$(find "$work/small" -name '*.jpg' | wc -l)" -eq 1000 ] || { echo "need 1,000 small files" >&2; exit 1; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
tool_times=(); window_times=(); ratios=(); tool_rss=(); window_rss=(); export_gaps=(); probe_gaps=(); busy=()
for round in $(seq 1 "$rounds"); do
  for side in tool window; do
    # Alternate which side goes first, so neither always meets a warmer cache.
    if [ $((round % 2)) -eq 0 ]; then side=$([ "$side" = tool ] && echo window || echo tool); fi
    folder=$work/out-$side-$round
    mkdir "$folder"
    python3 "$bench_dir/helpers/stall-probe.py" >"$work/probe.txt" &
    probe=$!
    start=$(now)
    if [ "$side" = tool ]; then
      /usr/bin/time -f %M -o "$work/rss.txt" "$tool" export --folder "$folder" --workflow optimise "${inputs[@]}" >"$work/tool.json"
    else
      /usr/bin/time -f %M -o "$work/rss.txt" "$tool" export-window --folder "$folder" "${inputs[@]}" >"$work/window.json"
    fi
    end=$(now)
    kill -TERM "$probe"; wait "$probe" || true
    seconds=$(echo "$end - $start" | bc -l)
    rss=$(echo "$(tail -1 "$work/rss.txt") / 1024" | bc -l)
    files=$(find "$folder" -type f | wc -l)
    if [ "$side" = tool ]; then
      tool_times+=("$seconds"); tool_rss+=("$rss")
      jq -s -c "last | .payload | {round: $round, maxConcurrency, observedConcurrency,
        memory: (.memory | {capacityMB: (.capacityBytes / 1e6 | round), peakRunning, waited, highestPressure})}" \
        "$work/tool.json"
    else
      window_times+=("$seconds"); window_rss+=("$rss")
      export_gaps+=("$(jq '.export.longestGapMs' "$work/window.json")")
      busy+=("$(jq '.export.longestBusyMs' "$work/window.json")")
      probe_gaps+=("$(cat "$work/probe.txt")")
      jq -c "{round: $round, sentence, importSeconds, exportSeconds, wallSeconds, maxConcurrency, observedConcurrency,
        memory: (.memory | {capacityMB: (.capacityBytes / 1e6 | round), peakRunning, waited, highestPressure}), export}" \
        "$work/window.json"
    fi
    if [ "${#tool_times[@]}" -eq "$round" ] && [ "${#window_times[@]}" -eq "$round" ]; then
      ratios+=("$(echo "${window_times[-1]} / ${tool_times[-1]}" | bc -l)")
    fi
    printf '{"round": %d, "side": "%s", "processSeconds": %.3f, "peakResidentMB": %.0f, "files": %d, "probeLongestGapMs": %s}\n' \
      "$round" "$side" "$seconds" "$rss" "$files" "$(cat "$work/probe.txt")"
  done
done

# The import of 1,000 small files: their folder chosen through File › Import… once the window is up.
python3 "$bench_dir/helpers/stall-probe.py" >"$work/probe.txt" &
probe=$!
"$tool" export-window --import "$work/small" >"$work/import.json"
kill -TERM "$probe"; wait "$probe" || true
import_probe=$(cat "$work/probe.txt")
jq -c '{sources, importSeconds, gaps: .["import"]}' "$work/import.json"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

tool_median=$(median "${tool_times[@]}")
window_median=$(median "${window_times[@]}")
printf 'load average %s before, %s after (8 cores)\n' "$load_before" "$load_after"
printf 'wall time: window %.2f s vs veltrane-bench export %.2f s (median of %d, 24 photographs): %.3f× (target ≤ 1.1×); median of the rounds'"'"' own ratios %.3f×\n' \
  "$window_median" "$tool_median" "$rounds" "$(echo "$window_median / $tool_median" | bc -l)" "$(median "${ratios[@]}")"
printf 'peak memory: window %.0f MB vs tool %.0f MB (largest of %d): +%.0f MB (target ≤ +200 MB)\n' \
  "$(largest "${window_rss[@]}")" "$(largest "${tool_rss[@]}")" "$rounds" \
  "$(echo "$(largest "${window_rss[@]}") - $(largest "${tool_rss[@]}")" | bc -l)"
printf 'GUI heartbeat: longest gap %.1f ms during the exports (target ≤ 50 ms; a sleeping probe saw up to %.1f ms), %.1f ms during the import of %s files (target ≤ 50 ms; probe %.1f ms)\n' \
  "$(largest "${export_gaps[@]}")" "$(largest "${probe_gaps[@]}")" "$(jq '.["import"].longestGapMs' "$work/import.json")" \
  "$(jq '.sources' "$work/import.json")" "$import_probe"
printf 'the GUI thread busy at most %.1f ms between heartbeats during the exports, %.1f ms during the import\n' \
  "$(largest "${busy[@]}")" "$(jq '.["import"].longestBusyMs' "$work/import.json")"
