#!/usr/bin/env bash
# Metadata whose size is padding, beside the same picture without it: a PNG
# whose iCCP chunk (about 200 KB) inflates to 200 MB, its profile declaring all
# of it (with and without an XMP packet and EXIF beside it), against the PNG
# with the sRGB profile; a JPEG whose extended XMP is 20 MB of whitespace
# padding, and the same packet in a PNG's iTXt chunk and a WebP's XMP chunk,
# against each with a small packet; and 2 MiB of whitespace before a packet's
# header, which is set aside as the padding after it is. Each inspected
# (`veltrane-bench inspect`), planned (`veltrane-bench metadata --policy
# privacy`: the inspection and the output plan) and exported by Convert
# (`veltrane-bench export --workflow convert`), pinned to one core (CPU, or the
# first allowed), control and shape taken in turn for RUNS (3) rounds: the
# median wall time with its ratio to the control's, and the largest peak
# resident memory with its excess over the control's. Target: within 3× the
# control's time and +64 MiB of its peak; every packet read.
#   bench/profile-and-padding-vs-honest.sh [BUILD_DIR]
source "$(dirname "$0")/lib.sh"
tool=$(realpath "${1:-$root/build}/bench/veltrane-bench")
runs=${RUNS:-3}
cpu=$(pinned_cpu)
icc=${ICC_PROFILE_FILE:-/usr/share/color/icc/ghostscript/srgb.icc}

convert /usr/share/backgrounds/mate/nature/Garden.jpg -resize '1600x900^' -gravity center -extent 1600x900 \
  "$work/picture.png"
convert "$work/picture.png" -quality 90 "$work/picture.jpg"
convert "$work/picture.png" -quality 90 "$work/picture.webp"
python3 - "$work" "$icc" <<'PY'
import struct, sys, zlib
work, icc = sys.argv[1], open(sys.argv[2], "rb").read()
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def stream(profile, size):
    # The profile's header declaring `size` bytes, then zeros up to them.
    out, z = [], zlib.compressobj(9)
    out.append(z.compress(struct.pack(">I", size) + profile[4:128]))
    zeros, left = bytes(1 << 20), size - 128
    while left > 0:
        out.append(z.compress(zeros[:min(left, len(zeros))]))
        left -= min(left, len(zeros))
    return b"".join(out) + z.flush()
head = ('<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
        '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">')
body = ('<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="image/png"/>'
        '</rdf:RDF></x:xmpmeta>')
def packet(before="", padding=""):
    return (before + head + body + padding + '<?xpacket end="w"?>').encode()
packets = {"small": packet(), "padding": packet(padding=" " * (20 << 20)), "leading": packet(before=" " * (2 << 20))}
png = open(work + "/picture.png", "rb").read()
ihdr_end = 33
def itxt(xmp):
    return chunk(b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0" + xmp)
exif = b"MM\0*\0\0\0\x08\0\x01\x01\x0f\0\x02\0\0\0\x05\0\0\0\x1a\0\0\0\0Seed\0"
srgb = chunk(b"iCCP", b"sRGB\0\0" + zlib.compress(icc, 9))
bomb = chunk(b"iCCP", b"Bomb\0\0" + stream(icc, 200_000_000))
def with_chunks(*chunks):
    return png[:ihdr_end] + b"".join(chunks) + png[ihdr_end:]
open(work + "/icc-control.png", "wb").write(with_chunks(srgb))
open(work + "/icc-control-metadata.png", "wb").write(with_chunks(srgb, chunk(b"eXIf", exif), itxt(packets["small"])))
open(work + "/icc-200MB.png", "wb").write(with_chunks(bomb))
open(work + "/icc-200MB-metadata.png", "wb").write(with_chunks(bomb, chunk(b"eXIf", exif), itxt(packets["small"])))
jpeg = open(work + "/picture.jpg", "rb").read()
def segment(data):
    return b"\xff\xe1" + struct.pack(">H", len(data) + 2) + data
for name, xmp in packets.items():
    open("%s/%s.xmp" % (work, name), "wb").write(xmp)
    open("%s/xmp-%s.png" % (work, name), "wb").write(with_chunks(itxt(xmp)))
    if len(xmp) < 65000:
        segments = segment(b"http://ns.adobe.com/xap/1.0/\0" + xmp)
    else:
        digest = b"0123456789ABCDEF0123456789ABCDEF"
        segments = segment(b"http://ns.adobe.com/xap/1.0/\0" + (
            head + '<rdf:Description rdf:about="" xmlns:xmpNote="http://ns.adobe.com/xmp/note/" '
            'xmpNote:HasExtendedXMP="' + digest.decode() + '"/></rdf:RDF></x:xmpmeta><?xpacket end="w"?>').encode())
        for offset in range(0, len(xmp), 65000):
            segments += segment(b"http://ns.adobe.com/xmp/extension/\0" + digest +
                                struct.pack(">II", len(xmp), offset) + xmp[offset:offset + 65000])
    open("%s/xmp-%s.jpg" % (work, name), "wb").write(jpeg[:2] + segments + jpeg[2:])
PY
for name in small padding leading; do
  webpmux -set xmp "$work/$name.xmp" "$work/picture.webp" -o "$work/xmp-$name.webp" >/dev/null
done

# Seconds and peak KiB of one pinned run of the tool's COMMAND on FILE.
pinned_run() {
  local command=$1 file=$2
  rm -rf "$work/out" && mkdir "$work/out"
  case $command in
  inspect) set -- inspect "$file" ;;
  plan) set -- metadata "$file" --policy privacy ;;
  export) set -- export --folder "$work/out" --workflow convert "$file" ;;
  esac
  # Timed to the nanosecond: /usr/bin/time's hundredths would round the
  # controls' 0.05-0.07 s by up to a tenth. Its peak memory is kept.
  local start end
  start=$(now)
  taskset -c "$cpu" /usr/bin/time -o "$work/time" -f '%M' "$tool" "$@" >"$work/run.out" 2>/dev/null || true
  end=$(now)
  echo "$(echo "$end - $start" | bc -l) $(tail -1 "$work/time")"
}

# A over B, B taken as at least a millisecond.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b < 0.001) b = 0.001; printf "%.2f", a / b }'; }

echo "$(nproc) processors; pinned to processor $cpu; load $(cut -d' ' -f1-3 /proc/loadavg); $runs rounds"
printf 'shape\tcontrol\tcommand\ts\tcontrol s\tratio\tpeak MiB\tcontrol MiB\tover MiB\tpacket\n'
compare() {
  local shape=$1 control=$2 command seconds=() control_seconds=() peak=0 control_peak=0 s k
  for command in inspect plan export; do
    seconds=() control_seconds=() peak=0 control_peak=0
    for _ in $(seq "$runs"); do
      read -r s k < <(pinned_run "$command" "$work/$control")
      control_seconds+=("$s") && control_peak=$(largest "$control_peak" "$k")
      read -r s k < <(pinned_run "$command" "$work/$shape")
      seconds+=("$s") && peak=$(largest "$peak" "$k")
    done
    local verdict=read
    "$tool" metadata "$work/$shape" 2>/dev/null | grep -q 'could not be read\|too large to read' && verdict="left out"
    local median_seconds median_control
    median_seconds=$(median "${seconds[@]}")
    median_control=$(median "${control_seconds[@]}")
    printf '%s\t%s\t%s\t%.3f\t%.3f\t%s\t%.0f\t%.0f\t%+.0f\t%s\n' "$shape" "$control" "$command" "$median_seconds" \
      "$median_control" "$(ratio "$median_seconds" "$median_control")" "$(echo "$peak / 1024" | bc -l)" \
      "$(echo "$control_peak / 1024" | bc -l)" "$(echo "($peak - $control_peak) / 1024" | bc -l)" "$verdict"
  done
}
compare icc-200MB.png icc-control.png
compare icc-200MB-metadata.png icc-control-metadata.png
for format in jpg png webp; do
  compare "xmp-padding.$format" "xmp-small.$format"
  compare "xmp-leading.$format" "xmp-small.$format"
done
echo "load now $(cut -d' ' -f1-3 /proc/loadavg)"
