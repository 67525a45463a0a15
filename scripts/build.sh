#!/usr/bin/env bash
# Builds the station, its tools and its tests in build/, installing the Debian packages
# first when some are missing. Names of targets, if given, limit the build to them (for
# example: scripts/build.sh calvenor calvenor_board). Run again, it only builds what
# changed, and says nothing when nothing did. The compiler's warnings are shown; in
# continuous integration (CI=true) each of them fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

log=$(mktemp)
trap 'rm -f "$log"' EXIT

werror=OFF
[ "${CI:-}" = true ] && werror=ON
if ! cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVENOR_WERROR=$werror >"$log" 2>&1; then
    cat "$log" >&2
    echo "build.sh: configuring build/ failed (above)" >&2
    exit 1
fi

targets=()
for target in "$@"; do
    targets+=(--target "$target")
done

# What is compiled or linked, and what the compiler warns about; the full output if it fails.
set +e
cmake --build build -j"$(nproc)" "${targets[@]}" 2>&1 | tee "$log" |
    grep --line-buffered -v -E '^\[ *[0-9]+%\] (Built target|Automatic MOC|Automatic RCC|Generating)|^gmake|^Consolidate compiler generated dependencies'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "build.sh: the build failed (above)" >&2
    exit "$status"
fi
