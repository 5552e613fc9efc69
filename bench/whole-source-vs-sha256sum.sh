#!/usr/bin/env bash
# The whole-source stage bodies on a 50 MB PNG: `veltrane-bench whole-source`
# runs the read-and-hash every such body begins with, the encoded route's
# metadata plan (read, hash, inspect, plan) and the metadata-only checks with
# their plan, each alternating with `sha256sum`
# of the same file in the same run. Targets: at most 1.15 × sha256sum, and peak
# resident memory added to the idle process within the file size plus 4 MiB
# (the command prints both medians, the ratio and the memory).
#   bench/whole-source-vs-sha256sum.sh BUILD_DIR [FOLDER]
BENCH_TMP=${2:-/var/tmp}
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
# Noise at the lowest compression: about 50 MB of PNG that no filter shrinks.
convert -size 4096x4096 xc: +noise Random -depth 8 -strip -define png:compression-level=1 "$work/source.png"
digest=$(sha256sum "$work/source.png" | cut -c1-64)
for body in read inspect-metadata validate-metadata-only; do
  "$tool" whole-source "$body" "$work/source.png" "$digest" "${RUNS:-11}"
done
