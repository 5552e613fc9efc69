#!/usr/bin/env bash
# Convert at Maximum quality of camera JPEGs kept at their own size, under
# Privacy, beside the Metadata workflow on the same pictures: both through
# veltrane-bench conversion, one process a picture, wall time and peak RSS
# (/usr/bin/time). The Convert publishes the source's metadata-only rewrite
# (its one candidate cannot be smaller), so both publish the same bytes; that
# is checked. Per picture and round the order alternates: Convert, Metadata,
# Convert held to AVX2, Metadata held to AVX2. Targets: Convert ≤ 1.5 × the
# Metadata workflow's time and ≤ 1.3 × its peak memory.
#   bench/convert-maximum-vs-metadata-only.sh [BUILD_DIR]
#   GEOMETRIES="6000x4000 8192x5464" (24 and 45 MP), COUNT=2 a geometry, ROUNDS=3
source "$(dirname "$0")/lib.sh"
source "$bench_dir/helpers/camera-jpegs.sh"
build=${1:-build}
tool="$build/bench/veltrane-bench"
rounds=${ROUNDS:-3}

all=()
for geometry in ${GEOMETRIES:-6000x4000 8192x5464}; do
  make_camera_jpegs "$work/in-$geometry" "${COUNT:-2}" "$geometry"
  all+=("${inputs[@]}")
done
[ -f "$work/tiny.png" ] || convert -size 64x64 gradient:red-blue "$work/tiny.png"
policy=$("$tool" assess "$work/tiny.png" "$work/tiny.png" --policy provisional-high | jq -c '.assessment.policy')
limits='{"maxPixelDimension": 65535, "maxDecodedBytes": 1073741824, "maxWorkingBytes": 4294967296}'
transform='{"resize": {"original": {}}, "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
  "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "convertToSRGB",
  "untaggedSource": "interpretAsSystemDefault", "bitDepth": "eightBit",
  "resampling": "lanczos5-encoded", "gainMap": "reject"}'
# Metadata-only work refuses any change of colour or depth: the Metadata workflow's own transform.
kept=${transform/\"convertToSRGB\"/\"preserve\"}
kept=${kept/\"bitDepth\": \"eightBit\"/\"bitDepth\": \"preserve\"}
mkdir -p "$work/requests" "$work/out"
for input in "${all[@]}"; do
  name=$(basename "$(dirname "$input")")-$(basename "$input" .jpg)
  cat >"$work/requests/$name-convert.json" <<JSON
{"source": "file://$input", "destination": "file://$work/out/$name-convert.jpg", "transform": $transform,
 "encoding": {"format": "jpeg", "compression": {"lossy": {"quality": 1.0}}},
 "orientation": "normalize", "limits": $limits, "createDestinationDirectory": false,
 "optimisation": {"perceptual": {"_0": {"mode": "maximumQuality", "policy": $policy,
   "maximumCandidates": 8, "timeBudgetSeconds": 6.0}}},
 "metadata": "privacy", "metadataOnly": false}
JSON
  cat >"$work/requests/$name-metadata.json" <<JSON
{"source": "file://$input", "destination": "file://$work/out/$name-metadata.jpg", "transform": $kept,
 "encoding": {"format": "jpeg", "compression": {"lossless": {}}},
 "orientation": "preserveTag", "limits": $limits, "createDestinationDirectory": false,
 "optimisation": {"none": {}}, "metadata": "privacy", "metadataOnly": true}
JSON
done

# One conversion: "seconds peakKiB" on stdout, its result in $work/last.json.
run() {
  local request=$1
  rm -f "$work/out/"*
  /usr/bin/time -f '%e %M' -o "$work/time" "$tool" conversion "$request" | tail -n 1 >"$work/last.json"
  cat "$work/time"
}

declare -A seconds memory
for input in "${all[@]}"; do
  name=$(basename "$(dirname "$input")")-$(basename "$input" .jpg)
  run "$work/requests/$name-metadata.json" >/dev/null # warm the page cache
  for round in $(seq "$rounds"); do
    for vectors in native avx2; do
      for side in convert metadata; do
        if [ "$vectors" = avx2 ]; then
          read -r s m < <(VELTRANE_BENCH_VECTORS=avx2 run "$work/requests/$name-$side.json")
        else
          read -r s m < <(run "$work/requests/$name-$side.json")
        fi
        seconds[$name,$side,$vectors]+="$s "
        memory[$name,$side,$vectors]+="$m "
        if [ "$side" = convert ] && [ "$round" = 1 ] && [ "$vectors" = native ]; then
          route=$(jq -r '.payload.retainedSource.route // "none"' "$work/last.json")
          [ "$route" = metadataOnly ] || { echo "$name: Convert published route $route" >&2; exit 1; }
          cp "$work/out/$name-convert.jpg" "$work/convert.jpg"
          jq -r '.payload.perceptualSearch.message' "$work/last.json"
        fi
        if [ "$side" = metadata ] && [ "$round" = 1 ] && [ "$vectors" = native ]; then
          cmp -s "$work/out/$name-metadata.jpg" "$work/convert.jpg" ||
            { echo "$name: the two workflows published different bytes" >&2; exit 1; }
        fi
      done
    done
  done
done

printf '%-28s %-6s %10s %10s %6s %12s %12s %6s\n' picture vectors convert-s metadata-s ratio convert-KiB metadata-KiB ratio
for vectors in native avx2; do
  sum_c=0 sum_m=0 worst_t=0 worst_m=0
  for input in "${all[@]}"; do
    name=$(basename "$(dirname "$input")")-$(basename "$input" .jpg)
    # shellcheck disable=SC2086
    c=$(median ${seconds[$name,convert,$vectors]}) m=$(median ${seconds[$name,metadata,$vectors]})
    # shellcheck disable=SC2086
    cm=$(largest ${memory[$name,convert,$vectors]}) mm=$(largest ${memory[$name,metadata,$vectors]})
    rt=$(echo "$c / $m" | bc -l) rm_=$(echo "$cm / $mm" | bc -l)
    printf '%-28s %-6s %10.3f %10.3f %6.2f %12d %12d %6.2f\n' "$name" "$vectors" "$c" "$m" "$rt" "$cm" "$mm" "$rm_"
    sum_c=$(echo "$sum_c + $c" | bc -l) sum_m=$(echo "$sum_m + $m" | bc -l)
    worst_t=$(largest "$worst_t" "$rt") worst_m=$(largest "$worst_m" "$rm_")
  done
  printf '%s: whole set %.2f s against %.2f s, ratio %.2f (target <= 1.5), worst picture %.2f; peak memory worst ratio %.2f (target <= 1.3)\n' \
    "$vectors" "$sum_c" "$sum_m" "$(echo "$sum_c / $sum_m" | bc -l)" "$worst_t" "$worst_m"
done
