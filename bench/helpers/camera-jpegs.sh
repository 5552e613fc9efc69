# Sourced by the metadata-only comparisons: camera-like JPEGs made from Debian's
# mate-backgrounds nature photographs, enlarged to a camera's size with sensor
# grain (so their entropy-coded data is as dense as a camera's), saved at
# quality 92 and tagged as a camera tags them (make, model, serial number,
# location, date, orientation, an EXIF thumbnail).
#   make_camera_jpegs DIR COUNT [GEOMETRY]
# fills DIR with COUNT of them (GEOMETRY defaults to 6000x4000, 24 MP) and sets
# the array `inputs`.
make_camera_jpegs() {
  local folder=$1 count=$2 geometry=${3:-6000x4000} photo name i=0
  mkdir -p "$folder"
  convert /usr/share/backgrounds/mate/nature/Aqua.jpg -resize 160x120 "$folder/thumbnail.jpg"
  inputs=()
  while [ "${#inputs[@]}" -lt "$count" ]; do
    for photo in /usr/share/backgrounds/mate/nature/*.jpg; do
      [ "${#inputs[@]}" -lt "$count" ] || break
      i=$((i + 1))
      name=$folder/camera-$(printf %02d "$i").jpg
      # Every other round a centre crop, so no two pictures are alike.
      if [ $(((i - 1) / 12 % 2)) -eq 1 ]; then
        convert "$photo" -gravity center -crop 70%x70%+0+0 +repage -resize "$geometry!" \
          -attenuate 0.5 +noise Gaussian -sampling-factor 2x1 -quality 92 "$name"
      else
        convert "$photo" -resize "$geometry!" -attenuate 0.5 +noise Gaussian \
          -sampling-factor 2x1 -quality 92 "$name"
      fi
      exiftool -q -overwrite_original -n -Make=Maker -Model="Camera $i" -SerialNumber="SN$i$i$i" \
        -Orientation=1 -DateTimeOriginal='2024:05:01 10:00:00' -GPSLatitude=48.2 -GPSLatitudeRef=N \
        -GPSLongitude=16.3 -GPSLongitudeRef=E -Artist=Someone "-ThumbnailImage<=$folder/thumbnail.jpg" "$name"
      inputs+=("$name")
    done
  done
  rm -f "$folder/thumbnail.jpg"
}
