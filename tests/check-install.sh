#!/usr/bin/env bash
# Installs the native build into a temporary prefix and builds host programs
# against it as a host project would: with pkg-config and with CMake's
# find_package, and builds and runs each example (examples/) by the lines its
# own comment shows. Each converts a test certificate; the PEM text must be
# the OpenSSL command line's.
# Usage: check-install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
certificate=$source/tests/data/rsa2048.der
openssl x509 -inform DER -in "$certificate" -out "$work/expected.pem"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib*/pkgconfig | head -n 1 | xargs dirname)

# The layout, the versioned names and what the loader reads from them.
for file in include/trn46ce.h include/trn46ce_version.h "$libdir/pkgconfig/trn46ce.pc" \
            "$libdir/cmake/TRN46CE/TRN46CEConfig.cmake" "$libdir/cmake/TRN46CE/TRN46CEConfigVersion.cmake"; do
    [ -f "$prefix/$file" ] && ok "$file" || fail "$file is not installed"
done
for name in TRN46CE TRN46SL; do
    lib=$prefix/$libdir/lib$name.so
    [ -f "$lib.1.2.0" ] && [ ! -L "$lib.1.2.0" ] && ok "lib$name.so.1.2.0" || fail "no file lib$name.so.1.2.0"
    [ "$(readlink "$lib.1")" = "lib$name.so.1.2.0" ] && ok "lib$name.so.1 -> lib$name.so.1.2.0" || fail "lib$name.so.1"
    [ "$(readlink "$lib")" = "lib$name.so.1" ] && ok "lib$name.so -> lib$name.so.1" || fail "lib$name.so"
    dynamic=$(readelf -d "$lib.1.2.0")
    grep -q "Library soname: \[lib$name.so.1\]" <<<"$dynamic" && ok "SONAME lib$name.so.1" || fail "SONAME of lib$name"
    grep -q 'Library runpath: \[$ORIGIN\]' <<<"$dynamic" && ok "RUNPATH \$ORIGIN" || fail "RUNPATH of lib$name"
done
grep -q 'Shared library: \[libTRN46SL.so.1\]' <<<"$(readelf -d "$prefix/$libdir/libTRN46CE.so.1.2.0")" &&
    ok "libTRN46CE needs libTRN46SL.so.1" || fail "libTRN46CE does not need libTRN46SL.so.1"
grep -q '^#define TRN46CE_VERSION_STRING "1\.2\.0"$' "$prefix/include/trn46ce_version.h" &&
    ok "installed version macros" || fail "installed trn46ce_version.h"

# Runs a host program in a directory of its own; it must write the expected
# text and load both libraries from the prefix.
check_program() {
    local what=$1 program=$2
    mkdir -p "$work/run-$what"
    if (cd "$work/run-$what" && "$program" "$certificate" out.pem >/dev/null) &&
        cmp -s "$work/run-$what/out.pem" "$work/expected.pem"; then
        ok "$what: the expected PEM text"
    else
        fail "$what: no PEM text, or not the expected one"
    fi
}
check_loaded_from_prefix() {
    local what=$1 program=$2 listing
    listing=$(ldd "$program")
    for name in TRN46CE TRN46SL; do
        path=$(sed -n "s/^\s*lib$name[.]so[.]1 => \(.*\) (0x.*/\1/p" <<<"$listing")
        [ -n "$path" ] && [ "$(realpath "$path")" = "$(realpath "$prefix/$libdir/lib$name.so.1")" ] &&
            ok "$what loads lib$name from the prefix" || fail "$what: lib$name not from the prefix: $listing"
    done
}

# The guide's lines (docs/building.md) for building the examples against the kit, run as
# written from a folder laid out as the repository (its examples and
# samples, a build folder), with the kit's prefix for /opt/trn46ce.
readme_lines=(
    'cmake -S examples/c -B build/examples -DCMAKE_PREFIX_PATH=/opt/trn46ce && cmake --build build/examples'
    'build/examples/convert_der samples/sample-cert.der build/cert.pem'
    'build/examples/convert_der_loaded samples/sample-cert.der build/cert-loaded.pem'
    'TRN46CE_LIBRARY=/opt/trn46ce/lib/libTRN46CE.so.1 build/examples/convert_der_loaded samples/sample-cert.der build/cert-named.pem'
    'export PKG_CONFIG_PATH=/opt/trn46ce/lib/pkgconfig'
    'cc examples/c/convert_der.c $(pkg-config --cflags --libs trn46ce) -Wl,-rpath,"$(pkg-config --variable=libdir trn46ce)" -o build/convert_der'
    'build/convert_der samples/sample-cert.der build/cert-pc.pem'
)
tree=$work/tree
mkdir -p "$tree/build"
ln -s "$source/examples" "$source/samples" "$tree/"
openssl x509 -inform DER -in "$source/samples/sample-cert.der" -out "$work/sample.pem"
cd "$tree"
for line in "${readme_lines[@]}"; do
    grep -qxF -- "$line" "$source/docs/building.md" && ok "in the guide: $line" || fail "not in docs/building.md: $line"
    eval "${line//\/opt\/trn46ce/$prefix}" >/dev/null || fail "failed: $line"
done
cd "$work"
unset PKG_CONFIG_PATH
[ "$libdir" = lib ] || fail "the kit's libraries are in $libdir, not lib as docs/building.md says"
for written in cert cert-loaded cert-named cert-pc; do
    cmp -s "$tree/build/$written.pem" "$work/sample.pem" && ok "$written.pem: the expected PEM text" ||
        fail "$written.pem: no PEM text, or not the expected one"
done
[ -z "$(ls "$tree" | grep -v -x -e build -e examples -e samples)" ] && ok "nothing written beside" ||
    fail "files left in the folder: $(ls "$tree")"
# Each example's own lines (those its comment shows after "$ "), run as
# written from another folder laid out as the repository, with the kit's
# prefix for /opt/trn46ce: each line must work, and what the examples write
# must be the command line's texts.
examples_tree=$work/examples-tree
mkdir -p "$examples_tree/build"
ln -s "$source/bindings" "$source/examples" "$source/samples" "$examples_tree/"
cd "$examples_tree"
export PYTHONDONTWRITEBYTECODE=1  # nothing written into bindings/python
for example in c/convert_der.c c/convert_der_loaded.c python/convert_der.py dotnet/Example.cs; do
    mapfile -t lines < <(sed -n 's/^\( \*\|\/\/\)\? *\$ //p' "$source/examples/$example")
    [ "${#lines[@]}" -gt 0 ] || fail "examples/$example shows no line to build or run it"
    for line in "${lines[@]}"; do
        if eval "${line//\/opt\/trn46ce/$prefix}" >"$work/printed" 2>"$work/said"; then
            ok "examples/$example: $line"
        else
            fail "examples/$example: $line (exit $?): $(cat "$work/said")"
        fi
    done
done
cd "$work"
unset PKG_CONFIG_PATH PYTHONDONTWRITEBYTECODE
for written in cert cert-loaded cert-python; do
    cmp -s "$examples_tree/build/$written.pem" "$work/sample.pem" && ok "the examples' $written.pem" ||
        fail "the examples' $written.pem: no PEM text, or not the expected one"
done
openssl pkcs12 -legacy -nokeys -in "$source/samples/sample-bundle.p12" -passin pass:demo-password |
    cat "$work/sample.pem" - >"$work/example-cs.expected"
cmp -s "$work/printed" "$work/example-cs.expected" && ok "Example.cs printed the command line's texts" ||
    fail "Example.cs printed other texts than the command line's"
[ -z "$(ls "$examples_tree" | grep -v -x -e bindings -e build -e examples -e samples)" ] &&
    ok "the examples wrote nothing beside build/" || fail "files left in the folder: $(ls "$examples_tree")"

PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --modversion trn46ce | grep -qx 1.2.0 &&
    ok "pkg-config version 1.2.0" || fail "pkg-config --modversion"
check_loaded_from_prefix pkg-config "$tree/build/convert_der"
check_loaded_from_prefix find_package "$tree/build/examples/convert_der"
check_program find_package "$tree/build/examples/convert_der"

# The loaded example says where it looked for a library it does not find.
message=$(TRN46CE_LIBRARY=$work/nowhere/libTRN46CE.so.1 "$tree/build/examples/convert_der_loaded" \
          "$certificate" "$work/out.pem" 2>&1) && fail "convert_der_loaded without a library exited with 0"
case $message in
"the TRN46CE library was not found: tried $work/nowhere/libTRN46CE.so.1 (TRN46CE_LIBRARY): "*"; set TRN46CE_LIBRARY to its full path")
    ok "convert_der_loaded names the path it tried" ;;
*) fail "convert_der_loaded without a library said: $message" ;;
esac

# The version file: the same major version only, and not older.
for wanted in 1 1.2 1.2.0; do
    probe=$work/probe-$wanted
    mkdir -p "$probe"
    printf 'cmake_minimum_required(VERSION 3.16)\nproject(probe NONE)\nfind_package(TRN46CE %s CONFIG REQUIRED)\n' \
        "$wanted" > "$probe/CMakeLists.txt"
    cmake -S "$probe" -B "$probe/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1 &&
        ok "find_package(TRN46CE $wanted)" || fail "find_package(TRN46CE $wanted) refused"
done
for wanted in 1.3 2.0 0.9; do
    probe=$work/probe-$wanted
    mkdir -p "$probe"
    printf 'cmake_minimum_required(VERSION 3.16)\nproject(probe NONE)\nfind_package(TRN46CE %s CONFIG REQUIRED)\n' \
        "$wanted" > "$probe/CMakeLists.txt"
    cmake -S "$probe" -B "$probe/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1 &&
        fail "find_package(TRN46CE $wanted) accepted 1.2.0" || ok "find_package(TRN46CE $wanted) refuses 1.2.0"
done

[ "$failures" -eq 0 ] && echo "the installed kit works" || { echo "$failures failure(s)"; exit 1; }
