"""Makes the wheel of the trn46ce module with the native libraries inside,
beside the module, where it looks for them first: a plain zip in the wheel
format, so that pip installs it offline into any environment, with no
setuptools or wheel package, and no build step at install time.

    python3 make_wheel.py WHEEL MODULE_DIR LIBRARY...

WHEEL is the path of the wheel to make, named as pip expects
(trn46ce-1.2.0-py3-none-linux_x86_64.whl): its tags say that the module is
pure Python and the libraries are not. The entries are written in a fixed order with a fixed
time, so the same inputs give the same bytes.
"""
import base64
import hashlib
import os
import re
import sys
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def module_version(module_dir):
    with open(os.path.join(module_dir, "__init__.py"), encoding="utf-8") as file:
        return re.search(r'^__version__ = "([^"]+)"$', file.read(), re.M).group(1)


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def main(path, module_dir, libraries):
    version = module_version(module_dir)
    # trn46ce-VERSION-PYTHON-ABI-PLATFORM.whl
    name, wheel_version, tag = re.fullmatch(r"([^-]+)-([^-]+)-(.+)[.]whl", os.path.basename(path)).groups()
    if (name, wheel_version) != ("trn46ce", version):
        sys.exit("make_wheel.py: %s is not named for trn46ce %s" % (path, version))
    dist_info = "trn46ce-%s.dist-info" % version
    files = []  # (name in the wheel, bytes, mode)
    for name in sorted(os.listdir(module_dir)):
        if name.endswith(".py"):
            with open(os.path.join(module_dir, name), "rb") as file:
                files.append(("trn46ce/" + name, file.read(), 0o644))
    for library in libraries:
        with open(library, "rb") as file:
            files.append(("trn46ce/" + os.path.basename(library), file.read(), 0o755))
    metadata = ("Metadata-Version: 2.1\nName: trn46ce\nVersion: %s\n"
                "Summary: Certificate conversions to PEM text through the TRN46CE library (ctypes)\n"
                "Requires-Python: >=3.8\n" % version)
    wheel = "Wheel-Version: 1.0\nGenerator: trn46ce make_wheel.py\nRoot-Is-Purelib: false\nTag: %s\n" % tag
    files.append((dist_info + "/METADATA", metadata.encode(), 0o644))
    files.append((dist_info + "/WHEEL", wheel.encode(), 0o644))
    record = "".join(record_line(name, data) + "\n" for name, data, _ in files) + dist_info + "/RECORD,,\n"
    files.append((dist_info + "/RECORD", record.encode(), 0o644))

    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, mode in files:
            entry = zipfile.ZipInfo(name, FIXED_TIME)
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    os.replace(path + ".part", path)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit("usage: make_wheel.py WHEEL MODULE_DIR LIBRARY...")
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
