#!/usr/bin/env bash
# Runs the test suite: installs what is missing, builds, and runs the tests.
#   scripts/test.sh          everything: the sources' layout (scripts/format.sh --check),
#                            every CTest test, the package, then a bounded fuzzing run
#   scripts/test.sh --quick  the CTest tests but the end-to-end, long and fuzzing ones
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
"") ;;
--quick) quick=true ;;
-h | --help)
    sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
*)
    echo "test.sh: unknown option $1 (--help lists them)" >&2
    exit 2
    ;;
esac

$quick || scripts/format.sh --check
scripts/build.sh
if $quick; then
    ctest --test-dir build --output-on-failure -j"$(nproc)" -LE 'e2e|long|fuzz'
    exit 0
fi
ctest --test-dir build --output-on-failure -j"$(nproc)"
scripts/package.sh --check
scripts/fuzz.sh 60
