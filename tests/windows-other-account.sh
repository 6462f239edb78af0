# Sourced by the Windows tests that run a program as another account: sets
# `other` (uid 65534) and `as_other`, the command prefix that runs what
# follows as that account under Wine, in a Wine prefix of its own under
# $home (made once). Needs $home and $winearch; the caller checks for root.
other=65534
mkdir -p "$home"
chown "$other:$other" "$home"
as_other=(setpriv --reuid="$other" --regid="$other" --clear-groups
          env -i "HOME=$home" PATH=/usr/bin:/bin "WINEPREFIX=$home/wine-$winearch" WINEDEBUG=-all)
if [ ! -f "$home/wine-$winearch/system.reg" ]; then
    WINEARCH=$winearch "${as_other[@]}" WINEARCH="$winearch" wineboot --init >/dev/null 2>&1
fi
