# Reads a Wine relay trace of bench/windows/one_call.cpp and prints, for each
# marked call, how often the code in the given address ranges (TRN46CE.dll,
# TRN46SL.dll) called each function of another module: "CALL/FUNCTION COUNT",
# and "CALL/all COUNT". mawk has no strtonum: hexadecimal is read by hand.
#   awk -v ranges="BASE:END BASE:END" -f count-calls.awk TRACE
function hex(s,    i, v) {
    s = toupper(s)
    v = 0
    for (i = 1; i <= length(s); ++i) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1
    return v
}
BEGIN {
    n = split(ranges, r, " ")
    for (i = 1; i <= n; ++i) { split(r[i], p, ":"); lo[i] = hex(p[1]); hi[i] = hex(p[2]) }
}
index($0, "Call KERNEL32.OutputDebugStringA(") && index($0, "\"count-begin ") {
    label = $0; sub(/.*"count-begin /, "", label); sub(/".*/, "", label); next
}
index($0, "Call KERNEL32.OutputDebugStringA(") && index($0, "\"count-end\"") { label = ""; next }
label != "" && index($0, ":Call ") {
    ret = $0; sub(/.* ret=/, "", ret); a = hex(ret)
    for (i = 1; i <= n; ++i) if (a >= lo[i] && a < hi[i]) {
        f = $2; sub(/\(.*/, "", f); count[label "/" f]++; count[label "/all"]++; break
    }
}
END { for (k in count) print k, count[k] }
