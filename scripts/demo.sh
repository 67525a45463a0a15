#!/usr/bin/env bash
# Shows the station working against calvenor-board, a simulated controller board.
#
# With a display, the station's window opens with port 1 mapped to the board: press
# START, and the thermostat holds each channel near its set point (25 °C by default)
# while the lamps, heater indicators and records grid update. Close the window to end;
# the board then prints the heater commands it received.
#
# Without a display, the station runs on a virtual one (Xvfb) for about 20 seconds, START
# is pressed for you, and a screenshot, the board's counts and a summary of the log are
# left in out/demo-<time>/.
#
# Usage: scripts/demo.sh [--headless] [--seconds N]
#   --headless   use a virtual display even when there is a real one
#   --seconds N  how long the headless run lasts after START (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

headless=false
seconds=20
while [ $# -gt 0 ]; do
    case "$1" in
    --headless) headless=true ;;
    --seconds)
        [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || { echo "demo.sh: --seconds takes a number" >&2; exit 2; }
        seconds=$2
        shift
        ;;
    -h | --help)
        sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "demo.sh: unknown option $1 (--help lists them)" >&2
        exit 2
        ;;
    esac
    shift
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    headless=true
fi

scripts/build.sh calvenor calvenor_board

station=build/app/calvenor
board=build/tools/calvenor-board
store=build/app/brel.mdb
out=out/demo-$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"

board_pid=
station_pid=
xvfb_pid=
# Ends only what this script started, and tells the board to print its counts.
cleanup() {
    for pid in "$station_pid" "$board_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
    local deadline=$((SECONDS + $2))
    until eval "$1"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

records() {
    if [ -f "$store" ]; then
        sqlite3 -readonly "$store" 'SELECT COUNT(*) FROM log' 2>/dev/null || echo 0
    else
        echo 0
    fi
}

stop_board() {
    if [ -n "$board_pid" ]; then
        kill -TERM "$board_pid" 2>/dev/null || true
        wait "$board_pid" 2>/dev/null || true
        board_pid=
    fi
}

records_before=$(records)

"$board" --log "$out/frames.log" >"$out/board.txt" 2>"$out/board.log" &
board_pid=$!
if ! wait_for '[ -s "$out/board.txt" ]' 10; then
    echo "demo.sh: the simulated board did not start:" >&2
    cat "$out/board.log" >&2
    exit 1
fi
device=$(head -n 1 "$out/board.txt")
export CALVENOR_COM1=$device

if ! $headless; then
    echo "The station is opening; port 1 is the simulated board on $device."
    echo "Press START. Close the window to end the demo."
    "$station" >"$out/station.log" 2>&1 || echo "demo.sh: the station ended with status $?; see $out/station.log" >&2
    stop_board
    echo "The board's counts (heater on: a, c, ... o for channels 1 to 8; off: b, d, ... p):"
    tail -n +2 "$out/board.txt"
    total=$(records)
    echo "Log: $total records in $store, $((total - records_before)) of them from this run"
    echo "Frames sent: $out/frames.log; station output: $out/station.log"
    exit 0
fi

# A virtual display of its own: Xvfb picks a free number and writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$out/display" 2>"$out/xvfb.log" &
xvfb_pid=$!
if ! wait_for '[ -s "$out/display" ]' 20; then
    echo "demo.sh: the virtual display did not start:" >&2
    cat "$out/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$out/display")"
rm -f "$out/display"
# The station draws on the virtual display even if the environment names another Qt
# platform, as the tests do with offscreen.
export QT_QPA_PLATFORM=xcb

"$station" >"$out/station.log" 2>&1 &
station_pid=$!
window=
find_window() {
    window=$(xdotool search --onlyvisible --name '^Calvenor$' 2>/dev/null | head -n 1)
    [ -n "$window" ] || ! kill -0 "$station_pid" 2>/dev/null
}
if ! wait_for find_window 30 || [ -z "$window" ]; then
    if kill -0 "$station_pid" 2>/dev/null; then
        echo "demo.sh: the station's window \"Calvenor\" did not appear within 30 s" >&2
    else
        wait "$station_pid" && status=0 || status=$?
        station_pid=
        echo "demo.sh: the station ended with status $status before its window appeared" >&2
    fi
    echo "demo.sh: the station's output is in $out/station.log" >&2
    exit 1
fi

# Without a window manager the window has no frame, so window coordinates are client
# coordinates. The Control panel is at (320, 432); START at (32, 64), 97 x 25, inside it;
# EXIT at (32, 136).
click() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
}
sleep 1
click 400 508
echo "Pressed START; the station runs for $seconds seconds against the board on $device."
sleep "$seconds"
import -window "$window" "$out/screenshot.png" 2>>"$out/xvfb.log" ||
    import -window root "$out/screenshot.png" 2>>"$out/xvfb.log" ||
    echo "demo.sh: no screenshot could be taken" >&2

click 400 580
if ! wait_for '! kill -0 "$station_pid" 2>/dev/null' 10; then
    echo "demo.sh: EXIT did not end the station; stopping it" >&2
    kill -TERM "$station_pid" 2>/dev/null || true
fi
wait "$station_pid" 2>/dev/null || true
station_pid=
stop_board

{
    echo "Calvenor demo of $(date '+%Y-%m-%d %H:%M:%S'), headless, $seconds s after START"
    echo "Board: $device, $(sed -n 2p "$out/board.txt")"
    echo "Heater commands $(sed -n 3p "$out/board.txt")"
    total=$(records)
    echo "Log: $total records in $store, $((total - records_before)) of them from this run"
    if [ "$total" -gt 0 ]; then
        columns='"Sr No", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, Temp8'
        echo "Records read: Sr No | TimeAndDate | Temp1 | ... | Temp8"
        echo "First record: $(sqlite3 -readonly -separator ' | ' "$store" \
            "SELECT $columns FROM log ORDER BY rowid LIMIT 1")"
        echo "Last record:  $(sqlite3 -readonly -separator ' | ' "$store" \
            "SELECT $columns FROM log ORDER BY rowid DESC LIMIT 1")"
    fi
    [ -f "$out/screenshot.png" ] && echo "Screenshot: $out/screenshot.png"
    echo "Frames sent: $out/frames.log; station output: $out/station.log"
} | tee "$out/summary.txt"
echo "Everything is in $out/"
