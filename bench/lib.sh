# Sourced first by every bench script: strict mode, numbers written with a point
# whatever the locale, where the bench and the repository are, and a private
# temporary folder `work` that goes when the script ends (made under $BENCH_TMP
# when set, for runs that need a disk-backed folder rather than /tmp).
set -euo pipefail
export LC_NUMERIC=C
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
work=$(mktemp -d -p "${BENCH_TMP:-${TMPDIR:-/tmp}}")
trap 'rm -rf "$work"' EXIT

# The core a pinned run takes: $CPU, or the first one this process may run on.
pinned_cpu() { echo "${CPU:-$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')}"; }

# Seconds since the epoch, to the nanosecond.
now() { date +%s.%N; }

# A runtime folder of the script's own for the windows it starts, so nothing
# another window on the machine left in $XDG_RUNTIME_DIR (its single-instance
# socket, which would take a launch's files and end the window under test)
# is in reach. Called by every script that starts a window or a sheet.
private_runtime_dir() {
  mkdir -m 0700 "$work/runtime"
  export XDG_RUNTIME_DIR=$work/runtime
}

# The smallest of the numbers on standard input, one a line.
fastest() { sort -g | head -1; }

# The median of the numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# The largest of the numbers given as arguments.
largest() { printf '%s\n' "$@" | sort -g | tail -1; }

# The photograph of the subject benches: $PHOTO, or else mate-backgrounds'
# "TwoWings" (a dandelion seed, whose subject the analysis isolates) enlarged to
# 5366 × 3354, since the 18-megapixel "Elephants" has no subject it can separate.
subject_photo() {
  if [ -n "${PHOTO:-}" ]; then
    echo "$PHOTO"
  else
    convert /usr/share/backgrounds/mate/nature/TwoWings.jpg -resize 5366x3354 -quality 92 "$work/photo.jpg"
    echo "$work/photo.jpg"
  fi
}

# A conversion request, written to stdout, for INPUT to a JPEG by perceptual
# search under the provisional standard policy, resized by RESIZE (JSON; a
# 1080 × 1350 fill when not given):
#   search_request TOOL INPUT DESTINATION_URL [RESIZE]
search_request() {
  local tool=$1 input=$2 destination=$3 policy
  local resize=${4:-'{"exact": {"width": 1080, "height": 1350, "fit": "fill"}}'}
  [ -f "$work/tiny.png" ] || convert -size 64x64 gradient:red-blue "$work/tiny.png"
  policy=$("$tool" assess "$work/tiny.png" "$work/tiny.png" --policy provisional-standard | jq -c '.assessment.policy')
  cat <<JSON
{"source": "file://$input", "destination": "$destination",
 "transform": {"resize": $resize,
  "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
  "background": {"transparent": {}}, "upscaling": "prohibited", "colour": "convertToSRGB",
  "untaggedSource": "interpretAsSystemDefault", "bitDepth": "eightBit",
  "resampling": "lanczos5-encoded", "gainMap": "reject"},
 "encoding": {"format": "jpeg", "compression": {"lossy": {"quality": 0.85}}},
 "orientation": "normalize",
 "limits": {"maxPixelDimension": 65535, "maxDecodedBytes": 536870912, "maxWorkingBytes": 2147483648},
 "createDestinationDirectory": false,
 "optimisation": {"perceptual": {"_0": {"mode": "intelligent", "policy": $policy, "maximumCandidates": 8, "timeBudgetSeconds": 6.0}}}}
JSON
}

# A memory cgroup of $2 MiB (no swap) for the commands run through
# in_memory_cgroup: kind $1 is v2 (the unified hierarchy, where it offers the
# memory controller), v1 (the memory hierarchy, beneath this script's own group
# there, so whatever limits that holds still hold), or, when empty, v2 where it
# can be and else v1. Sets kind and group; remove_memory_cgroup ends what is
# left in the group and removes it. Run as root.
make_memory_cgroup() {
  kind=$1
  local limit_mib=$2 unified v1 own
  unified=$(awk '$9 == "cgroup2" {print $5; exit}' /proc/self/mountinfo)
  v1=$(awk '$9 == "cgroup" && $NF ~ /(^|,)memory(,|$)/ {print $5; exit}' /proc/self/mountinfo)
  if [ -z "$kind" ]; then
    if [ -n "$unified" ] && grep -qw memory "$unified/cgroup.controllers" 2>/dev/null; then kind=v2; else kind=v1; fi
  fi
  case $kind in
    v2)
      group="$unified/veltrane-bench-$$"
      grep -qw memory "$unified/cgroup.subtree_control" || echo +memory >"$unified/cgroup.subtree_control"
      mkdir "$group"
      echo $((limit_mib << 20)) >"$group/memory.max"
      echo 0 >"$group/memory.swap.max" 2>/dev/null || true
      ;;
    v1)
      [ -n "$v1" ] || { echo "no v1 memory hierarchy is mounted" >&2; return 1; }
      own=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ {print $3; exit}' /proc/self/cgroup)
      group="$v1${own%/}/veltrane-bench-$$"
      mkdir "$group"
      echo $((limit_mib << 20)) >"$group/memory.limit_in_bytes"
      ;;
    *) echo "the cgroup's kind is v1 or v2, not $kind" >&2; return 2 ;;
  esac
}
in_memory_cgroup() { bash -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$group" "$@"; }
# How many processes the kernel's out-of-memory killer ended in the group.
memory_cgroup_oom_kills() {
  if [ "$kind" = v1 ]; then awk '$1 == "oom_kill" {print $2}' "$group/memory.oom_control"
  else awk '$1 == "oom_kill" {print $2}' "$group/memory.events"; fi
}
remove_memory_cgroup() {
  if [ -n "${group:-}" ] && [ -d "$group" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$group/cgroup.procs"
    for ((i = 0; i < 50; i++)); do rmdir "$group" 2>/dev/null && break; sleep 0.1; done
  fi
}
