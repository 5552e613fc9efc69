# Sourced by the export comparisons: 24 real photographs for both sides, Debian's
# mate-backgrounds nature photographs and a centre crop of each, so there are 24
# different pictures. make_photographs DIR fills DIR and sets the array `inputs`.
make_photographs() {
  local folder=$1 photo name
  mkdir -p "$folder"
  for photo in /usr/share/backgrounds/mate/nature/*.jpg; do
    name=$(basename "$photo" .jpg)
    cp "$photo" "$folder/$name.jpg"
    convert "$photo" -gravity center -crop 70%x70%+0+0 +repage -quality 92 "$folder/$name-detail.jpg"
  done
  mapfile -t inputs < <(find "$folder" -name '*.jpg' | sort | head -n 24)
  [ "${#inputs[@]}" -eq 24 ] || { echo "need 24 photographs, found ${#inputs[@]}" >&2; exit 1; }
}
