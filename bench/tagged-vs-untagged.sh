#!/usr/bin/env bash
# Photographs that embed an sRGB profile of their own against the same
# photographs without one, and against vipsthumbnail, whole process, in one
# run: a 24 MP and a 50 MP JPEG (the 5640 × 3172 camera photograph of Debian's
# mate-backgrounds, enlarged) to a 1080 × 1350 fill at JPEG quality 0.85 and
# to a 2048 bounded WebP at quality 0.85. The same JPEG scan is tagged with
# Ghostscript's sRGB (the version 2 "sRGB IEC61966-2.1" colorants cameras
# embed), colord's version 4 sRGB, and colord's Adobe RGB (1998) for scale.
# Targets: tagged sRGB ≤ 1.1 × untagged and ≤ 0.6 × vipsthumbnail of the
# tagged file. Every command runs once a round, rounds alternate, natively and
# held to AVX2 (VELTRANE_BENCH_VECTORS=avx2, glibc's AVX-512 routines masked
# for both sides); medians of wall and processor seconds, and their ratios.
# Then the colours: a photograph converted to Adobe RGB (1998) by ImageMagick
# (`convert … -profile sRGB -profile AdobeRGB`) and the sRGB-tagged one,
# prepared by BEFORE_BUILD's tool and by ours, written as lossless PNG:
# CIEDE2000 of the outputs (`vips dE00`: largest and mean), or "byte-identical".
#   bench/tagged-vs-untagged.sh [BUILD_DIR]; RUNS=5, SIZES="24 50", KINDS="fill fit"
#   (KINDS=fit times the 2048 bounded WebP alone), BEFORE_BUILD=DIR (a build
#   of the revision before, for the colours)
source "$(dirname "$0")/lib.sh"
build=${1:-build}
# The conversion built alone where the build has it: the full tool also loads
# Qt and more at start-up, which no conversion in the application pays.
tool="$build/bench/veltrane-bench"
[ -x "$build/bench/veltrane-bench-conversion" ] && tool="$build/bench/veltrane-bench-conversion"
runs=${RUNS:-5}
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
srgb_v2=/usr/share/color/icc/ghostscript/srgb.icc
srgb_v4=/usr/share/color/icc/colord/sRGB.icc
adobe=/usr/share/color/icc/colord/AdobeRGB1998.icc
avx2_env="GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX512BW,-AVX512DQ,-AVX512CD VELTRANE_BENCH_VECTORS=avx2"
for f in "$photo" "$srgb_v2" "$srgb_v4" "$adobe"; do
  [ -f "$f" ] || { echo "missing $f (scripts/install-deps installs it)" >&2; exit 1; }
done

echo "processor: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) processors; AVX-512: $(grep -qw avx512f /proc/cpuinfo && echo yes || echo no)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

transform() { # RESIZE
  cat <<EOF
{"resize": $1, "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
 "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "convertToSRGB",
 "untaggedSource": "interpretAsSystemDefault", "bitDepth": "eightBit",
 "resampling": "lanczos5-encoded", "gainMap": "reject"}
EOF
}
transform '{"exact": {"width": 1080, "height": 1350, "fit": "fill"}}' >"$work/fill.json"
transform '{"bounded": {"maxWidth": 2048, "maxHeight": 2048}}' >"$work/fit.json"
echo '{"format": "jpeg", "compression": {"lossy": {"quality": 0.85}}}' >"$work/jpeg.json"
echo '{"format": "webp", "compression": {"lossy": {"quality": 0.85}}}' >"$work/webp.json"

# The same scan with each profile: exiftool leaves the compressed pixels alone.
make_inputs() { # MEGAPIXELS WIDTH HEIGHT
  local mp=$1
  convert "$photo" -resize "$2x$3!" -strip -quality 92 "$work/untagged-$mp.jpg"
  exiftool -q "-icc_profile<=$srgb_v2" -o "$work/srgb2-$mp.jpg" "$work/untagged-$mp.jpg"
  exiftool -q "-icc_profile<=$srgb_v4" -o "$work/srgb4-$mp.jpg" "$work/untagged-$mp.jpg"
  exiftool -q "-icc_profile<=$adobe" -o "$work/adobe-$mp.jpg" "$work/untagged-$mp.jpg"
  echo "input: ${2} × ${3} ($mp MP), $(stat -c %s "$work/untagged-$mp.jpg") bytes untagged"
}
sizes=${SIZES:-24 50}
kinds=${KINDS:-fill fit}
for kind in $kinds; do
  case $kind in fill | fit) ;; *) echo "KINDS holds fill and fit" >&2; exit 2 ;; esac
done
for mp in $sizes; do
  case $mp in
    24) make_inputs 24 6532 3674 ;;
    50) make_inputs 50 9428 5303 ;;
    *) echo "SIZES holds 24 and 50" >&2; exit 2 ;;
  esac
done

# Each command writes its own output, removed before it runs.
ours() { # NAME INPUT KIND ENV
  local out=$work/out-$1.jpg settings=jpeg
  [ "$3" = fill ] || { out=$work/out-$1.webp; settings=webp; }
  echo "rm -f $out; env $4 $tool convert $2 $out --transform $work/$3.json --settings $work/$settings.json"
}
vips_command() { # NAME INPUT KIND ENV
  if [ "$3" = fill ]; then
    echo "rm -f $work/out-$1.jpg; env $4 vipsthumbnail $2 -s 1080x1350 -m centre -o $work/out-$1.jpg[Q=85,optimize_coding]"
  else
    echo "rm -f $work/out-$1.webp; env $4 vipsthumbnail $2 -s 2048 -o $work/out-$1.webp[Q=85]"
  fi
}
names=() commands=()
add() { names+=("$1"); commands+=("$2"); }
for mp in $sizes; do
  for kind in $kinds; do
    for level in native avx2; do
      environment=$([ $level = avx2 ] && echo "$avx2_env" || true)
      for source in untagged srgb2 srgb4 adobe; do
        name=$source-$mp-$kind-$level
        add "$name" "$(ours "$name" "$work/$source-$mp.jpg" $kind "$environment")"
      done
      name=vips-$mp-$kind-$level
      add "$name" "$(vips_command "$name" "$work/srgb2-$mp.jpg" $kind "$environment")"
    done
  done
done

for n in "${names[@]}"; do : >"$work/$n.times"; done
: >"$work/loads"
for ((r = 0; r < runs; r++)); do
  cut -d' ' -f1 /proc/loadavg >>"$work/loads"
  for i in "${!names[@]}"; do
    /usr/bin/time -f '%e %U %S' -o "$work/time" bash -c "${commands[$i]}" >/dev/null 2>"$work/stderr" ||
      { cat "$work/stderr" >&2; echo "failed: ${commands[$i]}" >&2; exit 1; }
    read -r e u s <"$work/time"
    echo "$e $(echo "$u + $s" | bc)" >>"$work/${names[$i]}.times"
  done
done
wall() { median $(cut -d' ' -f1 "$work/$1.times"); }
cpu() { median $(cut -d' ' -f2 "$work/$1.times"); }
ratio() { printf '%.2f× wall, %.2f× processor' "$(echo "$(wall "$1") / $(wall "$2")" | bc -l)" \
  "$(echo "$(cpu "$1") / $(cpu "$2")" | bc -l)"; }

echo
echo "medians of $runs alternated rounds (wall / processor seconds); targets: sRGB-tagged ≤ 1.1 × untagged, ≤ 0.6 × vipsthumbnail"
echo "load average (1 min) at the start of each round: $(tr '\n' ' ' <"$work/loads")"
for mp in $sizes; do
  for kind in $kinds; do
    what=$([ $kind = fill ] && echo "1080 × 1350 fill, JPEG" || echo "2048 bounded, WebP")
    for level in native avx2; do
      echo "== $mp MP, $what, $level"
      for source in untagged srgb2 srgb4 adobe vips; do
        n=$source-$mp-$kind-$level
        printf '  %-9s %6.3f s wall, %6.3f s processor\n' "$source" "$(wall "$n")" "$(cpu "$n")"
      done
      for source in srgb2 srgb4 adobe; do
        echo "  $source ÷ untagged: $(ratio "$source-$mp-$kind-$level" "untagged-$mp-$kind-$level")"
      done
      for source in untagged srgb2 srgb4; do
        echo "  $source ÷ vipsthumbnail: $(ratio "$source-$mp-$kind-$level" "vips-$mp-$kind-$level")"
      done
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Colours against the build before: an Adobe RGB photograph and the sRGB-tagged one.
[ -n "${BEFORE_BUILD:-}" ] || exit 0
before="$BEFORE_BUILD/bench/veltrane-bench"
mp=$(echo "$sizes" | cut -d' ' -f1)
convert "$work/untagged-$mp.jpg" -profile "$srgb_v2" -profile "$adobe" -quality 92 "$work/adobe-photo-$mp.jpg"
echo
echo "== colours, $mp MP: BEFORE_BUILD's prepared pixels against ours, written as lossless PNG so that no"
echo "   lossy encoder's choices are counted (CIEDE2000 over every pixel)"
echo '{"format": "png", "compression": {"lossless": {}}}' >"$work/png.json"
for source in adobe-photo srgb2 srgb4; do
  for kind in $kinds; do
    for side in before ours; do
      t=$([ $side = before ] && echo "$before" || echo "$tool")
      rm -f "$work/colour-$side.png"
      "$t" convert "$work/$source-$mp.jpg" "$work/colour-$side.png" --transform "$work/$kind.json" \
        --settings "$work/png.json" >/dev/null
    done
    if cmp -s "$work/colour-before.png" "$work/colour-ours.png"; then
      echo "  $source, $kind: byte-identical (ΔE00 largest 0, mean 0)"
    else
      vips dE00 "$work/colour-before.png" "$work/colour-ours.png" "$work/de.v"
      printf '  %s, %s: ΔE00 largest %.3f, mean %.4f\n' "$source" "$kind" "$(vips max "$work/de.v")" "$(vips avg "$work/de.v")"
    fi
  done
done
