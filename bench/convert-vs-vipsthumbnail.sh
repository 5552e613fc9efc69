#!/usr/bin/env bash
# A 24-megapixel JPEG to a 1080 × 1080 fill at JPEG quality 0.85, whole process,
# side by side in one hyperfine run on the same file: veltrane-bench convert,
# vipsthumbnail (same size, crop and quality) and ImageMagick convert -resize
# doing the same. Targets: ours ≤ 1.5 × vipsthumbnail and ≤ 0.3 × ImageMagick.
# Then the size of our JPEG against cjpeg -quality 85 -optimize of the same
# 1080 × 1080 pixels.
#   bench/convert-vs-vipsthumbnail.sh BUILD_DIR [INPUT.jpg]
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool="$build/bench/veltrane-bench"
identity=$bench_dir/inputs/identity-transform.json
input=${2:-}
if [ -z "$input" ]; then
  input=$work/photo.jpg
  # Photo-like content: fractal plasma, lightly blurred, quality 92, sRGB-tagged.
  convert -seed 6 -size 6000x4000 plasma:fractal -blur 0x1 -quality 92 "$input"
fi

cat >"$work/fill.json" <<'EOF'
{"resize": {"exact": {"width": 1080, "height": 1080, "fit": "fill"}},
 "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
 "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "convertToSRGB",
 "untaggedSource": "interpretAsSystemDefault", "bitDepth": "eightBit",
 "resampling": "lanczos5-encoded", "gainMap": "reject"}
EOF
echo '{"format": "jpeg", "compression": {"lossy": {"quality": 0.85}}}' >"$work/jpeg85.json"

# Our tool never replaces a file, so every run starts without its output.
hyperfine --warmup 2 --runs "${RUNS:-15}" \
  --prepare "rm -f $work/ours.jpg $work/vips.jpg $work/magick.jpg" \
  -n ours "$tool convert $input $work/ours.jpg --transform $work/fill.json --settings $work/jpeg85.json >/dev/null" \
  -n vipsthumbnail "vipsthumbnail $input -s 1080x1080 -m centre -o $work/vips.jpg[Q=85,optimize_coding]" \
  -n imagemagick "convert $input -resize 1080x1080^ -gravity center -extent 1080x1080 -quality 85 $work/magick.jpg"

# Size: the same 1080 × 1080 pixels through our encoder and through cjpeg.
convert "$input" -resize 1080x1080^ -gravity center -extent 1080x1080 "$work/pixels.png"
rm -f "$work/same.jpg"
"$tool" convert "$work/pixels.png" "$work/same.jpg" --transform "$identity" --settings "$work/jpeg85.json" >/dev/null
# Our file embeds the output profile, so cjpeg gets the same profile bytes.
exiftool -q -b -icc_profile "$work/same.jpg" >"$work/profile.icc"
convert "$work/pixels.png" ppm:- | cjpeg -quality 85 -optimize -icc "$work/profile.icc" >"$work/cjpeg.jpg"
echo "JPEG bytes at quality 85: ours $(stat -c %s "$work/same.jpg"), cjpeg -optimize $(stat -c %s "$work/cjpeg.jpg")"
