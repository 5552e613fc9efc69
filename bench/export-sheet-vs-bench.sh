#!/usr/bin/env bash
# The export sheet against veltrane-bench export on the same 24 real photographs
# (Debian's mate-backgrounds nature photographs, and a centre crop of each so there
# are 24 different pictures), with the optimise workflow's defaults and the same
# processing limit: the sheet's run (veltrane-bench export-sheet: a workspace model
# on the GUI thread, offscreen, that imports the photographs and presses Export)
# beside the tool's, each process timed from its start to its end, in alternating
# rounds, each into a fresh empty folder.
# Targets: the sheet's wall time ≤ 1.05 × the tool's; the longest gap between GUI
# heartbeats (every 5 ms) during the run ≤ 50 ms. On a loaded machine a thread
# that does nothing is stalled too, so beside each run a probe process sleeps in
# 5 ms steps and reports its own longest gap, and the sheet reports how much of its
# longest gap the GUI thread worked and waited for a processor, and the most
# processor time it spent between two heartbeats (what the window itself costs).
#   bench/export-sheet-vs-bench.sh [BUILD_DIR] ; LIMIT=4 ROUNDS=3 by default.
source "$(dirname "$0")/lib.sh"
private_runtime_dir
tool=${1:-$root/build}/bench/veltrane-bench
limit=${LIMIT:-4}
rounds=${ROUNDS:-3}

source "$bench_dir/helpers/twenty-four-photographs.sh"
make_photographs "$work/inputs"

probe_gaps=()
tool_times=()
sheet_times=()
gaps=()
busy=()
for round in $(seq 1 "$rounds"); do
  for side in tool sheet; do
    # Alternate which side goes first, so neither always meets a warmer cache.
    if [ $((round % 2)) -eq 0 ]; then side=$([ "$side" = tool ] && echo sheet || echo tool); fi
    folder=$work/out-$side-$round
    mkdir "$folder"
    python3 "$bench_dir/helpers/stall-probe.py" >"$work/probe.txt" &
    probe=$!
    start=$(now)
    if [ "$side" = tool ]; then
      "$tool" export --folder "$folder" --limit "$limit" "${inputs[@]}" >"$work/tool.json"
      end=$(now)
      tool_times+=("$(echo "$end - $start" | bc -l)")
      exported=$(find "$folder" -type f | wc -l)
    else
      "$tool" export-sheet --folder "$folder" --limit "$limit" "${inputs[@]}" >"$work/sheet.json"
      end=$(now)
      sheet_times+=("$(echo "$end - $start" | bc -l)")
      gaps+=("$(jq '.longestHeartbeatGapMs' "$work/sheet.json")")
      busy+=("$(jq '.longestBusyMs' "$work/sheet.json")")
      jq -c "{round: $round, side: \"sheet\", exported, sentence, importSeconds, exportSeconds, wallSeconds, heartbeats, longestHeartbeatGapMs, longestGapCpuMs, longestGapRunQueueMs, longestBusyMs}" "$work/sheet.json"
      exported=$(find "$folder" -type f | wc -l)
    fi
    kill -TERM "$probe"; wait "$probe" || true
    probe_gap=$(cat "$work/probe.txt")
    [ "$side" = sheet ] && probe_gaps+=("$probe_gap")
    printf '{"round": %d, "side": "%s", "processSeconds": %.3f, "files": %d, "probeLongestGapMs": %s}\n' "$round" "$side" \
      "$(echo "$end - $start" | bc -l)" "$exported" "$probe_gap"
  done
done

tool_median=$(median "${tool_times[@]}")
sheet_median=$(median "${sheet_times[@]}")
longest_gap=$(largest "${gaps[@]}")
longest_busy=$(largest "${busy[@]}")
longest_probe=$(largest "${probe_gaps[@]}")
ratio=$(echo "$sheet_median / $tool_median" | bc -l)
printf 'sheet %.2f s vs veltrane-bench export %.2f s (median of %d, limit %d, 24 photographs): %.3f× (target ≤ 1.05×); longest GUI heartbeat gap %.1f ms (target ≤ 50 ms), while a sleeping probe process saw gaps up to %.1f ms; the GUI thread busy at most %.1f ms between heartbeats\n' \
  "$sheet_median" "$tool_median" "$rounds" "$limit" "$ratio" "$longest_gap" "$longest_probe" "$longest_busy"
