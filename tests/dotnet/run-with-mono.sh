#!/usr/bin/env bash
# Builds the .NET wrapper with a C# program and runs it with mono against the
# native library.
# The wrapper's tests run twice: with the library built, and with a copy of
# it beside ORIGINAL_RUNNER, a runner without the in-memory entry.
# Usage: run-with-mono.sh MCS MONO LIBRARY_DIR SOURCE_DIR WORK_DIR wrapper|example [ORIGINAL_RUNNER]
set -euo pipefail
mcs=$1 mono=$2 library_dir=$(cd "$3" && pwd) source=$(cd "$4" && pwd) work=$5 what=$6
mkdir -p "$work"
export LD_LIBRARY_PATH=$library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
case $what in
wrapper)
    "$mcs" -nologo -warnaserror -r:System.dll -out:"$work/WrapperTests.exe" \
        "$source/bindings/dotnet/Trn46ce.cs" "$source/tests/dotnet/WrapperTests.cs"
    "$mono" "$work/WrapperTests.exe" "$source/tests/data" "$source/include/trn46ce.h"
    older=$(mktemp -d)
    trap 'rm -rf "$older"' EXIT
    cp "$library_dir/libTRN46CE.so.1" "$older/libTRN46CE.so"
    cp "$7" "$older/libTRN46SL.so.1"
    LD_LIBRARY_PATH=$older "$mono" "$work/WrapperTests.exe" "$source/tests/data" "$source/include/trn46ce.h" --older-runner
    mkdir "$older/empty"
    LD_LIBRARY_PATH=$older/empty "$mono" "$work/WrapperTests.exe" "$source/tests/data" "$source/include/trn46ce.h" --no-library
    ;;
example)
    "$mcs" -nologo -warnaserror -out:"$work/Example.exe" \
        "$source/bindings/dotnet/Trn46ce.cs" "$source/examples/dotnet/Example.cs"
    # The example prints the sample certificate and the sample bundle's
    # certificates: the command line's texts for them.
    run=$(mktemp -d)
    trap 'rm -rf "$run"' EXIT
    openssl x509 -inform DER -in "$source/samples/sample-cert.der" > "$run/expected"
    openssl pkcs12 -legacy -nokeys -in "$source/samples/sample-bundle.p12" -passin pass:demo-password >> "$run/expected"
    (cd "$run" && printf 'demo-password\n' | "$mono" "$work/Example.exe" \
        "$source/samples/sample-cert.der" "$source/samples/sample-bundle.p12" > "$run/printed")
    cmp "$run/expected" "$run/printed"
    [ -z "$(ls -A "$run" | grep -v -x -e expected -e printed)" ] || { echo "working files left behind"; exit 1; }
    echo "the example printed the command line's texts"
    ;;
esac
