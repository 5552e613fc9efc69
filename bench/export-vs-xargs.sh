#!/usr/bin/env bash
# One export job over 32 photographs of 12 MP to two destinations against the
# same work run side by side by `xargs -P N`, at N = 1, 2, 4 and 8: 32
# single-source exports of our own, and vipsthumbnail making each photograph's
# two sizes (the same centred crops, JPEG quality 85 with optimised Huffman
# codes). Ours is `--workflow social --destination 2048x1536 --destination
# 1080x1350` (Social fills and searches; Convert encodes once at its Maximum
# quality, which is no search to compare): it searches for the smallest JPEG its policy passes, encoding and
# measuring about five candidates where vipsthumbnail encodes one, then verifies
# what it publishes. The photographs are 4000 × 3000 crops of the 5640 × 3172
# camera photograph of mate-backgrounds, each at another offset.
# Targets: the job's wall time at most 1.1 × our xargs side's at each N, at most
# 2.0 × vipsthumbnail's at N = 1 and 1.0 × at N = 8; the job's peak resident
# memory at most its report's peakAdmittedBytes + 64 MiB. Beside the wall times,
# the CPU seconds (user + system) of the job and of the vipsthumbnail side,
# which a machine shared with other work skews far less. After the table, the
# job's stage shares (of the summed stage times of its outputs) and the
# candidates its searches encoded per output. The last column counts the files
# each side exported: compare the counts before the times.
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
settings=(--workflow social --destination 2048x1536 --destination 1080x1350)
# Both sizes of one photograph, as our destinations crop them.
cat >"$work/vips-both.sh" <<'VIPS'
set -e
name=$(basename "$2" .jpg)
vipsthumbnail "$2" -s 2048x1536 -m centre -o "$1/$name-2048x1536.jpg[Q=85,optimize_coding]"
vipsthumbnail "$2" -s 1080x1350 -m centre -o "$1/$name-1080x1350.jpg[Q=85,optimize_coding]"
VIPS

cpu_seconds() { awk '{print $1 + $2}' "$1"; }

echo "$count photographs of 4000x3000, 2 destinations; $(nproc) processors; $(uptime | sed 's/.*load/load/')"
printf 'N\tjob s\tjob cpu s\txargs s\tratio (<= 1.1)\tvips s\tvips cpu s\tjob / vips\tjob peak RSS MiB\tpeakAdmitted + 64 MiB\texported (job + xargs + vips)\n'
for n in $workers; do
  mkdir "$work/job-$n" "$work/xargs-$n" "$work/vips-$n"
  /usr/bin/time -o "$work/time-$n" -f '%e %M %U %S' \
    "$tool" export --folder "$work/job-$n" --limit "$n" "${settings[@]}" "$work"/photos/*.jpg >"$work/job-$n.out" ||
    true
  read -r job rss user system < <(tail -1 "$work/time-$n")
  admitted=$(jq -s 'last | .payload.memory.peakAdmittedBytes' "$work/job-$n.out")
  exported=$(jq -s 'last | .payload.totals.exported' "$work/job-$n.out")
  start=$(now)
  (cd "$work/photos" && ls ./*.jpg | xargs -P "$n" -I{} \
    "$tool" export --folder "$work/xargs-$n" --limit 1 "${settings[@]}" {} >/dev/null) || true
  xargs=$(echo "$(now) - $start" | bc)
  start=$(now)
  (cd "$work/photos" && ls ./*.jpg | /usr/bin/time -o "$work/vips-time-$n" -f '%U %S' \
    xargs -P "$n" -I{} bash "$work/vips-both.sh" "$work/vips-$n" {}) || true
  vips=$(echo "$(now) - $start" | bc)
  printf '%s\t%.1f\t%.1f\t%.1f\t%.3f\t%.1f\t%.1f\t%.3f\t%.0f\t%.0f\t%s + %s + %s\n' "$n" "$job" \
    "$(echo "$user + $system" | bc)" "$xargs" "$(echo "$job / $xargs" | bc -l)" "$vips" \
    "$(cpu_seconds "$work/vips-time-$n")" "$(echo "$job / $vips" | bc -l)" "$(echo "$rss / 1024" | bc -l)" \
    "$(echo "$admitted / 1048576 + 64" | bc -l)" "$exported" "$(find "$work/xargs-$n" -type f | wc -l)" \
    "$(find "$work/vips-$n" -type f | wc -l)"
  rm -rf "$work/job-$n" "$work/xargs-$n" "$work/vips-$n"
done

# Where the last job's time went, and how many candidates each output's search encoded.
jq -rs 'last | .payload.entries | map(.result | select(. != null)) as $results
  | ($results | map(.timings) | reduce .[] as $t ({}; reduce ($t | to_entries[] | select(.key != "total")) as $e
      (.; .[$e.key] += $e.value))) as $stages
  | ($stages | add) as $all
  | "stage shares of the last job (summed over its outputs): "
    + ($stages | to_entries | sort_by(-.value) | map("\(.key) \(100 * .value / $all | floor) %") | join(", ")),
    "candidates per output: "
    + ($results | map(.perceptualSearch.candidates | select(. != null) | length)
       | "\(add / length * 100 | round / 100) (\(min)–\(max), \(length) searched outputs)")' \
  "$work/job-${workers##* }.out"
