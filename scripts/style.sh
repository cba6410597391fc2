#!/usr/bin/env bash
# The tree's style: clang-format-14 over the C++ files (.clang-format), pyflakes over the
# Python, shellcheck over the shell scripts, all from Debian's packages.
#   scripts/style.sh format   lay the C++ files out as clang-format-14 does
#   scripts/style.sh check    change nothing; fail on a file laid out otherwise or on any
#                             finding (the CTest test style_check, in the core tier)
# A checker that is not installed ends the check with 77, which CTest counts as skipped:
# another clang-format lays the same file out differently, so no other version stands in.
set -euo pipefail

mode=${1:-check}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

mapfile -d '' cxx < <(find station display shell tools tests -type f \
    \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
mapfile -d '' python < <(find scripts tools tests -type f -name '*.py' -print0 | sort -z)
mapfile -d '' shell < <(find scripts tools tests -type f -name '*.sh' -print0 | sort -z)

needs() {
    command -v "$1" >/dev/null && return 0
    echo "style: $1 is missing: sudo apt-get install $2 (scripts/setup.sh check installs it)" >&2
    exit 77
}

case "$mode" in
format)
    needs clang-format-14 clang-format-14
    clang-format-14 -i "${cxx[@]}"
    ;;
check)
    needs clang-format-14 clang-format-14
    needs shellcheck shellcheck
    needs pyflakes3 pyflakes3
    status=0
    clang-format-14 --dry-run -Werror "${cxx[@]}" ||
        { status=1; echo "style: laid out otherwise: cmake --build build --target format" >&2; }
    pyflakes3 "${python[@]}" || status=1
    shellcheck --severity=warning "${shell[@]}" || status=1
    [ "$status" -eq 0 ] &&
        echo "style: ${#cxx[@]} C++ files laid out, ${#python[@]} Python and ${#shell[@]} shell files clean"
    exit "$status"
    ;;
*)
    echo "usage: $0 format|check" >&2
    exit 2
    ;;
esac
