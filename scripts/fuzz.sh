#!/usr/bin/env bash
# Fuzzes every parser of outside input for a bounded time: builds the fuzz targets with
# clang and the address and undefined-behaviour sanitizers in build-fuzz/, then runs them
# all at once, each on a fresh copy of its own seed corpus (tests/fuzz/corpus/<target>/)
# for the given time:
#   receive_path_fuzzer    the frame receiver and the alarm and heater pass, standing alone
#   station_fuzzer         the whole station without a window, its record log included
#   window_fuzzer          the whole station through its window
#   modbus_request_fuzzer  a Modbus TCP connection's bytes through the server's framing and
#                          answers, against the station model
#   settings_fuzzer        a settings file through its reader and every section's reader
#   csv_import_fuzzer      a CSV file through calvenor-log's import, then its check
# Any crash, broken invariant, leak, hang or sanitizer report fails the run. The fuzzers'
# output goes to build-fuzz/fuzz-run/<target>.log; on a failure its tail is printed and
# the input that caused it is kept in build-fuzz/fuzz-run/<target>/. The PASS line gives
# each target's inputs and inputs a second.
#
# A long run, not for CI, takes one target until it has run the given number of inputs, in
# libFuzzer's fork mode on the given number of worker processes (default 6). It goes on
# from the corpus of the long runs before it (build-fuzz/fuzz-long/<target>/corpus, the
# seeds added), keeps what it finds there, does not stop at a finding but keeps each one
# in build-fuzz/fuzz-long/<target>/, and ends with its figures: inputs, time, inputs a
# second, corpus and findings, with the date and the exact command.
#
# Usage: scripts/fuzz.sh [seconds]                           (default 60)
#        scripts/fuzz.sh --long <target> <inputs> [workers]
set -euo pipefail
cd "$(dirname "$0")/.."

# Every target, with its corpus in tests/fuzz/corpus/<target>/.
targets=(receive_path_fuzzer station_fuzzer window_fuzzer modbus_request_fuzzer settings_fuzzer
    csv_import_fuzzer)
# The longest input of each, where it is not 4096 bytes: a settings file's line may be
# longer than the reader takes.
declare -A longest=([settings_fuzzer]=16384)
# The whole-station targets leave Qt's and SQLite's caches larger after an input than
# before it, so libFuzzer's leak check after such an input scans the whole heap, which
# took three quarters of their time. The CSV import's target leaves a record store's
# handle and its file's lock entry behind after an input, one per file, until the next
# input opens it, so a third of its time went to running inputs again for the check. Their
# leaks are looked for when each run, and each long run's job, ends.
declare -A options=([station_fuzzer]=-detect_leaks=0 [window_fuzzer]=-detect_leaks=0
    [csv_import_fuzzer]=-detect_leaks=0)

long=
if [ "${1:-}" = --long ]; then
    long=${2:-}
    inputs=${3:-}
    workers=${4:-6}
    if ! [[ " ${targets[*]} " == *" $long "* ]]; then
        echo "fuzz.sh: the targets are ${targets[*]}, not \"$long\"" >&2
        exit 2
    fi
    if ! [[ "$inputs" =~ ^[1-9][0-9]*$ && "$workers" =~ ^[1-9][0-9]*$ ]]; then
        echo "fuzz.sh: usage: scripts/fuzz.sh --long <target> <inputs> [workers]" >&2
        exit 2
    fi
    targets=("$long")
else
    seconds=${1:-60}
    if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
        echo "fuzz.sh: the time is a whole number of seconds, not \"$seconds\"" >&2
        exit 2
    fi
fi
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

# A long run of one target, its figures at the end.
run_long() {
    local target=$1 dir=$build/fuzz-long/$1 status=0
    mkdir -p "$dir/corpus"
    cp -n tests/fuzz/corpus/"$target"/* "$dir/corpus/"
    local command=("$build/tests/fuzz/$target" -fork="$workers" -runs="$inputs"
        -max_len="${longest[$target]:-4096}" -timeout=30 -ignore_crashes=1 -ignore_timeouts=1
        -ignore_ooms=1 ${options[$target]:-} -artifact_prefix="$dir/" "$dir/corpus")
    local began
    began=$(date +%s)
    echo "fuzz.sh: $(date -u '+%Y-%m-%d %H:%M UTC'): ${command[*]}"
    "${command[@]}" >"$dir/run.log" 2>&1 || status=$?
    local seconds=$(($(date +%s) - began))
    # The fork mode's last progress line: "#<inputs>: cov: .. ft: .. corp: .. exec/s ..
    # oom/timeout/crash: a/b/c time: ..".
    local last
    last=$(grep -E '^#[0-9]+: cov:' "$dir/run.log" | tail -n 1)
    local runs=${last%%:*}
    runs=${runs#\#}
    local findings
    findings=$(sed -n 's|.*oom/timeout/crash: \([0-9/]*\).*|\1|p' <<<"$last")
    local artifacts=() artifact
    for artifact in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
        [ -e "$artifact" ] && artifacts+=("$artifact")
    done
    local figures="$target: ${runs:-no} inputs in ${seconds} s on $workers workers"
    figures+=" ($((${runs:-0} / (seconds > 0 ? seconds : 1))) a second)"
    figures+="; $(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/coverage \1 edges, \2 features, corpus \3 inputs/p' <<<"$last")"
    figures+="; oom/timeout/crash $findings"
    if [ "$status" -ne 0 ] || [ -z "$runs" ] || [ "$findings" != 0/0/0 ] ||
        [ ${#artifacts[@]} -gt 0 ] || grep -qE 'runtime error:' "$dir/run.log"; then
        echo "fuzz.sh: FAIL: $figures (status $status); the log is $dir/run.log" >&2
        for artifact in "${artifacts[@]}"; do
            echo "fuzz.sh: an input is kept in $artifact" >&2
        done
        return 1
    fi
    echo "fuzz.sh: PASS: $figures; no crash, leak, hang or sanitizer report"
}

if [ -n "$long" ]; then
    run_long "$long"
    exit
fi

rm -rf "$run"
for target in "${targets[@]}"; do
    mkdir -p "$run/$target/corpus"
    cp tests/fuzz/corpus/"$target"/* "$run/$target/corpus/"
    # -timeout: an input that takes this long is a hang, which fails the run.
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len="${longest[$target]:-4096}" \
        -timeout=30 -print_final_stats=1 ${options[$target]:-} -artifact_prefix="$run/$target/" "$run/$target/corpus" \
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
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/$target.log")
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
        summary+=("$target $runs inputs ($rate a second)")
    fi
done
pids=()

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: FAIL: ${failed[*]} found a crash, leak, hang or sanitizer report (above)" >&2
    exit 1
fi
echo "fuzz.sh: PASS: $(IFS=,; echo "${summary[*]}" | sed 's/,/, /g') in ${seconds} s each;" \
    "no crash, leak, hang or sanitizer report"
