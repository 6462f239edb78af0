#!/usr/bin/env bash
# Builds the .NET wrapper with a C# program and runs it with mono against the
# native library.
# The wrapper's tests run twice: with the library built, and with a copy of
# it beside OLDER_RUNNER, a runner without the in-memory entry, and with no
# library and a library without its runner.
# Usage: run-with-mono.sh MCS MONO LIBRARY_DIR SOURCE_DIR WORK_DIR wrapper|example [OLDER_RUNNER]
set -euo pipefail
mcs=$1 mono=$2 library_dir=$(cd "$3" && pwd) source=$(cd "$4" && pwd) work=$5 what=$6
mkdir -p "$work"
export LD_LIBRARY_PATH=$library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
case $what in
wrapper)
    "$mcs" -nologo -warnaserror -r:System.dll -out:"$work/WrapperTests.exe" \
        "$source"/bindings/dotnet/Trn46ce*.cs "$source/tests/dotnet/WrapperTests.cs"
    "$mono" "$work/WrapperTests.exe" "$source/tests/data" "$source/include/trn46ce.h"
    older=$(mktemp -d)
    trap 'rm -rf "$older"' EXIT
    cp "$library_dir/libTRN46CE.so.1" "$older/libTRN46CE.so"
    cp "$7" "$older/libTRN46SL.so.1"
    LD_LIBRARY_PATH=$older "$mono" "$work/WrapperTests.exe" "$source/tests/data" "$source/include/trn46ce.h" --older-runner
    mkdir "$older/empty"
    LD_LIBRARY_PATH=$older/empty "$mono" "$work/WrapperTests.exe" "$source/tests/data" "$source/include/trn46ce.h" --no-library
    mkdir "$older/no-runner"
    cp "$library_dir/libTRN46CE.so.1" "$older/no-runner/libTRN46CE.so"
    LD_LIBRARY_PATH=$older/no-runner "$mono" "$work/WrapperTests.exe" "$source/tests/data" "$source/include/trn46ce.h" \
        --no-runner "$older/no-runner/libTRN46SL.so.1"
    ;;
example)
    # The two lines of docs/building.md, run as written from a folder laid out as the
    # repository, with the native build's library folder at build/native/bin.
    # The example prints the sample certificate and the sample bundle's
    # certificates: the command line's texts for them.
    readme_lines=(
        'mcs -out:build/Example.exe bindings/dotnet/Trn46ce*.cs examples/dotnet/Example.cs'
        "printf 'demo-password\\n' | LD_LIBRARY_PATH=\$PWD/build/native/bin mono build/Example.exe samples/sample-cert.der samples/sample-bundle.p12"
    )
    run=$(mktemp -d)
    trap 'rm -rf "$run"' EXIT
    mkdir -p "$run/tree/build/native"
    ln -s "$source/bindings" "$source/examples" "$source/samples" "$run/tree/"
    ln -s "$library_dir" "$run/tree/build/native/bin"
    openssl x509 -inform DER -in "$source/samples/sample-cert.der" > "$run/expected"
    openssl pkcs12 -legacy -nokeys -in "$source/samples/sample-bundle.p12" -passin pass:demo-password >> "$run/expected"
    for line in "${readme_lines[@]}"; do
        grep -qxF -- "$line" "$source/docs/building.md" || { echo "not in docs/building.md: $line"; exit 1; }
    done
    (cd "$run/tree" && PATH=$(dirname "$mcs"):$(dirname "$mono"):$PATH &&
        eval "${readme_lines[0]}" && eval "${readme_lines[1]}" > "$run/printed")
    cmp "$run/expected" "$run/printed"
    [ -z "$(ls -A "$run/tree" | grep -v -x -e bindings -e build -e examples -e samples)" ] ||
        { echo "files left in the folder: $(ls -A "$run/tree")"; exit 1; }
    echo "the guide's lines build the example into build/, and it printed the command line's texts"
    ;;
esac
