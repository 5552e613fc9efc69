#!/usr/bin/env bash
# An export inside a memory cgroup that a neighbour mostly fills: the export
# must finish or refuse what it cannot hold, the neighbour must not be killed by
# the kernel, and the report's highest pressure must not be "normal".
#
# The cgroup is a folder made under the v1 memory hierarchy or, where the
# unified hierarchy offers the memory controller, under that (CGROUP=v1|v2
# chooses; the default takes v2 where it can, else v1), or a systemd scope
# (CGROUP=systemd, `systemd-run --scope -p MemoryMax=`). Run as root.
#
# Parameters, all from the environment:
#   LIMIT      the cgroup's limit in MiB                     (1024)
#   NEIGHBOUR  MiB of anonymous memory the neighbour holds   (740)
#   COUNT      photographs exported when SOURCES is not set  (20)
#   SOURCES    a folder of photographs to export instead
#   WORKERS    the export's --limit                          (8)
#   SETTINGS   the export's other options                    (--workflow convert --destination 2048x1536)
#   bench/export-in-a-container.sh [BUILD_DIR]
BENCH_TMP=${TMPDIR:-/var/tmp}
source "$(dirname "$0")/lib.sh"
tool=$(realpath "${1:-$root/build}/bench/veltrane-bench")
limit_mib=${LIMIT:-1024}
neighbour_mib=${NEIGHBOUR:-740}
count=${COUNT:-20}
workers=${WORKERS:-8}
read -r -a settings <<<"${SETTINGS:---workflow convert --destination 2048x1536}"
kind=${CGROUP:-}

# The photographs: 4000 × 3000 crops of mate-backgrounds' camera photograph.
if [ -n "${SOURCES:-}" ]; then
  sources=("$SOURCES"/*)
else
  mkdir "$work/photos"
  photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
  for ((i = 0; i < count; i++)); do
    convert "$photo" -crop "4000x3000+$((i * 53 % 1640))+$((i * 5 % 172))" +repage -quality 92 \
      "$work/photos/photo-$(printf %02d "$i").jpg"
  done
  sources=("$work"/photos/*.jpg)
fi

# The cgroup, and a command prefix that runs a command inside it.
group=""
case $kind in
  systemd) ;;
  v1 | v2 | "") make_memory_cgroup "$kind" "$limit_mib" ;;
  *) echo "CGROUP is v1, v2 or systemd" >&2; exit 2 ;;
esac
inside() {
  if [ "$kind" = systemd ]; then
    systemd-run --quiet --scope --unit "veltrane-bench-$$-$RANDOM" -p "MemoryMax=${limit_mib}M" -p MemorySwapMax=0 "$@"
  else
    in_memory_cgroup "$@"
  fi
}
neighbour=""
cleanup() {
  local status=$?
  [ -z "$neighbour" ] || { kill "$neighbour" 2>/dev/null; wait "$neighbour" 2>/dev/null || true; }
  # A python3 that is a version manager's shim leaves the interpreter behind:
  # whatever is still in the cgroup is ended before it is removed.
  remove_memory_cgroup
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# The neighbour: NEIGHBOUR MiB written once, then held.
inside python3 -c "
import sys, time
held = b'\x01' * ($neighbour_mib << 20)
print('ready', flush=True)
time.sleep(86400)" >"$work/neighbour.out" &
neighbour=$!
for ((i = 0; i < 200; i++)); do grep -q ready "$work/neighbour.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/neighbour.out" || { echo "the neighbour could not take ${neighbour_mib} MiB" >&2; exit 1; }

echo "cgroup $kind, limit ${limit_mib} MiB, neighbour ${neighbour_mib} MiB; ${#sources[@]} photographs at" \
  "--limit $workers ${settings[*]}; $(nproc) processors, shared with other work; $(uptime | sed 's/.*load/load/')"
inside "$tool" memory | jq -c '{capacityBytes, capacitySource, level, source, cgroupSource, cgroup}'

mkdir "$work/out"
status=0
inside /usr/bin/time -o "$work/time" -f '%e %M' \
  "$tool" export --folder "$work/out" --limit "$workers" "${settings[@]}" "${sources[@]}" >"$work/export.out" ||
  status=$?
read -r seconds rss < <(tail -1 "$work/time")
jq -s -c 'last | .payload | {totals, memory}' "$work/export.out"
# Each output: its state, the plan's estimate and the bytes the budget was asked
# for (the estimate less the process baseline, times the policy's factor), or
# the refusal.
jq -s -r --argjson factor "$(jq -s 'last | .payload.memory.policy.concurrencyOverheadFactor // 1.6' "$work/export.out")" \
  'last | .payload.entries[] | "output \(.destinationID): \(.state)" +
   (if .result.plan.memory then
      ", estimate \(.result.plan.memory.peakBytes / 1048576 * 10 | round / 10) MiB, asked for" +
      " \(((.result.plan.memory.peakBytes - .result.plan.memory.processBaselineBytes) * $factor / 1048576 * 10 | round) / 10) MiB"
    else "" end) +
   (if .result.error then "; \(.result.error.message)" else "" end)' "$work/export.out"
alive=yes
kill -0 "$neighbour" 2>/dev/null || alive=no
oom_kills=""
[ "$kind" = systemd ] || oom_kills=$(memory_cgroup_oom_kills)
highest=$(jq -s -r 'last | .payload.memory.highestPressure // "none"' "$work/export.out")
printf 'export exit %s in %.1f s, peak RSS %.0f MiB; files written %s; neighbour alive: %s; OOM kills in the cgroup: %s\n' \
  "$status" "$seconds" "$(echo "$rss / 1024" | bc -l)" "$(find "$work/out" -type f | wc -l)" "$alive" "${oom_kills:-?}"
verdict=pass
[ "$alive" = yes ] || verdict=fail
[ "$highest" != normal ] || verdict=fail
[ "$status" -le 1 ] || verdict=fail
echo "highest pressure $highest: $verdict"
[ "$verdict" = pass ]
