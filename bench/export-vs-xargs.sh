#!/usr/bin/env bash
# One export job over 32 photographs of 12 MP against 32 single-source exports
# run side by side by `xargs -P N`, at N = 1, 2, 4 and 8, both with
# `--workflow convert --destination 2048x1536` into folders of their own on the
# same volume. The photographs are 4000 × 3000 crops of the 5640 × 3172 camera
# photograph of mate-backgrounds, each at another offset.
# Targets: at each N the job's wall time at most 1.1 × the xargs side's; the
# job's peak resident memory at most its report's peakAdmittedBytes + 64 MiB.
# The last column counts the files each side exported: the quality search has a
# wall-clock time budget, so on a loaded machine some outputs fail on both sides
# (the runs go on; compare the counts before the times).
#   bench/export-vs-xargs.sh [BUILD_DIR] ; COUNT=8 WORKERS="1 2" for a short run.
BENCH_TMP=${TMPDIR:-/var/tmp}
source "$(dirname "$0")/lib.sh"
tool=$(realpath "${1:-$root/build}/bench/veltrane-bench")
count=${COUNT:-32}
workers=${WORKERS:-1 2 4 8}
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
mkdir "$work/photos"
for ((i = 0; i < count; i++)); do
  convert "$photo" -crop "4000x3000+$((i * 53 % 1640))+$((i * 5 % 172))" +repage -quality 92 \
    "$work/photos/photo-$(printf %02d "$i").jpg"
done
settings=(--workflow convert --destination 2048x1536)

echo "$count photographs of 4000x3000; $(nproc) processors; $(uptime | sed 's/.*load/load/')"
printf 'N\tjob s\txargs s\tratio (<= 1.1)\tjob peak RSS MiB\tpeakAdmitted + 64 MiB\texported\n'
for n in $workers; do
  mkdir "$work/job-$n" "$work/xargs-$n"
  /usr/bin/time -o "$work/time-$n" -f '%e %M' \
    "$tool" export --folder "$work/job-$n" --limit "$n" "${settings[@]}" "$work"/photos/*.jpg >"$work/job-$n.out" ||
    true
  read -r job rss < <(tail -1 "$work/time-$n")
  admitted=$(jq -s 'last | .payload.memory.peakAdmittedBytes' "$work/job-$n.out")
  exported=$(jq -s 'last | .payload.totals.exported' "$work/job-$n.out")
  start=$(date +%s.%N)
  (cd "$work/photos" && ls ./*.jpg | xargs -P "$n" -I{} \
    "$tool" export --folder "$work/xargs-$n" --limit 1 "${settings[@]}" {} >/dev/null) || true
  xargs=$(echo "$(date +%s.%N) - $start" | bc)
  printf '%s\t%.1f\t%.1f\t%.3f\t%.0f\t%.0f\t%s + %s\n' "$n" "$job" "$xargs" "$(echo "$job / $xargs" | bc -l)" \
    "$(echo "$rss / 1024" | bc -l)" "$(echo "$admitted / 1048576 + 64" | bc -l)" "$exported" \
    "$(ls "$work/xargs-$n" | wc -l)"
  rm -rf "$work/job-$n" "$work/xargs-$n"
done
