#!/usr/bin/env bash
# Staging and publishing 256 MiB: `veltrane-bench publish` (exclusive staging
# file, write, fsync, read back, digest before and after the no-replace rename)
# against `cp` + `sync FILE` + two `sha256sum` passes, into the same folder on the
# same volume, in one hyperfine run. Targets: at most 1.3 × the shell side, and
# peak resident memory added by publishing within twice the bytes plus 2 MiB
# (the command prints it).
#   bench/publish-vs-cp.sh BUILD_DIR [FOLDER]
BENCH_TMP=${2:-/var/tmp}
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
mkdir "$work/in" "$work/out"
head -c 256M /dev/urandom > "$work/in/output.bin"
# The digest the pipeline takes of the encoded bytes before staging is given, not timed.
digest=$(sha256sum "$work/in/output.bin" | cut -c1-64)
"$tool" publish "$work/in/output.bin" "$work/out" "$digest"
hyperfine --warmup 1 --runs ${RUNS:-10} --prepare "rm -f $work/out/output.bin" \
  -n ours "$tool publish $work/in/output.bin $work/out $digest" \
  -n cp+sync+sha256sum "cp $work/in/output.bin $work/out/output.bin && sync $work/out/output.bin && sha256sum $work/out/output.bin && sha256sum $work/out/output.bin"
