#!/usr/bin/env bash
# Sweeping stale staging files from a tree of 100,000 entries (100 folders of
# 1,000: 990 photos and 10 staging files each, the staging files two hours old):
# `veltrane-bench sweep` against `find -delete` with the same rule, in one
# hyperfine run; the removed files are put back before each run. The target is at
# most 1.2 × find. The same command over an empty folder runs beside them: it is
# the tool's own start-up (every library it links, OpenCV's dependencies among
# them), paid once by the application, before any folder is walked. Then the
# sweep's own time in the process, over the same rounds, against find's whole run.
#   bench/sweep-vs-find.sh BUILD_DIR [FOLDER]
BENCH_TMP=${2:-/var/tmp}
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
python3 - "$work" <<'PY'
import os, sys, time, uuid
root = sys.argv[1]
tree = os.path.join(root, "tree")
stale = time.time() - 7200
with open(os.path.join(root, "stale.list"), "w") as listing:
    for d in range(100):
        folder = os.path.join(tree, f"folder-{d:03}")
        os.makedirs(folder)
        for i in range(990):
            open(os.path.join(folder, f"IMG_{i:04}.jpg"), "w").close()
        for i in range(10):
            path = os.path.join(folder, f".veltrane-staging-{str(uuid.uuid4()).upper()}.jpg")
            listing.write(path + "\n")
PY
mkdir "$work/empty"
restore="xargs -a $work/stale.list touch -d @$(( $(date +%s) - 7200 ))"
eval "$restore"
removed() { python3 -c 'import json, sys; print(json.load(sys.stdin)["removed"])'; }
[ "$("$tool" sweep "$work/tree" | removed)" = 1000 ]
hyperfine --warmup 1 --runs ${RUNS:-10} --prepare "$restore" \
  -n ours "$tool sweep $work/tree" \
  -n find "find $work/tree -name '.veltrane-staging-*' -type f -mmin +60 -delete" \
  -n start-up "$tool sweep $work/empty"
rounds=${RUNS:-10}
for _ in $(seq "$rounds"); do
  eval "$restore"
  "$tool" sweep "$work/tree"
  eval "$restore"
  start=$(date +%s%N)
  find "$work/tree" -name '.veltrane-staging-*' -type f -mmin +60 -delete
  echo "{\"find\": $(( $(date +%s%N) - start ))}"
done | python3 -c '
import json, statistics, sys
rows = [json.loads(line) for line in sys.stdin]
ours = statistics.median(r["seconds"] for r in rows if "seconds" in r)
find = statistics.median(r["find"] / 1e9 for r in rows if "find" in r)
print(f"in-process sweep median {ours * 1000:.1f} ms, find whole run median {find * 1000:.1f} ms: {ours / find:.2f} x")'
