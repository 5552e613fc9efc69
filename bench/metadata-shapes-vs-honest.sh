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

# An XMP packet of 100,000 rdf:li items (2.3 MB, within the metadata size limit)
# in a WebP's XMP chunk, a PNG's iTXt chunk, a JPEG's extended XMP and a TIFF's
# XMP entry, beside
# the same 1600 × 900 picture without it, each exported by `veltrane-bench
# export --workflow convert`: wall time and peak resident memory, and whether
# the packet was read. Target: within 2× the control's time and +64 MiB of its
# peak; the packet is left out as metadata that could not be read.
python3 - "$work/items.xmp" <<'PY'
import sys
items = "".join("<rdf:li>k%05d</rdf:li>" % i for i in range(100000))
open(sys.argv[1], "w").write(
    '<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
    '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" '
    'xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:subject><rdf:Bag>' + items +
    '</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>')
PY
convert /usr/share/backgrounds/mate/nature/Garden.jpg -resize '1600x900^' -gravity center -extent 1600x900 \
  "$work/picture.png"
for format in webp png jpg tif; do
  convert "$work/picture.png" -quality 90 "$work/control.$format"
done
for format in webp png tif; do
  cp "$work/control.$format" "$work/items.$format"
  exiftool -q -overwrite_original "-xmp<=$work/items.xmp" "$work/items.$format"
done
# A JPEG segment holds at most 64 KB: the packet goes into extended XMP, named
# by its MD5 digest from a small main packet, as Adobe's writers put it.
python3 - "$work/control.jpg" "$work/items.xmp" "$work/items.jpg" <<'PY'
import hashlib, struct, sys
jpeg, packet = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
digest = hashlib.md5(packet).hexdigest().upper().encode()
main = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
        b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" '
        b'xmlns:xmpNote="http://ns.adobe.com/xmp/note/" xmpNote:HasExtendedXMP="' + digest +
        b'"/></rdf:RDF></x:xmpmeta><?xpacket end="w"?>')
def segment(body):
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
segments = segment(b"http://ns.adobe.com/xap/1.0/\0" + main)
part = 65000
for offset in range(0, len(packet), part):
    segments += segment(b"http://ns.adobe.com/xmp/extension/\0" + digest + struct.pack(">II", len(packet), offset) +
                        packet[offset:offset + part])
open(sys.argv[3], "wb").write(jpeg[:2] + segments + jpeg[2:])
PY

# wall seconds and peak KiB of TOOL's Convert export of FILE, the outputs
# exported, and "read" or "left out" as its metadata inspection says.
export_measure() {
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -o "$work/time" -f '%e %M' "$1" export --folder "$work/out" --workflow convert "$2" \
    >"$work/job.out" 2>/dev/null || true
  local verdict=read
  "$1" metadata "$2" 2>/dev/null | grep -q 'could not be read\|too large to read' && verdict="left out"
  echo "$(tail -1 "$work/time") $(jq -s 'last | .payload.totals.exported' "$work/job.out") $verdict"
}

echo
printf 'export\tbytes\tseconds\tpeak MiB\texported\tpacket\ttime ratio\tpeak over control MiB\n'
for format in webp png jpg tif; do
  read -r control_seconds control_kib _ _ < <(export_measure "$tool" "$work/control.$format")
  printf 'control.%s\t%s\t%.2f\t%.0f\n' "$format" "$(stat -c %s "$work/control.$format")" "$control_seconds" \
    "$(echo "$control_kib / 1024" | bc -l)"
  read -r seconds kib exported verdict < <(export_measure "$tool" "$work/items.$format")
  printf 'items.%s\t%s\t%.2f\t%.0f\t%s\t%s\t%.2f\t%.0f\n' "$format" "$(stat -c %s "$work/items.$format")" "$seconds" \
    "$(echo "$kib / 1024" | bc -l)" "$exported" "$verdict" "$(echo "$seconds / $control_seconds" | bc -l)" \
    "$(echo "($kib - $control_kib) / 1024" | bc -l)"
done
echo "load now $(cut -d' ' -f1-3 /proc/loadavg)"

# XMP packets whose parse would cost more than their nodes say, beside the same
# 1600 × 900 picture with a small packet: 60,000 properties of one
# rdf:Description (quadratic in the toolkit; left out), 4,096 of them (the most
# siblings read), 11 nodes padded with 20 MB of whitespace (read, the padding
# never parsed) and a 2 MiB value (the most bytes read), in a WebP's XMP chunk,
# a PNG's iTXt chunk and a JPEG's XMP (extended XMP beyond one segment).
# `veltrane-bench inspect` and a Convert export, pinned to one core (CPU, or the
# first allowed); the fastest of RUNS (3) with its peak resident memory.
# Target: each within 3× the control's time and +64 MiB of its peak.
runs=${RUNS:-3}
cpu=$(pinned_cpu)
python3 - "$work" <<'PY'
import struct, sys, zlib
work = sys.argv[1]
head = ('<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
        '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">')
def packet(body, padding=""):
    return (head + body + '</rdf:RDF></x:xmpmeta>' + padding + '<?xpacket end="w"?>').encode()
ns = '<rdf:Description rdf:about="" xmlns:ns="http://example.com/ns/" xmlns:dc="http://purl.org/dc/elements/1.1/"'
shapes = {
    "small": packet(ns + ' dc:format="image/png"/>'),
    "siblings": packet(ns + "".join(' ns:p%d="v"' % i for i in range(60000)) + '/>'),
    "bound-siblings": packet(ns + "".join(' ns:p%d="v"' % i for i in range(4090)) + '/>'),
    "padding": packet(ns + ' dc:format="image/png"/>', " " * (20 << 20)),
    "bound-bytes": packet(ns + ' ns:v="' + "v" * ((2 << 20) - 400) + '"/>'),
}
for name, xmp in shapes.items():
    open("%s/%s.xmp" % (work, name), "wb").write(xmp)
    png = open(work + "/picture.png", "rb").read()
    chunk = b"iTXt" + b"XML:com.adobe.xmp\0\0\0\0\0" + xmp
    chunk = struct.pack(">I", len(chunk) - 4) + chunk + struct.pack(">I", zlib.crc32(chunk))
    open("%s/xmp-%s.png" % (work, name), "wb").write(png[:33] + chunk + png[33:])
    jpeg = open(work + "/control.jpg", "rb").read()
    def segment(body):
        return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
    if len(xmp) < 65000:
        segments = segment(b"http://ns.adobe.com/xap/1.0/\0" + xmp)
    else:
        digest = b"0123456789ABCDEF0123456789ABCDEF"
        segments = segment(b"http://ns.adobe.com/xap/1.0/\0" + packet(
            '<rdf:Description rdf:about="" xmlns:xmpNote="http://ns.adobe.com/xmp/note/" xmpNote:HasExtendedXMP="' +
            digest.decode() + '"/>'))
        for offset in range(0, len(xmp), 65000):
            segments += segment(b"http://ns.adobe.com/xmp/extension/\0" + digest +
                                struct.pack(">II", len(xmp), offset) + xmp[offset:offset + 65000])
    open("%s/xmp-%s.jpg" % (work, name), "wb").write(jpeg[:2] + segments + jpeg[2:])
PY
for name in small siblings bound-siblings padding bound-bytes; do
  webpmux -set xmp "$work/$name.xmp" "$work/control.webp" -o "$work/xmp-$name.webp" >/dev/null
done

# A over B, B taken as at least 0.01 (a time the tool rounds to nothing).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b < 0.01) b = 0.01; print a / b }'; }

# seconds and peak KiB of the fastest of RUNS runs of the tool's COMMAND on FILE.
pinned_measure() {
  local best="" command=$1 file=$2
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir "$work/out"
    if [ "$command" = export ]; then
      taskset -c "$cpu" /usr/bin/time -o "$work/time" -f '%e %M' "$tool" export --folder "$work/out" \
        --workflow convert "$file" >/dev/null 2>&1 || true
    else
      taskset -c "$cpu" /usr/bin/time -o "$work/time" -f '%e %M' "$tool" inspect "$file" >/dev/null 2>&1 || true
    fi
    best=$( (echo "$best"; tail -1 "$work/time") | grep . | sort -g | head -1)
  done
  echo "$best"
}

echo
echo "pinned to processor $cpu; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'xmp shape\tbytes\tpacket\tinspect s\tpeak MiB\ttime ratio\tpeak over MiB\texport s\tpeak MiB\ttime ratio\tpeak over MiB\n'
for format in webp png jpg; do
  read -r inspect_control inspect_control_kib < <(pinned_measure inspect "$work/xmp-small.$format")
  read -r export_control export_control_kib < <(pinned_measure export "$work/xmp-small.$format")
  for name in small siblings bound-siblings padding bound-bytes; do
    file=$work/xmp-$name.$format
    read -r inspect_seconds inspect_kib < <(pinned_measure inspect "$file")
    read -r export_seconds export_kib < <(pinned_measure export "$file")
    verdict=read
    "$tool" metadata "$file" 2>/dev/null | grep -q 'could not be read\|too large to read' && verdict="left out"
    printf '%s.%s\t%s\t%s\t%.2f\t%.0f\t%.2f\t%+.0f\t%.2f\t%.0f\t%.2f\t%+.0f\n' "$name" "$format" "$(stat -c %s "$file")" \
      "$verdict" "$inspect_seconds" "$(echo "$inspect_kib / 1024" | bc -l)" \
      "$(ratio "$inspect_seconds" "$inspect_control")" "$(echo "($inspect_kib - $inspect_control_kib) / 1024" | bc -l)" \
      "$export_seconds" "$(echo "$export_kib / 1024" | bc -l)" "$(ratio "$export_seconds" "$export_control")" \
      "$(echo "($export_kib - $export_control_kib) / 1024" | bc -l)"
  done
done
echo "load now $(cut -d' ' -f1-3 /proc/loadavg)"

# A 12 MB colour profile over 200 APP2 segments (the sRGB profile padded with
# zeros, its length field saying 12 MB: larger than any profile is read, so it
# is damaged) in the 1600 × 900 JPEG, beside the same JPEG with the sRGB
# profile in one segment; inspected and exported by Convert on one core
# (taskset). Target: within 3× the control's time and +64 MiB of its peak.
icc=${ICC_PROFILE_FILE:-/usr/share/color/icc/ghostscript/srgb.icc}
python3 - "$work/control.jpg" "$icc" "$work/icc-control.jpg" "$work/icc-12MB.jpg" <<'PY'
import struct, sys
jpeg, profile = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
def run(icc, count):
    part = -(-len(icc) // count)
    return b"".join(b"\xff\xe2" + struct.pack(">H", 2 + 14 + len(icc[i * part:(i + 1) * part])) + b"ICC_PROFILE\0" +
                    bytes([i + 1, count]) + icc[i * part:(i + 1) * part] for i in range(count))
huge = struct.pack(">I", 12 << 20) + profile[4:] + bytes((12 << 20) - len(profile))
open(sys.argv[3], "wb").write(jpeg[:2] + run(profile, 1) + jpeg[2:])
open(sys.argv[4], "wb").write(jpeg[:2] + run(huge, 200) + jpeg[2:])
PY
cpu=$(pinned_cpu)
pinned() {
  /usr/bin/time -o "$work/time" -f '%e %M' taskset -c "$cpu" "$@" >"$work/pinned.out" 2>/dev/null || true
  tail -1 "$work/time"
}
echo
echo "ICC run, one core ($cpu)"
printf 'file\tbytes\tinspect s\tpeak MiB\texport s\tpeak MiB\texported\tinspect ratio\texport ratio\tpeak over control MiB\n'
for file in icc-control.jpg icc-12MB.jpg; do
  read -r inspect_seconds inspect_kib < <(pinned "$tool" inspect "$work/$file")
  rm -rf "$work/out" && mkdir "$work/out"
  read -r export_seconds export_kib < <(pinned "$tool" export --folder "$work/out" --workflow convert "$work/$file")
  exported=$(jq -s 'last | .payload.totals.exported' "$work/pinned.out")
  if [ "$file" = icc-control.jpg ]; then
    control=("$inspect_seconds" "$inspect_kib" "$export_seconds" "$export_kib")
    printf '%s\t%s\t%.2f\t%.0f\t%.2f\t%.0f\t%s\n' "$file" "$(stat -c %s "$work/$file")" "$inspect_seconds" \
      "$(echo "$inspect_kib / 1024" | bc -l)" "$export_seconds" "$(echo "$export_kib / 1024" | bc -l)" "$exported"
  else
    printf '%s\t%s\t%.2f\t%.0f\t%.2f\t%.0f\t%s\t%.2f\t%.2f\t%.0f / %.0f\n' "$file" "$(stat -c %s "$work/$file")" \
      "$inspect_seconds" "$(echo "$inspect_kib / 1024" | bc -l)" "$export_seconds" \
      "$(echo "$export_kib / 1024" | bc -l)" "$exported" "$(echo "$inspect_seconds / ${control[0]}" | bc -l)" \
      "$(echo "$export_seconds / ${control[2]}" | bc -l)" "$(echo "($inspect_kib - ${control[1]}) / 1024" | bc -l)" \
      "$(echo "($export_kib - ${control[3]}) / 1024" | bc -l)"
  fi
done
echo "load now $(cut -d' ' -f1-3 /proc/loadavg)"
