#!/usr/bin/env bash
# The original exports under Wine with a Unix symbolic link at a working
# name or at the lock file's, pointing to a file of the caller's outside the folder (Wine opens,
# empties and removes what a Unix link points to, and shows the link as the
# file itself): for each name, a certificate's and a bundle's call, with the
# link to a file that exists and to one that does not. The file is never
# written, emptied, removed or made; the calls give no output (at the
# diagnostics name, which a run goes on without, they may convert; a link
# that points nowhere stops only the calls that write its name).
# Usage: windows-links.sh TEST_PROGRAM
set -euo pipefail
program=$1
failed=0
fail() { echo "FAILED: $*"; failed=1; }
work=$(mktemp -d /tmp/trn46-links.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/outside"

# calls JOB: the number of 1 call of JOB in the current folder that gave no
# texts (0 or 1).
calls() { wine "$program" --child calls "$1,1" </dev/null | head -n 1 | cut -d' ' -f1; }

for name in TRN46CE.lck TRN46CE0.tmp TRN46CEP.tmp TRN46CEQ.tmp TRN46CE1.tmp TRN46CE2.tmp TRN46SL.err; do
    for target in precious missing; do
        folder=$work/folder-$name-$target
        mkdir -m 0700 "$folder"
        rm -f "$work/outside/$target"
        [ "$target" = missing ] || { echo "the caller's own file" >"$work/outside/$target"; chmod 0600 "$work/outside/$target"; }
        before=$(stat -c '%a %s %Y' "$work/outside/$target" 2>/dev/null || echo none)
        ln -s "$work/outside/$target" "$folder/$name"
        no_der=$(cd "$folder" && calls rsa2048.der)
        no_bundle=$(cd "$folder" && calls chain)
        after=$(stat -c '%a %s %Y' "$work/outside/$target" 2>/dev/null || echo none)
        content=$(cat "$work/outside/$target" 2>/dev/null || echo none)
        echo "$name -> $target: calls without output: $no_der of 1 certificate, $no_bundle of 1 bundle;" \
             "the file: $after"
        [ "$before" = "$after" ] || fail "$name -> $target: the file changed: $before, now $after"
        [ "$target" = missing ] || [ "$content" = "the caller's own file" ] ||
            fail "$name -> $target: the file now holds: $content"
        # A link that points nowhere shows under Wine as no file at all; it
        # stops the calls that write its name.
        if [ "$name" != TRN46SL.err ]; then
            [ "$no_bundle" = 1 ] || fail "$name -> $target: a bundle's call gave output beside the link"
            case $target-$name in
                missing-TRN46CEP.tmp | missing-TRN46CEQ.tmp | missing-TRN46CE2.tmp) ;;
                *) [ "$no_der" = 1 ] || fail "$name -> $target: a certificate's call gave output beside the link" ;;
            esac
        fi
    done
done
exit "$failed"
