#!/usr/bin/env bash
# Builds everything and runs every test:
# 1. the native suites;
# 2. the same suites built with AddressSanitizer and UndefinedBehaviorSanitizer;
# 3. the tests of overlapping calls built with ThreadSanitizer;
# 4. the end-to-end suite under valgrind's memcheck;
# 5. each fuzz target for a short while (FUZZ_SECONDS, default 15);
# 6. the Windows DLLs, 32-bit and 64-bit, cross-built and tested under Wine,
#    their packages checked, the release script tested in a fresh copy
#    (unsigned and signed), and the 32-bit package checked for
#    reproducibility.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every package the tests need, at its final version, before anything is
# configured: the Windows set-up adds package sources and reads the lists
# anew, the native one then brings its packages up to the candidates.
bash scripts/setup-windows.sh
bash scripts/build.sh
# The libcrypto with the project's patches, which the sweep of a first
# bundle call short of memory loads in place of the system's.
bash scripts/build-libcrypto-linux.sh plain
ctest --preset native --parallel "$(nproc)"

cmake --preset native-asan >/dev/null
cmake --build --preset native-asan --parallel "$(nproc)" >/dev/null
ctest --preset native-asan --parallel "$(nproc)"

cmake --preset native-tsan >/dev/null
cmake --build --preset native-tsan --parallel "$(nproc)" >/dev/null
ctest --preset native-tsan --parallel "$(nproc)" -R '^Concurrency(Ex)?[.]'

valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    build/native/bin/end_to_end_tests --gtest_brief=1

bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"

bash scripts/test-windows.sh
