#!/usr/bin/env bash
# Another account's program reads the working files of a folder that it may
# read, while the test's account makes QVIKE_Pkcs12 calls there, both under
# Wine: the files are created owner-only, so it reads no byte of the
# password, the key or anything else. The other account is uid 65534 with a
# Wine prefix of its own (made once, under the build folder); the test needs
# root for it and is skipped (77) otherwise.
# Usage: windows-poller.sh TEST_PROGRAM WINEARCH OTHER_HOME
set -euo pipefail
program=$1 winearch=$2 home=$3
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "skipped: running a program as another account needs root and setpriv"
    exit 77
fi
# The ordinary account, with a Wine prefix of its own.
source "$(dirname "$0")/windows-other-account.sh"

# A folder that every account may read and search, as a shared one often is.
folder=$(mktemp -d /tmp/trn46-poller.XXXXXX)
chmod 0755 "$folder"
trap '"${as_other[@]}" wineserver -k 2>/dev/null || true; rm -rf "$folder"' EXIT
cd "$folder"
"${as_other[@]}" wine "$program" --child poll >"$folder.poll" 2>&1 &
poller=$!
for _ in $(seq 100); do
    [ -s "$folder.poll" ] && break
    sleep 0.1
done
calls=$(wine "$program" --child pkcs12-calls 150)
wait "$poller"
read -r ready opened bytes secrets denied <"$folder.poll" || true
rm -f "$folder.poll"
echo "calls that went wrong: $calls"
echo "the other account: $opened files opened, $bytes bytes read, $secrets with a secret, $denied opens refused"
failed=0
[ "$ready" = r ] || { echo "FAILED: the other account's program did not run"; exit 1; }
[ "${calls%% *}" = 0 ] || { echo "FAILED: calls went wrong"; failed=1; }
[ "$denied" -gt 0 ] || { echo "FAILED: the other account never met a working file"; failed=1; }
[ "$opened" -eq 0 ] && [ "$bytes" -eq 0 ] || { echo "FAILED: the other account read working files"; failed=1; }
exit "$failed"
