#!/usr/bin/env bash
# Rebuilding a window's plan with an export folder that already holds 10,000
# files (1,000 folders of ten, named as Web assets names its outputs): 1,000
# sources for Web assets' three destinations, every image planned. The replan,
# folder walk included, must stay under 50 ms on the main thread; the walk alone
# at most 1.5 × `find DIR` over the same folder. Both timed by `veltrane-bench
# replan` in process (medians of its rounds), find as a whole run (its process
# start is a millisecond or two), in the same script run.
#   bench/replan-vs-find.sh BUILD_DIR [FOLDER]
BENCH_TMP=${2:-/var/tmp}
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
python3 - "$work/exports" <<'PY'
import os, sys
root = sys.argv[1]
for source in range(1, 1001):
    folder = os.path.join(root, f"IMG_{source}")
    os.makedirs(folder)
    for suffix in ("hero", "thumbnail", "meta-link-share-image", "hero-2", "thumbnail-2",
                   "hero-3", "thumbnail-3", "old", "older", "oldest"):
        open(os.path.join(folder, f"IMG_{source}-{suffix}.jpg"), "w").close()
PY
rounds=${RUNS:-20}
find "$work/exports" > /dev/null
"$tool" replan "$work/exports" --sources 1000 --rounds "$rounds" > "$work/ours.json"
for _ in $(seq "$rounds"); do
  start=$(date +%s%N)
  find "$work/exports" > /dev/null
  echo $(( $(date +%s%N) - start ))
done > "$work/find.txt"
python3 - "$work/ours.json" "$work/find.txt" <<'PY'
import json, statistics, sys
ours = json.load(open(sys.argv[1]))
find = statistics.median(int(line) / 1e9 for line in open(sys.argv[2]))
walk, replan = ours["walkMedianSeconds"], ours["replanMedianSeconds"]
print(f"{ours['outputs']} outputs, {ours['existingNames']} names in the folder, {ours['rounds']} rounds")
print(f"replan median {replan * 1000:.1f} ms (max {ours['replanMaxSeconds'] * 1000:.1f} ms), target < 50 ms")
print(f"walk median {walk * 1000:.1f} ms, find whole run median {find * 1000:.1f} ms: {walk / find:.2f} x (target <= 1.5 x)")
PY
