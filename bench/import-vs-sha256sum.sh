#!/usr/bin/env bash
# Importing 1,000 photographs into a window until every one is read (walk, file
# status, then on the reading pool each file read once, inspected, its metadata
# read and fingerprinted), timed by `veltrane-bench workspace FOLDER` through a
# headless workspace model, beside `xargs -P N sha256sum` over the same files
# with N the reading pool's size. Targets: at most 2 × sha256sum, and no task
# on the main queue over 16 ms: the script shows each task's main-thread
# processor time and its time on the clock, which a machine busier than its
# cores stretches (the load average is printed beside it). Both read from the
# page cache (a warm-up pass of each comes first); the medians of RUNS
# alternating rounds (3 by default).
# The photographs are the mate backgrounds, each at 3000 × 2000 with camera
# EXIF, copied to 1,000 files (each its own inode).
#   bench/import-vs-sha256sum.sh BUILD_DIR [FOLDER]
BENCH_TMP=${2:-/var/tmp}
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
mkdir "$work/bases" "$work/photos"
index=0
for background in /usr/share/backgrounds/mate/*/*.jpg; do
  index=$((index + 1))
  convert "$background" -resize '3000x2000^' -gravity center -extent 3000x2000 -quality 90 "$work/bases/$index.jpg"
done
exiftool -q -q -overwrite_original -Make=Veltrane -Model='Bench Camera' -DateTimeOriginal='2026:12:15 08:00:00' \
  -GPSLatitude=48.2 -GPSLatitudeRef=N -GPSLongitude=16.4 -GPSLongitudeRef=E "$work/bases"
bases=("$work"/bases/*.jpg)
for photo in $(seq 1 1000); do
  cp "${bases[$(( photo % ${#bases[@]} ))]}" "$work/photos/IMG_$photo.jpg"
done
workers=$(nproc)
echo "1,000 photographs, $(du -sm "$work/photos" | cut -f1) MB, $workers readers"

sha_round() {
  local start
  start=$(date +%s%N)
  find "$work/photos" -type f -print0 | xargs -0 -n 8 -P "$workers" sha256sum > /dev/null
  echo $(( $(date +%s%N) - start ))
}
ours_round() {
  "$tool" workspace "$work/photos" 2>> "$work/timings.jsonl" > "$work/sources.json"
}

sha_round > /dev/null
ours_round
: > "$work/timings.jsonl"
for _ in $(seq "${RUNS:-3}"); do
  sha_round >> "$work/sha.txt"
  ours_round
done
python3 - "$work/sha.txt" "$work/timings.jsonl" "$work/sources.json" <<'PY'
import json, statistics, sys
sha = statistics.median(int(line) / 1e9 for line in open(sys.argv[1]))
rounds = [json.loads(line) for line in open(sys.argv[2])]
ready = sum(source["status"] == "ready" for source in json.load(open(sys.argv[3]))["sources"])
ours = statistics.median(r["importSeconds"] for r in rounds)
longest = max(r["longestMainQueueTaskMilliseconds"] for r in rounds)
processor = max(r["longestMainQueueTaskProcessorMilliseconds"] for r in rounds)
over = max(r["mainQueueTasksOver16Milliseconds"] for r in rounds)
tasks = rounds[-1]["mainQueueTasks"]
load = open("/proc/loadavg").read().split()[0]
print(f"{ready} sources ready; readers {rounds[-1]['workers']}; load average {load}")
print(f"import until read median {ours:.3f} s, xargs -P sha256sum median {sha:.3f} s: {ours / sha:.2f} x (target <= 2 x)")
print(f"main queue: {tasks} tasks; longest {processor:.2f} ms of main-thread processor time (target <= 16 ms), "
      f"{longest:.2f} ms on the clock; at most {over} tasks over 16 ms on the clock in a round")
PY
