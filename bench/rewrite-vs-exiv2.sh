#!/usr/bin/env bash
# The metadata-only rewrite of the metadata benchmark's camera JPEG (17
# megapixels, EXIF with a maker note and a thumbnail, XMP, GPS, IPTC, comment)
# under the clean policy, side by side with other tools in one go:
#   - whole process less the pixel comparison against `exiv2 -d a` rewriting a
#     copy of it (target ≤ 1.5 ×); our pixel comparison's own time is read from
#     the command's timings and taken off that same run's whole time;
#   - the pixel comparison against `djpeg` of both files (target ≤ 1.1 ×);
#   - peak RSS against workingMemoryModel::verificationOnlyEstimate of the source.
#   bench/rewrite-vs-exiv2.sh [BUILD_DIR]
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
tool="$build/bench/veltrane-bench"
source "$bench_dir/helpers/metadata-inputs.sh"
make_metadata_inputs
input=$work/camera.jpg
runs=${RUNS:-15}
echo "input: $(identify -format '%w × %h' "$input"), $(stat -c %s "$input") bytes"

# Round by round, so each process's whole time has its own pixel comparison taken
# off (a mean of other runs is no measure on a loaded machine); the tool's start-up
# (`veltrane-bench version`) and the in-process stages other than the pixel
# comparison are printed beside.
nanoseconds() { date +%s%N; }
for _ in $(seq "$runs"); do
  rm -f "$work/ours.jpg" "$work/exiv2.jpg"
  t0=$(nanoseconds); "$tool" rewrite "$input" "$work/ours.jpg" --policy clean > "$work/ours.json"; t1=$(nanoseconds)
  cp "$input" "$work/exiv2.jpg"; exiv2 -d a "$work/exiv2.jpg"; t2=$(nanoseconds)
  "$tool" version > /dev/null; t3=$(nanoseconds)
  jq -c --argjson ours $((t1 - t0)) --argjson exiv2 $((t2 - t1)) --argjson startup $((t3 - t2)) \
    '{ours: ($ours / 1e9), exiv2: ($exiv2 / 1e9), startup: ($startup / 1e9), pixels: .timings.pixels,
      stages: (.timings | .inspect + .plan + .rewrite + .payload + .write)}' "$work/ours.json"
done > "$work/rounds.jsonl"
read -r pixels < <(python3 - "$work/rounds.jsonl" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
median = lambda key: statistics.median(key(r) for r in rows)
less = median(lambda r: r["ours"] - r["pixels"])
exiv2 = median(lambda r: r["exiv2"])
print(median(lambda r: r["pixels"]))
print(f"whole process less pixels (median of {len(rows)} rounds): ours {less * 1000:.1f} ms, exiv2 {exiv2 * 1000:.1f} ms, "
      f"ratio {less / exiv2:.2f} (target ≤ 1.5); of ours: start-up {median(lambda r: r['startup']) * 1000:.1f} ms, "
      f"in-process stages {median(lambda r: r['stages']) * 1000:.1f} ms", file=sys.stderr)
PY
)

rm -f "$work/ours.jpg"
"$tool" rewrite "$input" "$work/ours.jpg" --policy clean > /dev/null
hyperfine --warmup 2 --runs "$runs" -N --export-json "$work/djpeg.json" \
  -n djpeg "bash -c 'djpeg -outfile /dev/null $input && djpeg -outfile /dev/null $work/ours.jpg'"
djpeg=$(jq '.results[0].median' "$work/djpeg.json")
printf 'pixel comparison (medians): ours %.1f ms, djpeg of both %.1f ms, ratio %.2f (target ≤ 1.1)\n' \
  "$(echo "$pixels * 1000" | bc -l)" "$(echo "$djpeg * 1000" | bc -l)" "$(echo "$pixels / $djpeg" | bc -l)"

rm -f "$work/ours.jpg"
/usr/bin/time -f '%M' -o "$work/rss" "$tool" rewrite "$input" "$work/ours.jpg" --policy clean > /dev/null
read -r width height < <(identify -format '%w %h\n' "$input")
pixels_count=$((width * height))
size=$(stat -c %s "$input")
# verificationOnlyEstimate of an 8-bit source: 3 × (pixels × 4 × 2) + 4 × file bytes + the process baseline.
estimate=$((3 * pixels_count * 8 + 4 * size + 16777216))
printf 'peak RSS %d KiB; verification-only estimate %d KiB\n' "$(cat "$work/rss")" "$((estimate / 1024))"
