#!/usr/bin/env bash
# Plans every policy for the metadata benchmark's inputs (camera JPEG, PNG with
# text, time and caBX chunks, WebP with a C2PA chunk, HEIC), checks that the
# names read back from each plan's packet are the kept names, converts each
# source into a JPEG, PNG and WebP carrying the plan and verifies the output.
#   bench/metadata-plans.sh [BUILD_DIR]
source "$(dirname "$0")/lib.sh"
build=${1:-$root/build}
tool="$build/bench/veltrane-bench"
source "$bench_dir/helpers/metadata-inputs.sh"
make_metadata_inputs
cat >"$work/identity.json" <<'JSON'
{"resize": {"original": {}}, "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
 "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "preserve",
 "untaggedSource": "interpretAsSystemDefault", "bitDepth": "eightBit",
 "resampling": "lanczos5-encoded", "gainMap": "reject"}
JSON
status=0
for input in camera.jpg text.png c2pa.webp photo.heic; do
  for policy in clean privacy professional preserve; do
    "$tool" metadata "$work/$input" --policy "$policy" >"$work/plan.json"
    kept=$(jq -c '[.plan.kept[].name] | sort' "$work/plan.json")
    packet=$(jq -c '.packetTags | sort' "$work/plan.json")
    if [ "$kept" != "$packet" ]; then
      echo "FAIL $input $policy: packet $packet, kept $kept"; status=1
    fi
    for format in jpeg png webp; do
      case $format in
        jpeg) compression='{"lossy": {"quality": 0.85}}' ;;
        png) compression='{"lossless": {}}' ;;
        webp) compression='{"lossy": {"quality": 0.8}}' ;;
      esac
      jq -c "{format: \"$format\", compression: $compression, metadata: .plan}" "$work/plan.json" >"$work/settings.json"
      out="$work/out-$input-$policy.$format"
      "$tool" convert "$work/$input" "$out" --transform "$work/identity.json" --settings "$work/settings.json" >/dev/null
      "$tool" metadata "$work/$input" --policy "$policy" --verify "$out" >"$work/verified.json"
      passed=$(jq '.verification | (.unexpected | length) == 0 and (.thumbnailPresent | not)' "$work/verified.json")
      missing=$(jq -c '[.verification.missing[].name]' "$work/verified.json")
      echo "$input $policy $format: kept $(jq '.plan.kept | length' "$work/plan.json"), passed $passed, missing $missing"
      [ "$passed" = true ] || status=1
    done
  done
done
exit $status
