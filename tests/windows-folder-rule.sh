#!/usr/bin/env bash
# The original exports under Wine where the folder, the account or the
# machine is not the usual one:
# - as an ordinary account (uid 65534; Wine honours file permissions then)
#   in a folder of its own that it may not write: every call returns at once,
#   in about the time a normal call takes, not after the lock's wait; and
#   beside stale working files of its own that are read-only: removed;
# - two machines that share one folder (two Wine prefixes, each with a
#   server of its own, stand in for them): every call of each gets its own
#   texts, never the other's;
# - a volume whose files do not keep their access lists (exFAT, mounted with
#   FUSE, files open to all readers): no bundle's call gives output there
#   (its secret files are read back), and no file stays. (Real Windows
#   reports no persistent access lists for FAT and exFAT, which refuses
#   every call first; Wine reports them for every volume.)
# Needs root (for the other account, the second prefix and the mount); the
# exFAT part is skipped where no loop device or FUSE can be had.
# Usage: windows-folder-rule.sh TEST_PROGRAM WINEARCH OTHER_HOME SECOND_PREFIX
set -euo pipefail
program=$1 winearch=$2 home=$3 second=$4
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "skipped: another account and a second machine need root and setpriv"
    exit 77
fi
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# calls FOLDER JOB COUNT [COMMAND PREFIX...]: WRONG MS, of COUNT calls.
calls() {
    local folder=$1 job=$2 count=$3
    shift 3
    (cd "$folder" && "$@" wine "$program" --child calls "$job,$count" </dev/null | head -n 1)
}

# The ordinary account, with a Wine prefix of its own.
source "$(dirname "$0")/windows-other-account.sh"
work=$(mktemp -d /tmp/trn46-folder-rule.XXXXXX)
cleanup() {
    "${as_other[@]}" wineserver -k 2>/dev/null || true
    WINEPREFIX=$second wineserver -k 2>/dev/null || true
    if mountpoint -q "$work/exfat" 2>/dev/null; then umount "$work/exfat" || true; fi
    [ -z "${loop:-}" ] || losetup -d "$loop" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"

# 1. An ordinary account in a folder of its own that it may not write.
mkdir "$work/own" "$work/unwritable"
chown "$other:$other" "$work/own" "$work/unwritable"
chmod 0700 "$work/own"
chmod 0500 "$work/unwritable"
read -r wrong normal_ms _ < <(calls "$work/own" rsa2048.der 10 "${as_other[@]}")
echo "ordinary account, writable folder: 10 calls, $wrong without their texts, $normal_ms ms"
[ "$wrong" = 0 ] || fail "calls in the ordinary account's own folder went wrong"
read -r wrong refused_ms _ < <(calls "$work/unwritable" rsa2048.der 10 "${as_other[@]}")
echo "ordinary account, unwritable folder: 10 calls, $wrong without output, $refused_ms ms"
[ "$wrong" = 10 ] || fail "calls in a folder the account may not write gave output"
# Each call waits out nothing: within a few normal calls' time (a call that
# took the refusal for a lock file being removed would wait 30 s).
[ "$refused_ms" -le $((3 * normal_ms + 1000)) ] || fail "refused calls took $refused_ms ms against $normal_ms ms"
[ -z "$(ls -A "$work/unwritable")" ] || fail "files were left in the unwritable folder"
# Stale working files of the account's own, made read-only: removed, and
# the calls convert.
for name in TRN46CE0.tmp TRN46CE1.tmp; do
    setpriv --reuid="$other" --regid="$other" --clear-groups sh -c "echo stale >'$work/own/$name' && chmod 0444 '$work/own/$name'"
done
read -r wrong _ < <(calls "$work/own" rsa2048.der 3 "${as_other[@]}")
echo "ordinary account, read-only stale working files: 3 calls, $wrong without their texts"
[ "$wrong" = 0 ] || fail "calls beside read-only working files of one's own went wrong"
[ -z "$(ls -A "$work/own")" ] || fail "files were left beside the read-only ones: $(ls -A "$work/own")"

# 2. Two machines on one folder: this prefix and a second one, each with a
# server of its own, converting different inputs at the same time.
if [ ! -f "$second/system.reg" ]; then
    WINEPREFIX=$second WINEARCH=$winearch wineboot --init >/dev/null 2>&1
    WINEPREFIX=$second wineserver -w
fi
mkdir "$work/shared"
chmod 0700 "$work/shared"
calls "$work/shared" ec-p256.der 300 env WINEPREFIX="$second" >"$work/second.out" &
machine_b=$!
calls "$work/shared" chain 150 >"$work/first-bundles.out" &
machine_a_bundles=$!
calls "$work/shared" rsa2048.der 300 >"$work/first.out"
wait "$machine_b" "$machine_a_bundles"
read -r wrong_a _ <"$work/first.out"
read -r wrong_b _ <"$work/second.out"
read -r wrong_bundles _ <"$work/first-bundles.out"
echo "two machines: calls without their own texts: $wrong_a of 300 and $wrong_bundles of 150 on one," \
     "$wrong_b of 300 on the other"
[ "$wrong_a" = 0 ] && [ "$wrong_b" = 0 ] && [ "$wrong_bundles" = 0 ] ||
    fail "calls of two machines on one folder got texts not their own:" \
         "$(cat "$work/first.out" "$work/first-bundles.out" "$work/second.out")"
[ -z "$(ls -A "$work/shared")" ] || fail "files were left in the shared folder: $(ls -A "$work/shared")"

# 3. A volume whose files do not keep their access lists.
mkdir "$work/exfat"
if command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null && [ -e /dev/fuse ] &&
    truncate -s 32M "$work/exfat.img" && mkfs.exfat "$work/exfat.img" >/dev/null 2>&1 &&
    loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null) &&
    mount.exfat-fuse -o uid=0,gid=0,umask=022 "$loop" "$work/exfat" >/dev/null 2>&1; then
    read -r wrong_bundles _ < <(calls "$work/exfat" chain 5)
    echo "exFAT: $wrong_bundles of 5 bundle calls without output"
    [ "$wrong_bundles" = 5 ] || fail "bundle calls on a volume without access lists gave output"
    [ -z "$(ls -A "$work/exfat")" ] || fail "files were left on the exFAT volume: $(ls -A "$work/exfat")"
else
    echo "exFAT part skipped: no loop device or FUSE here"
fi
exit "$failed"
