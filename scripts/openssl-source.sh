# The OpenSSL source that the project builds libcrypto from (for Windows, and
# natively with the fuzzer's instrumentation), sourced by those build scripts.
#
# The version is chosen here, not found: a build fails when this very source
# cannot be fetched or its bytes differ. Change the three together with
# package/README.txt. The upstream source comes with Debian's source package
# of that version (apt checks it against the archive's signed source index);
# Debian's patches are not used: they change nothing that the library relies
# on, and their pic.patch makes the x86 assembly position-independent the ELF
# way, which COFF objects cannot hold.
openssl_version=3.0.22
debian_source_version=3.0.22-1~deb12u2
source_sha256=67ebca7e50d17383028045486653492195b83db95f8558709701bb47b5c1ef81
openssl_tarball=openssl_$openssl_version.orig.tar.gz
# The project's own changes to that source, applied in the order of their
# names to every build of it: each patch says what it mends in its text.
openssl_patches_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")/openssl-patches")
openssl_patches=("$openssl_patches_dir"/*.patch)
# What a build's BUILD-INFO records of its source: a line for each patch,
# with its SHA-256, so that a cache built before a patch changed is built
# anew.
openssl_source_info="openssl_version=$openssl_version
source=$openssl_tarball (Debian's openssl $debian_source_version)
source_sha256=$source_sha256"
for openssl_patch in "${openssl_patches[@]}"; do
    openssl_source_info+=$'\n'"patch=$(basename "$openssl_patch") $(sha256sum "$openssl_patch" | cut -d' ' -f1)"
done
unset openssl_patch

# Fetches the pinned source into the current directory, checks its SHA-256,
# unpacks it, applies the project's patches and enters openssl-VERSION,
# with SOURCE_DATE_EPOCH set to the release date of the source (the same
# bytes from every build: OpenSSL's build information, and archives without
# times). NAME names the caller in its messages.
# Usage: enter_openssl_source NAME
enter_openssl_source() {
    local name=$1
    echo "$name: fetching OpenSSL $openssl_version ($openssl_tarball of Debian's openssl $debian_source_version)"
    # apt fetches the upstream source even where the Debian packaging files
    # of that version are gone from the archive, and then reports those as
    # failures: what counts is the tarball and its sum.
    apt-get source -q --download-only "openssl=$debian_source_version" >source.log 2>&1 || true
    if [ ! -f "$openssl_tarball" ]; then
        cat source.log >&2
        echo "$name: cannot fetch $openssl_tarball (openssl=$debian_source_version);" \
             "no other version is taken: set the version and its SHA-256 in scripts/openssl-source.sh" >&2
        return 1
    fi
    local actual_sha256
    actual_sha256=$(sha256sum "$openssl_tarball" | cut -d' ' -f1)
    if [ "$actual_sha256" != "$source_sha256" ]; then
        echo "$name: $openssl_tarball has SHA-256 $actual_sha256," \
             "not the $source_sha256 pinned in scripts/openssl-source.sh; not building from it" >&2
        return 1
    fi
    tar -xzf "$openssl_tarball"
    cd "openssl-$openssl_version"
    local patch_file
    for patch_file in "${openssl_patches[@]}"; do
        patch -p1 --quiet --forward <"$patch_file" || {
            echo "$name: $(basename "$patch_file") does not apply to OpenSSL $openssl_version" >&2
            return 1
        }
    done
    SOURCE_DATE_EPOCH=$(date -u -d "$(sed -n 's/^RELEASE_DATE="\(.*\)"$/\1/p' VERSION.dat)" +%s)
    export SOURCE_DATE_EPOCH
}
