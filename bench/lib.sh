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
