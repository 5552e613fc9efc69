#!/usr/bin/env bash
# SHA-256 of a 1 GiB file: `veltrane-bench digest` (FileDigest, 1 MiB reads)
# against `sha256sum` on the same file, in one hyperfine run. The target is at
# most 1.1 × sha256sum.
#   bench/digest-vs-sha256sum.sh BUILD_DIR [FOLDER]
BENCH_TMP=${2:-${TMPDIR:-/tmp}}
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
head -c 1G /dev/urandom > "$work/one-gibibyte"
[ "$("$tool" digest "$work/one-gibibyte" | cut -c1-64)" = "$(sha256sum "$work/one-gibibyte" | cut -c1-64)" ]
hyperfine --warmup 1 --runs ${RUNS:-10} \
  -n ours "$tool digest $work/one-gibibyte" \
  -n sha256sum "sha256sum $work/one-gibibyte"
