#!/usr/bin/env bash
# Installs the Debian 12 packages the station needs to build, test and run.
# Does nothing when they are all present; otherwise runs apt-get as root or through sudo.
# Every package the build links or the tests call is named here, also when another
# package usually pulls it in: zlib1g-dev, for one, is on the workbook library's link
# line, but libxlsxwriter-dev does not depend on it.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
    libsqlite3-dev sqlite3 python3
    libxlsxwriter-dev zlib1g-dev python3-openpyxl tzdata
    libmodbus-dev mbpoll
    libmosquitto-dev libssl-dev mosquitto mosquitto-clients openssl
    libbenchmark-dev
    clang-14 libclang-rt-14-dev clang-format
    fonts-liberation2 fonts-comic-neue fontconfig
    xvfb xauth xdotool x11-apps imagemagick
    dbus-daemon dbus-session-bus-common
    dpkg-dev lintian desktop-file-utils man-db
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
