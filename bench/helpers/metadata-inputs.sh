# Sourced by the metadata scripts: makes the metadata benchmark's inputs in $work.
#   camera.jpg  the 17-megapixel camera photograph of mate-backgrounds (EXIF with a
#               Sony maker note and a thumbnail, XMP) with GPS, IPTC and a comment added
#   text.png    a PNG with text and time chunks, an XMP packet and two caBX chunks
#   c2pa.webp   a WebP with EXIF, XMP and a C2PA chunk
#   photo.heic  a HEIC with EXIF and XMP items
make_metadata_inputs() {
  local photo=${1:-/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg}
  cp "$photo" "$work/camera.jpg"
  exiftool -q -overwrite_original -GPSLatitude=48.2082 -GPSLatitudeRef=N -GPSLongitude=16.3738 \
    -GPSLongitudeRef=E -GPSAltitude=171 -Keywords=elephant -Keywords=safari -By-line=Photographer \
    -CopyrightNotice='(c) Photographer' -Caption-Abstract='Two elephants' -City=Nairobi \
    -XMP-dc:Title='Elephants' -XMP-xmp:Rating=4 -XMP-iptcExt:LocationCreatedCity=Nairobi \
    -Comment='Shot from the car' "$work/camera.jpg"

  convert -size 320x240 gradient:navy-gold "$work/plain.png"
  exiftool -q -overwrite_original -XMP-dc:Creator=Someone -XMP-dc:Title='A title' "$work/plain.png"
  python3 - "$work/plain.png" "$work/text.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
extra = (chunk(b'tEXt', b'parameters\0steps: 20, sampler: euler') +
         chunk(b'tEXt', b'Comment\0made for a test') +
         chunk(b'zTXt', b'Author\0\0' + zlib.compress(b'Someone')) +
         chunk(b'iTXt', b'Description\0\0\0\0\0a description') +
         chunk(b'tIME', struct.pack('>HBBBBB', 2024, 1, 2, 3, 4, 5)) +
         chunk(b'caBX', b'jumb' + b'\0' * 60) + chunk(b'caBX', b'jumb' + b'\0' * 20))
idat = data.index(b'IDAT') - 4
open(sys.argv[2], 'wb').write(data[:idat] + extra + data[idat:])
PY

  convert -size 320x240 gradient:green-white "$work/plain.jpg"
  exiftool -q -overwrite_original -Make=Maker -Model=Camera -DateTimeOriginal='2024:01:02 03:04:05' \
    -XMP-dc:Title='A title' -XMP-dc:Creator=Someone "$work/plain.jpg"
  cwebp -quiet -metadata exif,xmp "$work/plain.jpg" -o "$work/plain.webp"
  python3 - "$work/plain.webp" "$work/c2pa.webp" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
body = b'jumb' + b'\0' * 41  # an odd size, padded to an even one
data += b'C2PA' + struct.pack('<I', len(body)) + body + b'\0'
open(sys.argv[2], 'wb').write(data[:4] + struct.pack('<I', len(data) - 8) + data[8:])
PY

  heif-enc -q 60 "$work/plain.jpg" -o "$work/photo.heic" >/dev/null
}
