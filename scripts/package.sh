#!/usr/bin/env bash
# Makes the Debian package of the station, build/package/calvenor_<version>_amd64.deb, with
# CPack from the build in build/ (built first where something is missing or changed), and
# prints its path. With --check it then checks the package (tests/e2e/package_test.py): its
# contents and control fields, the menu entry and the manual pages, lintian, and the
# installed programs run as an ordinary user against the installed simulated board.
#
# Usage: scripts/package.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
case "${1:-}" in
"") ;;
--check) check=true ;;
-h | --help)
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
*)
    echo "package.sh: unknown option \"$1\"; --help lists the options" >&2
    exit 2
    ;;
esac

scripts/build.sh

log=$(mktemp)
trap 'rm -f "$log"' EXIT
rm -f build/package/calvenor_*.deb
if ! (cd build && cpack -G DEB) >"$log" 2>&1; then
    cat "$log" >&2
    echo "package.sh: making the package failed (above)" >&2
    exit 1
fi
made=(build/package/calvenor_*_amd64.deb)
package=$(realpath "${made[0]}")

if $check; then
    (cd tests/e2e && CALVENOR_PACKAGE="$package" PYTHONDONTWRITEBYTECODE=1 \
        python3 -m unittest package_test)
fi
echo "$package"
