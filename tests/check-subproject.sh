#!/usr/bin/env bash
# TRN46 built inside a host's own CMake project (add_subdirectory): the host
# links TRN46CE::TRN46CE and converts a test certificate; the tests, examples
# and benchmarks are left out unless TRN46_BUILD_TESTS asks for them.
# Usage: check-subproject.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.25)
project(host LANGUAGES C CXX)
add_subdirectory("$source" trn46)
add_executable(host "$source/examples/c/convert_der.c")
target_link_libraries(host PRIVATE TRN46CE::TRN46CE)
END
failures=0
own_targets='^\.\.\. (library_tests|header_c90|example_c_linked|convert_der_loaded|real_bench)$'

cmake -S "$work" -B "$work/build" >/dev/null
targets=$(cmake --build "$work/build" --target help)
if grep -Eq "$own_targets" <<<"$targets"; then
    echo "FAILED: tests, examples or benchmarks built inside the host's project"; failures=$((failures + 1))
else
    echo "ok: no tests, examples or benchmarks inside the host's project"
fi
cmake --build "$work/build" --target host --parallel "$(nproc)" >/dev/null
mkdir "$work/run"
(cd "$work/run" && "$work/build/host" "$source/tests/data/rsa2048.der" out.pem >/dev/null)
openssl x509 -inform DER -in "$source/tests/data/rsa2048.der" -out "$work/expected.pem"
if cmp -s "$work/run/out.pem" "$work/expected.pem"; then
    echo "ok: the host converts"
else
    echo "FAILED: the host's PEM text"; failures=$((failures + 1))
fi

cmake -S "$work" -B "$work/build" -DTRN46_BUILD_TESTS=ON >/dev/null
targets=$(cmake --build "$work/build" --target help)
if grep -Eq '^\.\.\. library_tests$' <<<"$targets"; then
    echo "ok: TRN46_BUILD_TESTS brings the tests"
else
    echo "FAILED: TRN46_BUILD_TESTS=ON gives no tests"; failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
