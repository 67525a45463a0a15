#!/usr/bin/env bash
# Fuzzes the receive path for a bounded time: builds the fuzz targets with clang and the
# address and undefined-behaviour sanitizers in build-fuzz/, then runs both at once on a
# fresh copy of the seed corpus (tests/fuzz/corpus/), each for the given time:
#   receive_path_fuzzer  the frame receiver and the alarm and heater pass, standing alone
#   station_fuzzer       the whole station without a window, its record log included
#   window_fuzzer        the whole station through its window
# Any crash, broken invariant, leak, hang or sanitizer report fails the run. The fuzzers'
# output goes to build-fuzz/fuzz-run/<target>.log; on a failure its tail is printed and
# the input that caused it is kept in build-fuzz/fuzz-run/<target>/.
#
# Usage: scripts/fuzz.sh [seconds]     (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz.sh: the time is a whole number of seconds, not \"$seconds\"" >&2
    exit 2
fi
targets=(receive_path_fuzzer station_fuzzer window_fuzzer)
build=build-fuzz
run=$build/fuzz-run

scripts/install-deps.sh

log=$(mktemp)
scratch=$(mktemp -d "$([ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/calvenor-fuzz.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$log" "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! { cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCALVENOR_FUZZ=ON \
    -DCALVENOR_BUILD_BENCH=OFF && cmake --build "$build" -j"$(nproc)" \
    --target "${targets[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz.sh: FAIL: the fuzz targets did not build (above)" >&2
    exit 1
fi

# The station's record stores are durable SQLite files: they live in memory when /dev/shm
# is there. Qt's runtime folder goes there too.
export TMPDIR=$scratch XDG_RUNTIME_DIR=$scratch
chmod 700 "$scratch"
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0

rm -rf "$run"
for target in "${targets[@]}"; do
    mkdir -p "$run/$target/corpus"
    cp tests/fuzz/corpus/* "$run/$target/corpus/"
    # -timeout: an input that takes this long is a hang, which fails the run.
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$run/$target/" "$run/$target/corpus" \
        >"$run/$target.log" 2>&1 &
    pids+=($!)
done

# The first report in a fuzzer's log (a broken invariant, a sanitizer's finding), then
# the fuzzer's own summary with the input that caused it.
report_failure() {
    local first
    first=$(grep -n -m1 -E 'invariant broken|ERROR: |runtime error:' "$1" | cut -d: -f1)
    [ -n "$first" ] && sed -n "${first},$((first + 24))p" "$1"
    echo "..."
    tail -n 12 "$1"
}

failed=()
summary=()
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/$target.log")
    # A sanitizer report that did not stop the fuzzer still fails the run.
    if [ "$status" -ne 0 ] || [ -z "$runs" ] ||
        grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$run/$target.log"; then
        failed+=("$target")
        echo "fuzz.sh: $target failed (status $status); from $run/$target.log:" >&2
        report_failure "$run/$target.log" >&2
        for artifact in "$run/$target"/crash-* "$run/$target"/leak-* "$run/$target"/timeout-* \
            "$run/$target"/oom-*; do
            [ -e "$artifact" ] && echo "fuzz.sh: the input is kept in $artifact" >&2
        done
    else
        summary+=("$target $runs inputs")
    fi
done
pids=()

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: FAIL: ${failed[*]} found a crash, leak, hang or sanitizer report (above)" >&2
    exit 1
fi
echo "fuzz.sh: PASS: $(IFS=,; echo "${summary[*]}" | sed 's/,/, /g') in ${seconds} s each;" \
    "no crash, leak, hang or sanitizer report"
