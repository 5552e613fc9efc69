#!/usr/bin/env bash
# One metadata-only conversion (clean policy) of a ~20 MB camera JPEG through
# veltrane-bench conversion beside a shell pipeline doing the same work:
# exiftool removing the same tags into a new file, sha256sum of the source and
# of the output as often as the route hashes them, djpeg of both as often as it
# decodes them, cmp of each pair of decodes, mv -n. Target: ours ≤ 1.1 × shell.
# Then each stage's share of one run from the result's timings.
#   bench/metadata-only-vs-shell.sh BUILD_DIR [INPUT.jpg]
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool="$build/bench/veltrane-bench"
input=${2:-}
if [ -z "$input" ]; then
  input=$work/camera.jpg
  convert -seed 6 -size 6000x4000 plasma:fractal -quality 97 "$input"
  exiftool -q -overwrite_original -n -Make=Maker -Model=Camera -Orientation=6 \
    -DateTimeOriginal='2024:01:02 03:04:05' -GPSLatitude=48.2 -GPSLatitudeRef=N \
    -GPSLongitude=16.3 -GPSLongitudeRef=E '-XMP-dc:Title=A title' -Comment='a comment' "$input"
fi
echo "source: $(stat -c %s "$input") bytes"
mkdir -p "$work/out"

limits='{"maxPixelDimension": 65535, "maxDecodedBytes": 1073741824, "maxWorkingBytes": 4294967296}'
cat >"$work/request.json" <<JSON
{"source": "file://$input", "destination": "file://$work/out/ours.jpg",
 "transform": {"resize": {"original": {}}, "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
  "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "preserve",
  "untaggedSource": "interpretAsSystemDefault", "bitDepth": "preserve",
  "resampling": "lanczos5-encoded", "gainMap": "reject"},
 "encoding": {"format": "jpeg", "compression": {"lossless": {}}},
 "orientation": "preserveTag", "limits": $limits, "createDestinationDirectory": false,
 "optimisation": {"none": {}}, "metadata": "clean", "metadataOnly": true}
JSON

# The route reads the source whole five times (hash, validate, rewrite, verify,
# publish) and hashes the output four times (digest of the rewrite, staged
# read-back, and the publisher's checks before and after the rename). It
# compares pixels twice, once for the rewrite and once for the staged file,
# each time decoding both.
decodeAndCompare="djpeg $input >$work/a.ppm && djpeg $work/shell-tmp.jpg >$work/b.ppm && cmp -s $work/a.ppm $work/b.ppm"
shell="exiftool -q -all= -tagsfromfile @ -ICC_Profile -Orientation -o $work/shell-tmp.jpg $input \
  && sha256sum $input $input $input $input $input >/dev/null \
  && sha256sum $work/shell-tmp.jpg $work/shell-tmp.jpg $work/shell-tmp.jpg $work/shell-tmp.jpg >/dev/null \
  && $decodeAndCompare && $decodeAndCompare \
  && mv -n $work/shell-tmp.jpg $work/out/shell.jpg"
hyperfine --warmup 1 --runs "${RUNS:-10}" \
  --prepare "rm -f $work/out/ours.jpg $work/out/shell.jpg $work/shell-tmp.jpg" \
  -n ours "$tool conversion $work/request.json >/dev/null" \
  -n shell "$shell"

rm -f "$work/out/ours.jpg"
"$tool" conversion "$work/request.json" | tail -n 1 | jq -r '.payload.timings as $t | ($t | to_entries
  | map(select(.key != "total" and .value != null)) | map("\(.key) \((.value / $t.total * 100 | floor))%")
  | join(", ")) + " of \($t.total) s"'
