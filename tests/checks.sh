# Sourced by the check scripts: each check prints
# one line, "ok: WHAT" or "FAILED: WHAT", and the failures are counted in
# `failures`.
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
# check WHAT ACTUAL EXPECTED: passes when the two are equal, else shows
# how they differ.
check() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1"; diff <(echo "$3") <(echo "$2") | sed 's/^/  /' || true; fi; }
