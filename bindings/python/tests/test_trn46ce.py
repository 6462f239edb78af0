"""The trn46ce module against the native library, compared with the OpenSSL
command line. Run by CTest with TRN46CE_LIBRARY (the library built),
TRN46_OLDER_RUNNER (a runner without the in-memory entry, as older
releases shipped it), TRN46_TEST_DATA (tests/data), TRN46CE_HEADER and
TRN46CE_VERSION_HEADER (the public headers), and the module on PYTHONPATH."""

import ctypes.util
import itertools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import trn46ce

DATA = os.environ["TRN46_TEST_DATA"]
LIBRARY = os.environ["TRN46CE_LIBRARY"]


def data(name):
    with open(os.path.join(DATA, name), "rb") as file:
        return file.read()


def bundle_passwords():
    """(name, password or None) for every bundle of bundle-passwords.txt."""
    with open(os.path.join(DATA, "bundle-passwords.txt"), encoding="utf-8") as file:
        lines = [line.rstrip("\n").split(" ", 1) for line in file if line.strip()]
    return [(name, None if password == "-" else password) for name, password in lines]


def openssl(*arguments):
    return subprocess.run(["openssl", *arguments], check=True, capture_output=True).stdout


class InWorkDirectory(unittest.TestCase):
    """Every test in a fresh current directory of its own."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="trn46ce-python-")
        self.files = tempfile.mkdtemp(prefix="trn46ce-python-files-")  # the oracle's, kept out of the way
        self.previous = os.getcwd()
        os.chdir(self.work)

    def tearDown(self):
        os.chdir(self.previous)
        shutil.rmtree(self.work)
        shutil.rmtree(self.files)

    def assertNothingLeft(self):
        self.assertEqual(sorted(os.listdir(self.work)), [])

    def write(self, name, content):
        path = os.path.join(self.files, name)
        with open(path, "wb") as file:
            file.write(content)
        return path

    def oracle_der_to_pem(self, name):
        return openssl("x509", "-inform", "DER", "-in", os.path.join(DATA, name)).decode()

    def oracle_pkcs12(self, name, password, no_keys):
        """What `openssl pkcs12` writes, as the library's runner does."""
        arguments = ["pkcs12", "-legacy", "-aes-256-cbc", "-in", os.path.join(DATA, name + ".p12")]
        if no_keys:
            arguments.append("-nokeys")
        if password is None:
            arguments += ["-passin", "pass:", "-nodes"]
        else:
            # Two files: from one named twice, openssl reads two lines.
            passin = self.write("passin", password.encode())
            passout = self.write("passout", password.encode())
            arguments += ["-passin", "file:" + passin, "-passout", "file:" + passout]
        # Attribute values can hold bytes that are no UTF-8: decoded as the module does.
        return openssl(*arguments).decode("utf-8", "surrogateescape")

    def decrypt_keys(self, text, password):
        """The text with each encrypted key replaced by its plain form."""
        secret = self.write("key-pass", password.encode())

        def plain(match):
            return subprocess.run(["openssl", "pkey", "-passin", "file:" + secret], input=match.group(0).encode(),
                                  check=True, capture_output=True).stdout.decode()

        pattern = r"-----BEGIN ENCRYPTED PRIVATE KEY-----\n.*?-----END ENCRYPTED PRIVATE KEY-----\n"
        return re.sub(pattern, plain, text, flags=re.S)


class DerToPem(InWorkDirectory):
    def test_certificates_give_the_command_lines_text(self):
        for name in ("rsa2048.der", "ec-p256.der"):
            with self.subTest(name):
                pem = trn46ce.der_to_pem(data(name))
                self.assertIsInstance(pem, str)
                self.assertEqual(pem, self.oracle_der_to_pem(name))
                self.assertNothingLeft()

    def test_bytes_like_inputs(self):
        der = data("rsa2048.der")
        for value in (bytearray(der), memoryview(der)):
            with self.subTest(type(value).__name__):
                self.assertEqual(trn46ce.der_to_pem(value), self.oracle_der_to_pem("rsa2048.der"))

    def test_failures_raise_with_the_result_code(self):
        der = data("rsa2048.der")
        cases = [
            ("empty", b"", 3, trn46ce.Error),
            ("one byte over the limit", b"\x30" * (trn46ce.MAX_INPUT + 1), 3, trn46ce.Error),
            ("over the original limit", b"\x30" * 8191, 2, trn46ce.InvalidInputError),
            ("no certificate", b"no certificate", 2, trn46ce.InvalidInputError),
            ("cut certificate", der[: len(der) // 2], 2, trn46ce.InvalidInputError),
        ]
        for what, value, result, kind in cases:
            with self.subTest(what):
                with self.assertRaises(trn46ce.Error) as raised:
                    trn46ce.der_to_pem(value)
                self.assertIs(type(raised.exception), kind)
                self.assertEqual(raised.exception.result, result)
                self.assertEqual(raised.exception.text, trn46ce.result_text(result))
                self.assertIn("(result %d)" % result, str(raised.exception))
                self.assertNothingLeft()

    def test_a_text_over_the_original_limit_comes_back_whole(self):
        pem = trn46ce.der_to_pem(data("large.der"))
        self.assertGreater(len(pem), trn46ce.MAX_BYTES)
        self.assertEqual(pem, self.oracle_der_to_pem("large.der"))

    def test_no_working_file_is_used(self):
        os.mkdir("TRN46CE0.tmp")  # would stop the original export
        self.assertEqual(trn46ce.der_to_pem(data("rsa2048.der")), self.oracle_der_to_pem("rsa2048.der"))
        self.assertEqual(os.listdir(self.work), ["TRN46CE0.tmp"])

    def test_what_is_no_bytes_is_refused(self):
        with self.assertRaises(TypeError):
            trn46ce.der_to_pem("not bytes")


class Pkcs12(InWorkDirectory):
    def test_every_bundle_gives_the_command_lines_texts(self):
        for name, password in bundle_passwords():
            if name in ("large", "long-chain"):  # texts or bundle longer than MAX_BYTES
                continue
            with self.subTest(name):
                certificates, full = trn46ce.pkcs12(data(name + ".p12"), password)
                self.assertNothingLeft()
                self.assertEqual(certificates, self.oracle_pkcs12(name, password, True))
                expected = self.oracle_pkcs12(name, password, False)
                if password is None:
                    self.assertEqual(full, expected)
                    self.assertNotIn("ENCRYPTED", full)
                else:
                    self.assertEqual(self.decrypt_keys(full, password), self.decrypt_keys(expected, password))
                    if name != "no-key":
                        self.assertIn("-----BEGIN ENCRYPTED PRIVATE KEY-----", full)

    def test_password_forms(self):
        bundle = data("unicode-password.p12")
        expected = self.oracle_pkcs12("unicode-password", "Kennwort-Straße", True)
        for password in ("Kennwort-Straße", "Kennwort-Straße".encode(), bytearray("Kennwort-Straße".encode())):
            with self.subTest(repr(password)):
                self.assertEqual(trn46ce.pkcs12(bundle, password)[0], expected)
        plain = data("empty-password.p12")
        self.assertEqual(trn46ce.pkcs12(plain, None), trn46ce.pkcs12(plain, ""))
        self.assertEqual(trn46ce.pkcs12(plain, b"")[1], self.oracle_pkcs12("empty-password", None, False))

    def test_failures_raise_with_the_result_code(self):
        modern = data("modern.p12")
        wrong, invalid = trn46ce.WrongPasswordError, trn46ce.InvalidInputError
        cases = [
            ("wrong password", modern, "Secret-124", 1, wrong),
            ("no password", modern, None, 1, wrong),
            # Passed on whole, and so only a wrong password for this bundle.
            ("line feed", modern, "Secret\n-123", 1, wrong),
            ("0x1A", modern, "Secret\x1a-123", 1, wrong),
            ("no bundle", b"no bundle", "Secret-123", 2, invalid),
            ("a certificate", data("rsa2048.der"), "Secret-123", 2, invalid),
            ("empty bundle", b"", "Secret-123", 3, trn46ce.Error),
            ("bundle over the limit", b"\x30" * (trn46ce.MAX_INPUT + 1), "Secret-123", 3, trn46ce.Error),
            ("password over the limit", modern, "x" * 257, 3, trn46ce.Error),
            ("zero byte", modern, b"Secret\x00-123", 3, trn46ce.Error),
            ("a lone surrogate", modern, "Secret\udc80-123", 3, trn46ce.Error),
        ]
        for (what, bundle, password, result, kind), key in itertools.product(cases, (True, False)):
            with self.subTest(what, key=key):
                with self.assertRaises(trn46ce.Error) as raised:
                    trn46ce.pkcs12(bundle, password, key=key)
                self.assertIs(type(raised.exception), kind)
                self.assertEqual(raised.exception.result, result)
                self.assertEqual(raised.exception.text, trn46ce.result_text(result))
                self.assertNothingLeft()

    def test_without_the_key_the_certificates_alone(self):
        for name, password in bundle_passwords():
            with self.subTest(name):
                self.assertEqual(trn46ce.pkcs12(data(name + ".p12"), password, key=False),
                                 (self.oracle_pkcs12(name, password, True), None))
                self.assertNothingLeft()

    def test_without_the_key_it_is_not_decrypted(self):
        """Certificates in the clear, no MAC, the key encrypted: a wrong
        password opens the certificates, and only the key would need it."""
        plain = self.write("plain.pem", openssl("pkcs12", "-in", os.path.join(DATA, "modern.p12"), "-nodes",
                                                "-passin", "pass:Secret-123"))
        bundle = openssl("pkcs12", "-export", "-in", plain, "-certpbe", "NONE", "-nomac",
                         "-passout", "pass:Secret-123")
        expected = openssl("pkcs12", "-in", self.write("open.p12", bundle), "-nokeys",
                           "-passin", "pass:Secret-123").decode()
        self.assertIn("-----BEGIN CERTIFICATE-----", expected)
        self.assertEqual(trn46ce.pkcs12(bundle, "Secret-124", key=False), (expected, None))
        with self.assertRaises(trn46ce.Error):
            trn46ce.pkcs12(bundle, "Secret-124")

    def test_the_longest_password_is_taken(self):
        password = dict(bundle_passwords())["long-password"]
        self.assertEqual(len(password.encode()), trn46ce.MAX_PASSWORD)
        certificates, _ = trn46ce.pkcs12(data("long-password.p12"), password)
        self.assertEqual(certificates, self.oracle_pkcs12("long-password", password, True))

    def test_texts_over_the_original_limit_come_back_whole(self):
        certificates, full = trn46ce.pkcs12(data("large.p12"), "Secret-123")
        self.assertGreater(len(certificates), trn46ce.MAX_BYTES)
        self.assertEqual(certificates, self.oracle_pkcs12("large", "Secret-123", True))
        self.assertEqual(self.decrypt_keys(full, "Secret-123"),
                         self.decrypt_keys(self.oracle_pkcs12("large", "Secret-123", False), "Secret-123"))

    def test_passwords_the_original_refused_open_their_bundle(self):
        """A line feed, 0x1A and a carriage return at the end are bytes of the
        password like any other."""
        plain = self.write("plain.pem", openssl("pkcs12", "-in", os.path.join(DATA, "modern.p12"), "-nodes",
                                                "-passin", "pass:Secret-123"))
        for password in ("line\nfeed", "ctrl\x1az", "ends in CR\r"):
            with self.subTest(repr(password)):
                bundle = openssl("pkcs12", "-export", "-in", plain, "-passout", "pass:" + password)
                certificates, full = trn46ce.pkcs12(bundle, password)
                self.assertIn("-----BEGIN CERTIFICATE-----", certificates)
                with self.assertRaises(trn46ce.WrongPasswordError):
                    trn46ce.pkcs12(bundle, password[:-1])

    def test_no_working_file_is_used(self):
        os.mkdir("TRN46CE0.tmp")
        certificates, _ = trn46ce.pkcs12(data("modern.p12"), "Secret-123")
        self.assertEqual(certificates, self.oracle_pkcs12("modern", "Secret-123", True))

    def test_other_password_types_are_refused(self):
        with self.assertRaises(TypeError):
            trn46ce.pkcs12(data("modern.p12"), 123)


class Buffers(InWorkDirectory):
    """The Ex exports' buffers are made once per thread and kept; the one
    that receives a private key is wiped after every call."""

    def test_each_thread_keeps_its_own_buffers(self):
        expected = openssl("x509", "-inform", "DER", "-in", os.path.join(DATA, "rsa2048.der")).decode()
        self.assertEqual(trn46ce.der_to_pem(data("rsa2048.der")), expected)
        kept = trn46ce._rooms.pem.buffer
        self.assertEqual(trn46ce.der_to_pem(data("rsa2048.der")), expected)
        self.assertIs(trn46ce._rooms.pem.buffer, kept)
        seen, texts = [], []

        def convert():
            for _ in range(20):
                texts.append(trn46ce.der_to_pem(data("ec-p256.der")))
            seen.append(trn46ce._rooms.pem.buffer)

        threads = [threading.Thread(target=convert) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        other = openssl("x509", "-inform", "DER", "-in", os.path.join(DATA, "ec-p256.der")).decode()
        self.assertEqual(texts, [other] * 80)
        self.assertEqual(len({id(buffer) for buffer in seen + [kept]}), 5)

    def test_the_key_buffer_is_wiped_after_every_call(self):
        _, full = trn46ce.pkcs12(data("modern.p12"), "Secret-123")
        self.assertIn("-----BEGIN ENCRYPTED PRIVATE KEY-----", full)
        room = trn46ce._rooms.full
        self.assertEqual(room.buffer.raw, bytes(room.capacity))
        with self.assertRaises(trn46ce.WrongPasswordError):
            trn46ce.pkcs12(data("modern.p12"), "wrong")
        self.assertEqual(room.buffer.raw, bytes(room.capacity))


class Texts(unittest.TestCase):
    def test_result_texts_are_the_headers(self):
        with open(os.environ["TRN46CE_HEADER"], encoding="utf-8") as file:
            header = file.read()
        codes = dict(re.findall(r"#define (QVIKE_\w+) (\d+)\n", header))
        texts = dict(re.findall(r"case (QVIKE_\w+):\s+return \"([^\"]*)\";", header))
        self.assertEqual(sorted(texts), ["QVIKE_BAD_LENGTH", "QVIKE_BUFFER_TOO_SMALL", "QVIKE_INVALID_INPUT",
                                         "QVIKE_NULL_ARGUMENT", "QVIKE_OK", "QVIKE_OUT_OF_RESOURCES",
                                         "QVIKE_RUNNER_MISSING", "QVIKE_RUNNER_TOO_OLD", "QVIKE_TOOL_FAILED",
                                         "QVIKE_WRONG_PASSWORD"])
        for name, text in texts.items():
            self.assertEqual(getattr(trn46ce, name[len("QVIKE_"):]), int(codes[name]))
            self.assertEqual(trn46ce.result_text(int(codes[name])), text)
        self.assertEqual(trn46ce.MAX_INPUT, int(re.search(r"#define QVIKE_MAX_INPUT_EX (\d+)", header).group(1)))
        for other in (10, -1):
            self.assertEqual(trn46ce.result_text(other), "unknown result code")
        self.assertEqual(trn46ce.Error(4).text, "required pointer is null")

    def test_each_result_of_the_input_has_its_own_error(self):
        # A host retries on memory run out, and tells the user of a bad
        # input or password only on 2 and 1.
        for result, error in ((1, trn46ce.WrongPasswordError), (2, trn46ce.InvalidInputError),
                              (9, trn46ce.OutOfResourcesError)):
            raised = trn46ce._error(result)
            self.assertIs(type(raised), error)
            self.assertEqual(raised.result, result)
        self.assertNotIsInstance(trn46ce._error(9), trn46ce.InvalidInputError)

    def test_version_is_the_headers(self):
        with open(os.environ["TRN46CE_VERSION_HEADER"], encoding="utf-8") as file:
            version = re.search(r'#define TRN46CE_VERSION_STRING "([^"]+)"', file.read()).group(1)
        self.assertEqual(trn46ce.__version__, version)


class OlderRunner(InWorkDirectory):
    """Beside a runner without the in-memory entry (result 7) the module
    falls back to the original exports, in a fresh interpreter (one process
    binds one libTRN46SL)."""

    SCRIPT = """
import json, sys, trn46ce
def outcome(call, *arguments):
    try:
        return ["ok", call(*arguments)]
    except trn46ce.TruncatedOutputError as error:
        return ["TruncatedOutputError", error.output]
    except trn46ce.Error as error:
        return [type(error).__name__, error.result]
read = lambda name: open(sys.argv[1] + "/" + name, "rb").read()
print(json.dumps([
    outcome(trn46ce.der_to_pem, read("rsa2048.der")),
    outcome(trn46ce.der_to_pem, read("large.der")),
    outcome(trn46ce.der_to_pem, b"no certificate"),
    outcome(trn46ce.pkcs12, read("modern.p12"), "Secret-124"),
    outcome(trn46ce.pkcs12, read("large.p12"), "Secret-123"),
    outcome(trn46ce.pkcs12, read("modern.p12"), "Secret\\n-123"),
    outcome(lambda bundle, password: trn46ce.pkcs12(bundle, password, key=False), read("modern.p12"), "Secret-123"),
]))
"""

    def test_the_original_exports_take_over(self):
        kit = os.path.join(self.files, "kit")
        os.mkdir(kit)
        shutil.copy(LIBRARY, os.path.join(kit, "libTRN46CE.so.1"))
        shutil.copy(os.environ["TRN46_OLDER_RUNNER"], os.path.join(kit, "libTRN46SL.so.1"))
        env = dict(os.environ, TRN46CE_LIBRARY=os.path.join(kit, "libTRN46CE.so.1"))
        run = subprocess.run([sys.executable, "-c", self.SCRIPT, DATA], env=env, cwd=self.work,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        der, large_der, junk, wrong, large_p12, line_feed, without_key = json.loads(run.stdout)
        self.assertEqual(der, ["ok", self.oracle_der_to_pem("rsa2048.der")])
        self.assertEqual(large_der, ["TruncatedOutputError", self.oracle_der_to_pem("large.der")[:8190]])
        self.assertEqual(junk, ["Error", 5])
        self.assertEqual(wrong, ["Error", 5])
        expected = self.oracle_pkcs12("large", "Secret-123", True)[:8190]
        self.assertEqual(large_p12, ["TruncatedOutputError", [expected, expected]])
        self.assertEqual(line_feed, ["Error", 3])
        self.assertEqual(without_key, ["ok", [self.oracle_pkcs12("modern", "Secret-123", True), None]])
        self.assertNothingLeft()


    NO_OUTPUT_SCRIPT = """
import sys, trn46ce
try:
    trn46ce.der_to_pem(open(sys.argv[1], "rb").read())
    print("converted")
except trn46ce.NoOutputError as error:
    print(error.result, error)
"""

    def test_no_output_from_the_original_exports_names_its_causes(self):
        """A folder others may write (no sticky bit) does not qualify, and a
        working name taken by a folder cannot be written: neither passes for
        a conversion."""
        kit = os.path.join(self.files, "kit")
        os.mkdir(kit)
        shutil.copy(LIBRARY, os.path.join(kit, "libTRN46CE.so.1"))
        shutil.copy(os.environ["TRN46_OLDER_RUNNER"], os.path.join(kit, "libTRN46SL.so.1"))
        env = dict(os.environ, TRN46CE_LIBRARY=os.path.join(kit, "libTRN46CE.so.1"))
        shared = os.path.join(self.work, "shared")
        taken = os.path.join(self.work, "taken")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        os.makedirs(os.path.join(taken, "TRN46CE0.tmp"))
        for folder in (shared, taken):
            with self.subTest(os.path.basename(folder)):
                run = subprocess.run([sys.executable, "-c", self.NO_OUTPUT_SCRIPT, os.path.join(DATA, "rsa2048.der")],
                                     env=env, cwd=folder, capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(run.stdout.startswith("0 no output came back"), run.stdout)
                for cause in ('"Working files"', "working name", "within 30 seconds"):
                    self.assertIn(cause, run.stdout)
        self.assertEqual(os.listdir(shared), [])
        self.assertEqual(os.listdir(taken), ["TRN46CE0.tmp"])


class Loading(InWorkDirectory):
    """Which library a fresh interpreter loads, with the module copied to a
    directory of its own."""

    def load(self, beside, environment):
        package = os.path.join(self.work, "site", "trn46ce")
        shutil.copytree(os.path.dirname(trn46ce.__file__), package,
                        ignore=shutil.ignore_patterns("__pycache__"))
        for name in beside:
            shutil.copy(os.path.join(os.path.dirname(LIBRARY), name), package)
        env = {key: value for key, value in os.environ.items()
               if key not in ("TRN46CE_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
        env.update(environment, PYTHONPATH=os.path.dirname(package))
        script = ("import sys, trn46ce\n"
                  "pem = trn46ce.der_to_pem(open(sys.argv[1], 'rb').read())\n"
                  "print(trn46ce._library._name, pem.startswith('-----BEGIN CERTIFICATE-----'))\n")
        run = subprocess.run([sys.executable, "-c", script, os.path.join(DATA, "rsa2048.der")],
                             env=env, cwd=self.work, capture_output=True, text=True)
        shutil.rmtree(os.path.dirname(package))
        return run

    def test_order_of_the_search(self):
        library_dir = os.path.dirname(LIBRARY)
        package = os.path.join(self.work, "site", "trn46ce")
        cases = [
            ("the environment variable first", ["libTRN46CE.so.1", "libTRN46SL.so.1"],
             {"TRN46CE_LIBRARY": LIBRARY}, LIBRARY),
            ("beside the module", ["libTRN46CE.so.1", "libTRN46SL.so.1"], {},
             os.path.join(package, "libTRN46CE.so.1")),
            ("the system's search", [], {"LD_LIBRARY_PATH": library_dir}, "libTRN46CE.so.1"),
        ]
        for what, beside, environment, loaded in cases:
            with self.subTest(what):
                run = self.load(beside, environment)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, "%s True\n" % loaded)

    def test_a_library_that_is_not_there(self):
        """trn46ce.LibraryNotFoundError at the first call, naming each path
        tried and TRN46CE_LIBRARY."""
        package = os.path.join(self.work, "site", "trn46ce")
        missing = os.path.join(self.work, "missing.so")
        cases = [("a wrong TRN46CE_LIBRARY", [], {"TRN46CE_LIBRARY": missing},
                  [missing + " (TRN46CE_LIBRARY: "])]
        if ctypes.util.find_library("TRN46CE") is None:  # not installed on this machine
            cases.append(("nothing anywhere", [], {},
                          [os.path.join(package, "libTRN46CE.so.1") + " (beside the module: not there)",
                           "libTRN46CE.so.1 (the system's search: "]))
        for what, beside, environment, named in cases:
            with self.subTest(what):
                run = self.load(beside, environment)
                self.assertNotEqual(run.returncode, 0)
                last = run.stderr.strip().splitlines()[-1]
                self.assertTrue(last.startswith("trn46ce.LibraryNotFoundError: the TRN46CE library was not "
                                                "found; tried "), last)
                for text in named + ["Set TRN46CE_LIBRARY to the library's path"]:
                    self.assertIn(text, last)

    def test_a_library_without_its_runner(self):
        """trn46ce.RunnerNotFoundError at the first call: the library was
        found, its runner was not, and the text names the runner's file and
        where it was looked for."""
        package = os.path.join(self.work, "site", "trn46ce")
        kit = os.path.join(self.files, "kit")
        os.mkdir(kit)
        shutil.copy(LIBRARY, os.path.join(kit, "libTRN46CE.so.1"))
        cases = [("beside the module", ["libTRN46CE.so.1"], {}, package),
                 ("named by TRN46CE_LIBRARY", [], {"TRN46CE_LIBRARY": os.path.join(kit, "libTRN46CE.so.1")}, kit)]
        for what, beside, environment, folder in cases:
            with self.subTest(what):
                run = self.load(beside, environment)
                self.assertNotEqual(run.returncode, 0)
                last = run.stderr.strip().splitlines()[-1]
                self.assertTrue(last.startswith("trn46ce.RunnerNotFoundError: the TRN46CE library %s was found, "
                                                "but its runner libTRN46SL.so.1 is missing: it was looked for at %s"
                                                % (os.path.join(folder, "libTRN46CE.so.1"),
                                                   os.path.join(folder, "libTRN46SL.so.1"))), last)

    def test_the_missing_library_is_an_error_of_the_module(self):
        previous = os.environ.get("TRN46CE_LIBRARY")
        os.environ["TRN46CE_LIBRARY"] = os.path.join(self.work, "missing.so")
        loaded, trn46ce._library = trn46ce._library, None
        try:
            with self.assertRaises(trn46ce.Error) as raised:
                trn46ce.der_to_pem(data("rsa2048.der"))
            self.assertIsInstance(raised.exception, trn46ce.LibraryNotFoundError)
            self.assertIsInstance(raised.exception, OSError)
            self.assertIsNone(raised.exception.result)
        finally:
            trn46ce._library = loaded
            if previous is None:
                del os.environ["TRN46CE_LIBRARY"]
            else:
                os.environ["TRN46CE_LIBRARY"] = previous


if __name__ == "__main__":
    unittest.main()
