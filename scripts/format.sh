#!/usr/bin/env bash
# Formats the project's C and C++ sources with clang-format and the project's .clang-format.
#   scripts/format.sh          formats every tracked source in place
#   scripts/format.sh --check  changes nothing; lists the files that differ and fails if any
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
case "${1:-}" in
"") ;;
--check) check=true ;;
-h | --help)
    sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
*)
    echo "format.sh: unknown option $1 (--help lists them)" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh
# Every source of the project's own: build folders and demo output are not.
mapfile -t sources < <(find . \( -name 'build*' -o -name out -o -name .git \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | sort)
if ! $check; then
    clang-format -i "${sources[@]}"
    exit 0
fi
differ=()
for source in "${sources[@]}"; do
    clang-format --dry-run --Werror "$source" >/dev/null 2>&1 || differ+=("$source")
done
if [ ${#differ[@]} -gt 0 ]; then
    printf '%s\n' "${differ[@]}" >&2
    echo "format.sh: ${#differ[@]} file(s) differ from clang-format's layout (scripts/format.sh formats them)" >&2
    exit 1
fi
