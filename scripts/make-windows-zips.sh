#!/usr/bin/env bash
# Makes the Windows ZIPs a host gets, from a checkout: the 32-bit package
# (x86) and its 64-bit sibling (x64), each with its ZIP of debug
# information. It builds what ships and nothing else, in a build folder of
# its own, and runs no program of the build: neither Wine nor its settings
# take part. See --help.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'TEXT'
Usage: bash scripts/make-windows-zips.sh [SIGNING] [x86|x64]...
Makes the Windows ZIPs from this checkout: both when no architecture is
given. It installs what is missing (apt-get, as root or through sudo),
cross-builds libcrypto once (build/libcrypto-windows-ARCH), builds the
DLLs and the front end of the windows-ARCH preset without the tests, in
build/windows-ARCH-release, and packs them. What it does goes to standard
error; standard output gets the path of each ZIP, one a line:
  build/windows-x86-release/TRN46CE-VERSION-win32.zip        32-bit package
  build/windows-x86-release/TRN46CE-VERSION-win32-debug.zip  its debug files
  build/windows-x64-release/TRN46CE-VERSION-win64.zip        64-bit package
  build/windows-x64-release/TRN46CE-VERSION-win64-debug.zip  its debug files
SIGNING (none by default: the DLLs and the program are unsigned, and the
ZIPs come out the same from every build of one commit):
  --sign FILE.p12             sign TRN46CE.dll, TRN46SL.dll and trn46ce.exe
                              (Authenticode, SHA-256) with the certificate
                              and key in FILE.p12, before SHA256SUMS is made
  --sign-password-file FILE   FILE's first line is FILE.p12's password (the
                              password is never taken on the command line)
  --timestamp URL             have each signature time-stamped by the
                              RFC 3161 service at URL
The tests of the build are run by scripts/test-windows.sh.
TEXT
}

fail() { echo "make-windows-zips: $1 (see --help)" >&2; exit 2; }
sign_pkcs12='' sign_password_file='' sign_timestamp=''
archs=()
while [ $# -gt 0 ]; do
    case $1 in
        -h | --help) usage; exit 0 ;;
        --sign | --sign-password-file | --timestamp)
            [ $# -ge 2 ] && [ -n "$2" ] || fail "$1 needs a value"
            case $1 in
                --sign) sign_pkcs12=$2 ;;
                --sign-password-file) sign_password_file=$2 ;;
                --timestamp) sign_timestamp=$2 ;;
            esac
            shift 2 ;;
        x86 | x64) archs+=("$1"); shift ;;
        *) fail "unknown option or architecture '$1' (x86 or x64)" ;;
    esac
done
[ ${#archs[@]} -gt 0 ] || archs=(x86 x64)
if [ -n "$sign_pkcs12" ] || [ -n "$sign_password_file" ] || [ -n "$sign_timestamp" ]; then
    [ -n "$sign_pkcs12" ] && [ -n "$sign_password_file" ] || fail "signing needs both --sign and --sign-password-file"
    for file in "$sign_pkcs12" "$sign_password_file"; do
        [ -f "$file" ] && [ -r "$file" ] || fail "cannot read $file"
    done
    sign_pkcs12=$(realpath "$sign_pkcs12") sign_password_file=$(realpath "$sign_password_file")
fi

# Standard output is for the ZIPs' paths alone.
exec 3>&1 1>&2
bash scripts/setup.sh
bash scripts/setup-windows.sh

zips() {  # x86|x64
    local arch=$1 dir=build/windows-$1-release
    bash scripts/build-libcrypto-windows.sh "$arch"
    # The signing settings are given every time, so that an unsigned run
    # after a signed one in the same folder is unsigned again.
    cmake --preset "windows-$arch" -B "$dir" -DBUILD_TESTING=OFF \
        -DTRN46_SIGN_PKCS12="$sign_pkcs12" -DTRN46_SIGN_PASSWORD_FILE="$sign_password_file" \
        -DTRN46_SIGN_TIMESTAMP="$sign_timestamp" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
    (cd "$dir" && cpack >/dev/null)
    local package
    package=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
    for zip in "$dir/$package.zip" "$dir/$package-debug.zip"; do
        [ -f "$zip" ] || { echo "make-windows-zips: cpack made no $zip" >&2; exit 1; }
        echo "$zip" >&3
    done
}

for arch in "${archs[@]}"; do
    zips "$arch"
done
