#!/usr/bin/env python3
"""The bindings' limits and result codes are the header's.

The Python module and the C# wrapper cannot include trn46ce.h, so each
repeats its numbers: QVIKE_MAX_BYTES as MAX_BYTES and MaxBytes, the result
codes likewise. This reads the header's values as the preprocessor gives
them and holds both bindings to them, so that a number changed in the header
and not in a binding fails here.
Usage: check-binding-constants.py SOURCE_DIR
"""
import pathlib
import re
import subprocess
import sys

source = pathlib.Path(sys.argv[1])
macros = subprocess.run(["cc", "-dM", "-E", str(source / "include" / "trn46ce.h")],
                        check=True, capture_output=True, text=True).stdout
header = {}
for line in macros.splitlines():
    match = re.fullmatch(r"#define QVIKE_([A-Z_]+) (-?[0-9]+)", line)
    if match:
        header[match.group(1)] = int(match.group(2))

sys.path.insert(0, str(source / "bindings" / "python"))
import trn46ce  # noqa: E402  (the module as it stands in the source)

csharp_text = "".join(path.read_text() for path in sorted((source / "bindings" / "dotnet").glob("Trn46ce*.cs")))
csharp = {name: int(value) for name, value in re.findall(r"public const int (\w+) = (-?[0-9]+);", csharp_text)}

# Where a binding's name is not the header's without QVIKE_: the bindings
# have one kind of input limit only, the Ex one; C# has no name for 0.
python_names = {"MAX_INPUT_EX": "MAX_INPUT"}
csharp_names = {"MAX_INPUT_EX": "MaxInput", "OK": None}

failures = 0
for name, value in sorted(header.items()):
    python = python_names.get(name, name)
    camel = csharp_names.get(name, "".join(part.capitalize() for part in name.split("_")))
    checks = [("Python " + python, getattr(trn46ce, python, None))]
    if camel is not None:
        checks.append(("C# " + camel, csharp.get(camel)))
    for binding, found in checks:
        if found == value:
            print("ok: %s is QVIKE_%s (%d)" % (binding, name, value))
        else:
            print("FAILED: %s is %r, QVIKE_%s is %d" % (binding, found, name, value))
            failures += 1
if len(header) < 10:
    print("FAILED: only %d QVIKE_ numbers read from the header" % len(header))
    failures += 1
sys.exit(1 if failures else 0)
