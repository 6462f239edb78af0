#!/usr/bin/env bash
# Runs a Windows test program under Wine as an ordinary account (uid 65534;
# Wine honours file permissions then), in a folder of that account's own,
# and stops that account's Wine server at the end.
# Needs root; skipped (77) without it.
# Usage: windows-as-other-account.sh WINEARCH OTHER_HOME PROGRAM [ARGUMENTS...]
set -euo pipefail
winearch=$1 home=$2
shift 2
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "skipped: another account needs root and setpriv"
    exit 77
fi
source "$(dirname "$0")/windows-other-account.sh"
work=$(mktemp -d /tmp/trn46-other-account.XXXXXX)
trap '"${as_other[@]}" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
chown "$other:$other" "$work"
chmod 700 "$work"
cd "$work"
"${as_other[@]}" wine "$@" </dev/null
