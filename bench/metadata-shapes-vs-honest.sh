#!/usr/bin/env bash
# EXIF shapes in which the metadata library would hold far more than the file's
# bytes (tests/fuzz/make-metadata-seeds.py --large: entries of a type TIFF does not
# define, directories reached by SLONG pointers, an Olympus maker note's six
# sub-directories, a Nikon maker note's preview directory, a Casio maker note's
# big-endian directory, a Canon maker note's
# eight arrays over the same bytes, in a JPEG's APP1 and a large PNG's eXIf chunk,
# and a 1 × 1 TIFF of 240 such entries) inspected by `veltrane-bench inspect`
# beside an honest 9 KB camera JPEG (EXIF, GPS and XMP by exiftool): wall time and
# peak resident memory of each, and whether its metadata was read. Target: every
# shape refused and within a few times the honest file's time and memory.
# BEFORE_BUILD (another build folder) runs its tool on the same files alongside.
#   bench/metadata-shapes-vs-honest.sh [BUILD_DIR]
source "$(dirname "$0")/lib.sh"
tool=$(realpath "${1:-$root/build}/bench/veltrane-bench")
before=${BEFORE_BUILD:+$(realpath "$BEFORE_BUILD/bench/veltrane-bench")}

python3 "$root/tests/fuzz/make-metadata-seeds.py" "$work" --large
convert /usr/share/backgrounds/mate/nature/Garden.jpg -resize 200x133 -quality 85 "$work/honest.jpg"
exiftool -q -overwrite_original -Make=Canon "-Model=Canon EOS R6" "-DateTimeOriginal=2026:05:01 10:00:00" \
  -ExposureTime=1/250 -FNumber=8 -ISO=200 -GPSLatitude=48.85 -GPSLatitudeRef=N -GPSLongitude=2.35 \
  -GPSLongitudeRef=E "-XMP-dc:Title=A garden" -XMP-dc:Subject=garden "-XMP-dc:Creator=A. Photographer" \
  "$work/honest.jpg"

# wall seconds and peak KiB of TOOL's inspection of FILE, and "read" or
# "refused" as its metadata inspection says.
measure() {
  /usr/bin/time -o "$work/time" -f '%e %M' "$1" inspect "$2" >"$work/inspect.json" 2>/dev/null || true
  "$1" metadata "$2" >"$work/metadata.json" 2>/dev/null || true
  local verdict=read
  cat "$work/inspect.json" "$work/metadata.json" | grep -q 'too large to read' && verdict=refused
  echo "$(tail -1 "$work/time") $verdict"
}

echo "$(nproc) processors; $(uptime | sed 's/.*load/load/')"
printf 'file\tbytes\tseconds\tpeak MiB\tmetadata%s\n' "${before:+$'\t'before: seconds$'\t'peak MiB$'\t'metadata}"
for file in honest.jpg unknown-type.jpg unknown-type.png slong-pointers.jpg slong-pointers.png \
  olympus-directories.jpg olympus-directories.png nikon-preview.jpg nikon-preview.png casio-directory.jpg \
  casio-directory.png canon-arrays.jpg canon-arrays.png unknown-type.tif; do
  read -r seconds kib verdict < <(measure "$tool" "$work/$file")
  line=$(printf '%s\t%s\t%.2f\t%.0f\t%s' "$file" "$(stat -c %s "$work/$file")" "$seconds" \
    "$(echo "$kib / 1024" | bc -l)" "$verdict")
  if [ -n "$before" ]; then
    read -r seconds kib verdict < <(measure "$before" "$work/$file")
    line+=$(printf '\t%.2f\t%.0f\t%s' "$seconds" "$(echo "$kib / 1024" | bc -l)" "$verdict")
  fi
  echo "$line"
done
