#!/usr/bin/env bash
# Whether two builds write the same bytes: real photographs in every source
# format we decode, exported to every built-in preset (the perceptual search),
# to a fitted white-ground JPEG, at the original size as JPEG at maximum quality,
# losslessly, and by the metadata-only route. Every output of one side must be
# byte-identical to the same output of the other, and both sides must write the
# same outputs. The search reports of the two sides' exports must match too, apart
# from their timings: the same candidates tried, passed and failed alike. Exit
# status 0 when everything matches, 1 when anything differs.
#   bench/conversion-identity.sh BEFORE AFTER [PHOTO.jpg…]
# BEFORE and AFTER are revisions (built in worktrees beside this checkout, kept
# for the next run) or build folders that hold bench/veltrane-bench.
source "$(dirname "$0")/lib.sh"

[ $# -ge 2 ] || { echo "usage: bench/conversion-identity.sh BEFORE AFTER [PHOTO.jpg…]" >&2; exit 2; }
before=$1 after=$2
shift 2
repository=$(git -C "$bench_dir" rev-parse --show-toplevel)
trees=${IDENTITY_TREES:-$(dirname "$repository")/veltrane-identity}

# The tool of a build folder, or of a revision built in its own worktree. A lock
# per revision lets several checkouts share one build of the same commit.
tool_of() {
  local side=$1 commit tree
  if [ -x "$side/bench/veltrane-bench" ]; then
    echo "$side/bench/veltrane-bench"
    return
  fi
  commit=$(git -C "$repository" rev-parse --verify "$side^{commit}")
  tree=$trees/${commit:0:12}
  mkdir -p "$trees"
  (
    flock 9
    if [ ! -e "$tree/.git" ]; then
      git -C "$repository" worktree add --detach "$tree" "$commit" >&2
    fi
    if [ ! -x "$tree/build/bench/veltrane-bench" ]; then
      cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >&2
      cmake --build "$tree/build" --target veltrane-bench -j "${JOBS:-4}" >&2
    fi
  ) 9>"$trees/${commit:0:12}.lock"
  echo "$tree/build/bench/veltrane-bench"
}

tool_before=$(tool_of "$before")
tool_after=$(tool_of "$after")

# The sources: each photograph as it is, and the first ones again in the other
# formats and shapes a conversion takes a different road for.
photos=("$@")
if [ ${#photos[@]} -eq 0 ]; then
  mapfile -t photos < <(find /usr/share/backgrounds/mate/nature -name '*.jpg' | sort | head -n 4)
fi
sources=$work/sources
mkdir -p "$sources"
for photo in "${photos[@]}"; do
  cp "$photo" "$sources/"
done
first=${photos[0]}
second=${photos[1]:-$first}
convert "$first" -resize 50% -colorspace Gray -quality 90 "$sources/grey.jpg"
cp "$second" "$sources/turned.jpg"
exiftool -q -overwrite_original -n -Orientation=6 -Artist='Identity Check' "$sources/turned.jpg"
convert "$first" -resize 40% \( +clone -fill black -colorize 100 -fill white -draw 'circle 400,300 400,40' \) \
  -alpha off -compose copy_opacity -composite "$sources/cutout.png"
convert "$second" -resize 30% -depth 16 "$sources/deep.png"
convert "$second" -resize 35% -compress lzw "$sources/scan.tiff"
convert "$first" -resize 30% -quality 88 "$sources/web.webp"
# Palette and interlaced PNG, and TIFF in tiles, in separate planes and in YCbCr: decoded row by row.
convert "$first" -resize 30% -colors 200 PNG8:"$sources/palette.png"
convert "$second" -resize 30% -interlace PNG PNG24:"$sources/interlaced.png"
convert "$second" -resize 30% -depth 8 -compress zip -define tiff:tile-geometry=256x256 "$sources/tiled.tiff"
convert "$first" -resize 25% -depth 8 -compress lzw -interlace plane "$sources/planar.tiff"
convert "$second" -resize 25% -colorspace YCbCr -depth 8 -compress lzw -define tiff:rows-per-strip=16 \
  "$sources/ycbcr.tiff"
if command -v heif-enc >/dev/null; then
  convert "$second" -resize 30% "$work/heic-input.png"
  heif-enc -q 70 -o "$sources/phone.heic" "$work/heic-input.png" >/dev/null
fi

presets=$("$tool_after" presets | python3 -c '
import json, sys
ids = {preset["id"] for preset in json.load(sys.stdin)["registry"]["payload"]["presets"] if not preset["retired"]}
print(" ".join("--destination " + preset for preset in sorted(ids)))')

# One side's exports into its folder; the status of an export with a failed
# output is kept, since both sides must fail alike.
export_all() {
  local tool=$1 folder=$2
  mkdir -p "$folder"/{social,ecommerce,convert,optimise,metadata}
  # shellcheck disable=SC2086
  "$tool" export --folder "$folder/social" --workflow social $presets "$sources"/* >"$folder/social.log" || true
  "$tool" export --folder "$folder/ecommerce" --workflow ecommerce --destination amazon.product.main \
    --destination 1200x1200 "$sources"/* >"$folder/ecommerce.log" || true
  "$tool" export --folder "$folder/convert" --workflow convert "$sources"/* >"$folder/convert.log" || true
  "$tool" export --folder "$folder/optimise" --workflow optimise "$sources"/* >"$folder/optimise.log" || true
  "$tool" export --folder "$folder/metadata" --workflow metadata "$sources"/* >"$folder/metadata.log" || true
}

digests() { # FOLDER: one line per output, its path and its bytes' digest
  (cd "$1" && find . -type f ! -name '*.log' -print0 | sort -z | xargs -0 sha256sum)
}

echo "sources: $(ls "$sources" | wc -l), presets: $(wc -w <<<"$presets" | awk '{print $1 / 2}')"
export_all "$tool_before" "$work/before"
export_all "$tool_after" "$work/after"
digests "$work/before" >"$work/before.sums"
digests "$work/after" >"$work/after.sums"
outputs=$(wc -l <"$work/before.sums")
[ "$outputs" -gt 0 ] || { echo "the first build wrote no output" >&2; exit 1; }
failures=$(grep -hc '"failed"' "$work/before"/*.log | paste -sd+ | bc)
echo "outputs: $outputs before, $(wc -l <"$work/after.sums") after (failed outputs before: $failures)"
status=0
if diff <(awk '{print $2, $1}' "$work/before.sums") <(awk '{print $2, $1}' "$work/after.sums"); then
  echo "identical: every output is byte-identical"
else
  echo "DIFFERENT: the outputs above differ (< before, > after)"
  status=1
fi

# Each output's search report, a line each, without the seconds its steps took.
reports() { # FOLDER
  local log
  for log in "$1"/*.log; do
    jq -c --arg workflow "$(basename "$log" .log)" 'select(.kind? != null) | .payload.entries[]?
      | select(.result.perceptualSearch != null)
      | {workflow: $workflow, path: .relativePath,
         search: (.result.perceptualSearch | walk(if type == "object" then del(.seconds) else . end))}' "$log"
  done
}
reports "$work/before" >"$work/before.reports"
reports "$work/after" >"$work/after.reports"
if diff "$work/before.reports" "$work/after.reports" >/dev/null; then
  echo "identical: $(wc -l <"$work/before.reports") search reports match apart from their timings"
else
  diff "$work/before.reports" "$work/after.reports" | head -20
  echo "DIFFERENT: the search reports above differ (< before, > after)"
  status=1
fi
exit $status
