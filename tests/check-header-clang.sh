#!/usr/bin/env bash
# The header tests (header_test.c, header_unused.c) built with clang in every
# C and C++ standard, every warning an error, and run. Clang, unlike GCC,
# warns about an unused static function defined in a header.
# Usage: check-header-clang.sh SOURCE_DIR LIBRARY VERSION
set -euo pipefail
source=$1
library=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-Wall -Wextra -Werror -pedantic-errors -I"$source/include" -I"$source/tests"
       -DTRN46_EXPECTED_VERSION="\"$version\"" "$library" -Wl,-rpath,"$(dirname "$library")")
failures=0
for standard in c89 c99 c11 c17 c++11 c++14 c++17 c++20; do
    case $standard in
        c++*) compiler=(clang++ -std=$standard "$source/tests/header_test.cpp" "$source/tests/header_unused.cpp") ;;
        *) compiler=(clang -std=$standard "$source/tests/header_test.c" "$source/tests/header_unused.c") ;;
    esac
    if "${compiler[@]}" "${flags[@]}" -o "$work/header_$standard" && "$work/header_$standard" >/dev/null; then
        echo "ok: clang $standard"
    else
        echo "FAILED: clang $standard"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ]
