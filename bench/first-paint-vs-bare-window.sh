#!/usr/bin/env bash
# The window's start-up: from the launching shell to the first paint of the
# application's window (veltrane-bench first-paint: the application as a user
# starts it, with settings of its own) against a bare Qt 6 main window with a
# menu and a toolbar (veltrane-bare-window), each started the same way under one
# X server, in alternating rounds. Target: the median ≤ 1.5 × the bare window's.
# The machine is shared: the load average is printed beside the figures, and
# so is each side's median processor time of the main thread at the first paint
# (loading the libraries included), which load inflates less than the wall time.
#   bench/first-paint-vs-bare-window.sh [BUILD_DIR] ; ROUNDS=15 by default.
if [ -z "${FIRST_PAINT_UNDER_X:-}" ]; then
  exec env FIRST_PAINT_UNDER_X=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"
private_runtime_dir
build=${1:-$root/build}
export QT_QPA_PLATFORM=xcb
rounds=${ROUNDS:-15}
ours=(); bare=(); ours_cpu=(); bare_cpu=()
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 1 "$rounds"); do
  for side in ours bare; do
    if [ $((round % 2)) -eq 0 ]; then side=$([ "$side" = ours ] && echo bare || echo ours); fi
    data=$(mktemp -d -p "$work")
    if [ "$side" = ours ]; then
      ms=$(XDG_DATA_HOME=$data XDG_CONFIG_HOME=$data FIRST_PAINT_CPU=1 LAUNCHED_AT=$(date +%s%N) \
        "$build/bench/veltrane-bench" first-paint 2>"$data/err")
      ours+=("$ms")
      ours_cpu+=("$(sed -n 's/^main thread cpu \([0-9.]*\) ms$/\1/p' "$data/err")")
    else
      ms=$(XDG_DATA_HOME=$data XDG_CONFIG_HOME=$data FIRST_PAINT_CPU=1 LAUNCHED_AT=$(date +%s%N) \
        "$build/bench/veltrane-bare-window" 2>"$data/err")
      bare+=("$ms")
      bare_cpu+=("$(sed -n 's/^main thread cpu \([0-9.]*\) ms$/\1/p' "$data/err")")
    fi
  done
done
ours_median=$(median "${ours[@]}")
bare_median=$(median "${bare[@]}")
printf 'first paint: veltrane %s ms, bare Qt window %s ms (each the median of %d alternated runs): %.2f x (target <= 1.5 x)\n' \
  "$ours_median" "$bare_median" "$rounds" "$(echo "$ours_median / $bare_median" | bc -l)"
printf 'veltrane runs: %s\nbare runs: %s\n' "${ours[*]}" "${bare[*]}"
printf "main thread's processor time at the first paint (medians): veltrane %s ms, bare Qt window %s ms\n" \
  "$(median "${ours_cpu[@]}")" "$(median "${bare_cpu[@]}")"
printf 'load average %s before, %s after (8 cores, shared with other work)\n' "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
