#!/usr/bin/env bash
# The application's window kept responsive at any size of work: the GUI thread's
# 5 ms heartbeat while the real window (veltrane-bench window-heartbeat, launched
# with three photographs) goes through
#   folder: an export folder of 100,000 files chosen, then ten inspector edits;
#   nested: a 16 MiB recipe file of deeply nested JSON imported in the Recipes sheet;
#   recipe: a valid recipe of 50,000 custom destinations imported, then Use Recipe
#           (150,000 planned outputs);
#   reopen: the Recipes sheet opened again, its library holding that recipe;
#   export-start, export-run, export-cancel: those 150,000 outputs exported into
#           the folder of 100,000 files: from Export to the first progress, the
#           run until 15 s (EXPORT_SECONDS) after Export, and from Cancel to the
#           report, the names published read and the plan made again around them;
#   drop:   a folder of 100,000 files (17 of them small JPEGs) dropped on the window;
#   million: those read and the plan of all 20 sources made and shown: 1,000,000 outputs;
#   million-export-start, million-export-run, million-export-cancel: those
#           1,000,000 outputs exported into the export folder: from Export to the
#           first progress, the run until 10 s (MILLION_EXPORT_SECONDS) after
#           Export, and from Cancel to the report, the window settled again;
#   switch-back: a recipe of one size imported and used.
# Each longest gap says how much of it the GUI thread was on the processor, and
# why it was off: pages read from disk (major faults), waits it chose (a lock,
# the display server) and preemptions.
# Beside each run a probe process that only sleeps in 5 ms steps reports its own
# longest gap: the machine's own stalls, which the window cannot do better than.
# Targets: each phase's longest gap ≤ the probe's + 50 ms; the window's anonymous
# resident memory after switch-back within 200 MiB of what it was before the drop
# (the million outputs made and let go in between); the million's export: its
# first progress within 2 s of Export, its report within 2 s of Cancel, and the
# anonymous resident memory once its sheet is closed and gone, read until two
# readings half a second apart agree, within 200 MiB of before Export. The machine is shared: the
# load average is printed, and the runs repeat (ROUNDS, default 3).
#   bench/window-heartbeat-at-scale.sh [BUILD_DIR]
if [ -z "${HEARTBEAT_UNDER_X:-}" ]; then
  exec env HEARTBEAT_UNDER_X=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"
private_runtime_dir
build=${1:-$root/build}
export QT_QPA_PLATFORM=xcb
tool=$build/bench/veltrane-bench
rounds=${ROUNDS:-3}
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import json, os, sys, uuid
work = sys.argv[1]
# 100,000 files in the export folder: 1,000 folders of 99 files and the folders themselves.
exports = os.path.join(work, "exports")
for f in range(1000):
    folder = os.path.join(exports, f"batch-{f:04}")
    os.makedirs(folder)
    for i in range(99):
        open(os.path.join(folder, f"photo-{i:03}.jpg"), "w").close()
# 100,000 files dropped, flat; the 17 images among them come from ImageMagick below.
drop = os.path.join(work, "drop")
os.makedirs(drop)
for i in range(99983):
    open(os.path.join(drop, f"note-{i:06}.txt"), "w").close()
# A recipe of 50,000 custom destinations, as the store writes one; filled, so
# its JPEG outputs have no transparent padding and all of them can be exported.
destinations = [{"custom": {"_0": {"id": f"custom-{i}", "name": f"Size {i}",
                 "size": {"exact": {"width": 200 + i % 3000, "height": 200 + i % 2000}}, "format": "jpeg"}}}
                for i in range(50000)]
payload = {"id": str(uuid.UUID(int=7, version=4)).upper(), "name": "Fifty thousand sizes", "workflow": "optimise",
           "origin": {"user": {}},
           "configuration": {"destinations": destinations, "fit": "fill", "upscaling": "prohibited",
                             "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
                             "background": {"transparent": {}}, "format": {"perDestination": {}}, "colour": "preserve",
                             "optimisation": {"intelligent": {}}, "metadataOnly": False,
                             "naming": "{name}-{destination}", "folders": "perDestination", "collisions": "unique"}}
with open(os.path.join(work, "big.json"), "w") as out:
    json.dump({"kind": "veltrane.recipe", "schemaVersion": {"major": 1, "minor": 0}, "payload": payload}, out)
# The same with one size, to go back to.
small = dict(payload, id=str(uuid.UUID(int=8, version=4)).upper(), name="One size",
             configuration=dict(payload["configuration"], destinations=destinations[:1]))
with open(os.path.join(work, "small.json"), "w") as out:
    json.dump({"kind": "veltrane.recipe", "schemaVersion": {"major": 1, "minor": 0}, "payload": small}, out)
# 16 MiB less a little of nested arrays: valid JSON, no recipe.
depth = (16 * 1024 * 1024 - 4096) // 2
with open(os.path.join(work, "nested.json"), "w") as out:
    out.write("[" * depth + "]" * depth)
PY
convert -seed 5 -size 680x100 plasma:fractal -crop 40x100 +repage -quality 80 "$work/drop/image-%02d.jpg"
for seed in 3 4 6; do
  convert -seed "$seed" -size 3000x2000 plasma:fractal -quality 90 "$work/photo-$seed.jpg"
done
[ "$(find "$work/drop" -type f | wc -l)" -eq 100000 ] || { echo "need 100,000 files to drop" >&2; exit 1; }
[ "$(find "$work/drop" -name '*.jpg' | wc -l)" -eq 17 ] || { echo "need 17 images among them" >&2; exit 1; }
[ "$(find "$work/exports" | wc -l)" -eq 100001 ] || { echo "need 100,000 names in the export folder" >&2; exit 1; }

# The 200,000 files just made are written out now, not during the first round.
sync
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 1 "$rounds"); do
  data=$(mktemp -d -p "$work")
  python3 "$bench_dir/helpers/stall-probe.py" >"$work/probe.txt" &
  probe=$!
  # The folder is exported into: each round starts from its 100,000 files.
  find "$work/exports" -mindepth 1 -maxdepth 1 ! -name 'batch-*' -exec rm -rf {} +
  XDG_DATA_HOME=$data XDG_CONFIG_HOME=$data "$tool" window-heartbeat --export-folder "$work/exports" \
    --recipe "$work/big.json" --small-recipe "$work/small.json" --nested "$work/nested.json" --drop "$work/drop" \
    --export-seconds "${EXPORT_SECONDS:-15}" --million-export-seconds "${MILLION_EXPORT_SECONDS:-10}" \
    "$work"/photo-*.jpg >"$work/round.json"
  kill -TERM "$probe"; wait "$probe" || true
  probe_gap=$(cat "$work/probe.txt")
  jq -c --argjson round "$round" --argjson probe "$probe_gap" \
    '{round: $round, probeLongestGapMs: $probe, recipeDestinations, exportFolderNames, inspectorEdits, export, millionOutputs, millionExport,
      footprintBeforeMillionMiB, footprintAfterSwitchBackMiB,
      phases: (.phases | map_values({longestGapMs: (.longestGapMs * 10 | round / 10), longestGapCpuMs: (.longestGapCpuMs * 10 | round / 10), longestGapMajorFaults, longestGapWaits, longestGapPreempted, seconds: (.seconds * 100 | round / 100)}))}' \
    "$work/round.json"
  # In the order they ran.
  jq -r --argjson probe "$probe_gap" '.phases as $p |
    ["folder", "nested", "recipe", "reopen", "export-start", "export-run", "export-cancel", "drop", "million",
     "million-export-start", "million-export-run", "million-export-cancel", "switch-back"][] |
    select($p[.]) | . as $name | $p[$name] |
    "  \($name): longest gap \(.longestGapMs | . * 10 | round / 10) ms (GUI thread busy \(.longestGapCpuMs | . * 10 | round / 10) ms of it; off it: \(.longestGapMajorFaults) page reads, \(.longestGapWaits) waits, \(.longestGapPreempted) preemptions) over \(.seconds | . * 10 | round / 10) s; target ≤ \($probe + 50) ms (probe \($probe)): \(if .longestGapMs <= $probe + 50 then "within" else "OVER" end)"' \
    "$work/round.json"
  jq -r '"  export: \(.export.exported) exported, \(.export.cancelled) cancelled of \(.export.planned) planned; million: \(.millionOutputs) outputs",
    "  memory: \(.footprintBeforeMillionMiB | round) MiB before the million, \(.footprintAfterSwitchBackMiB | round) MiB after switching back; target ≤ +200 MiB: \(if .footprintAfterSwitchBackMiB - .footprintBeforeMillionMiB <= 200 then "within" else "OVER" end)",
    (.millionExport | "  million export: \(.exported) exported, \(.cancelled) cancelled, \(.failed) failed of \(.planned) planned; first progress \(.firstProgressSeconds * 100 | round / 100) s after Export (target ≤ 2 s: \(if .firstProgressSeconds <= 2 then "within" else "OVER" end)); report \(.cancelSeconds * 100 | round / 100) s after Cancel (target ≤ 2 s: \(if .cancelSeconds <= 2 then "within" else "OVER" end)); memory \(.footprintBeforeMiB | round) MiB before Export, \(.footprintAfterMiB | round) MiB after (target ≤ +200 MiB: \(if .footprintAfterMiB - .footprintBeforeMiB <= 200 then "within" else "OVER" end))")' \
    "$work/round.json"
  rm -rf "$data"
done
printf 'load average %s before, %s after (8 cores, shared with other work)\n' "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
