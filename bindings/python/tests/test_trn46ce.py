"""The trn46ce module against the native library, compared with the OpenSSL
command line. Run by CTest with TRN46CE_LIBRARY (the library built),
TRN46_TEST_DATA (tests/data), TRN46CE_HEADER and TRN46CE_VERSION_HEADER (the
public headers), and the module on PYTHONPATH."""

import ctypes.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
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
            ("empty", b"", 3),
            ("one byte over the limit", b"\x30" * 8191, 3),
            ("no certificate", b"no certificate", 5),
            ("cut certificate", der[: len(der) // 2], 5),
        ]
        for what, value, result in cases:
            with self.subTest(what):
                with self.assertRaises(trn46ce.Error) as raised:
                    trn46ce.der_to_pem(value)
                self.assertEqual(raised.exception.result, result)
                self.assertEqual(raised.exception.text, trn46ce.result_text(result))
                self.assertIn("(result %d)" % result, str(raised.exception))
                self.assertNothingLeft()

    def test_a_text_at_the_limit_raises_with_what_came_back(self):
        with self.assertRaises(trn46ce.TruncatedOutputError) as raised:
            trn46ce.der_to_pem(data("large.der"))
        self.assertEqual(raised.exception.output, self.oracle_der_to_pem("large.der")[:8190])
        self.assertEqual(len(raised.exception.output), trn46ce.MAX_BYTES)

    def test_no_output_raises(self):
        os.mkdir("TRN46CE0.tmp")  # the input cannot be written
        with self.assertRaises(trn46ce.NoOutputError) as raised:
            trn46ce.der_to_pem(data("rsa2048.der"))
        self.assertEqual(raised.exception.result, 0)
        self.assertIsInstance(raised.exception, trn46ce.Error)

    def test_what_is_no_bytes_is_refused(self):
        with self.assertRaises(TypeError):
            trn46ce.der_to_pem("not bytes")


class Pkcs12(InWorkDirectory):
    def test_every_bundle_gives_the_command_lines_texts(self):
        for name, password in bundle_passwords():
            if name == "large":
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
        cases = [
            ("wrong password", modern, "Secret-124", 5),
            ("no password", modern, None, 5),
            ("no bundle", b"no bundle", "Secret-123", 5),
            ("empty bundle", b"", "Secret-123", 3),
            ("bundle over the limit", b"\x30" * 8191, "Secret-123", 3),
            ("password over the limit", modern, "x" * 257, 3),
            ("line feed", modern, "Secret\n-123", 3),
            ("zero byte", modern, b"Secret\x00-123", 3),
            ("0x1A", modern, "Secret\x1a-123", 3),
            ("a lone surrogate", modern, "Secret\udc80-123", 3),
        ]
        for what, bundle, password, result in cases:
            with self.subTest(what):
                with self.assertRaises(trn46ce.Error) as raised:
                    trn46ce.pkcs12(bundle, password)
                self.assertEqual(type(raised.exception), trn46ce.Error)
                self.assertEqual(raised.exception.result, result)
                self.assertEqual(raised.exception.text, trn46ce.result_text(result))
                self.assertNothingLeft()

    def test_the_longest_password_is_taken(self):
        password = dict(bundle_passwords())["long-password"]
        self.assertEqual(len(password.encode()), trn46ce.MAX_PASSWORD)
        certificates, _ = trn46ce.pkcs12(data("long-password.p12"), password)
        self.assertEqual(certificates, self.oracle_pkcs12("long-password", password, True))

    def test_texts_at_the_limit_raise_with_what_came_back(self):
        with self.assertRaises(trn46ce.TruncatedOutputError) as raised:
            trn46ce.pkcs12(data("large.p12"), "Secret-123")
        certificates, full = raised.exception.output
        expected = self.oracle_pkcs12("large", "Secret-123", True)[:8190]
        self.assertEqual((certificates, full), (expected, expected))

    def test_no_output_raises(self):
        os.mkdir("TRN46CE0.tmp")
        with self.assertRaises(trn46ce.NoOutputError):
            trn46ce.pkcs12(data("modern.p12"), "Secret-123")

    def test_other_password_types_are_refused(self):
        with self.assertRaises(TypeError):
            trn46ce.pkcs12(data("modern.p12"), 123)


class Texts(unittest.TestCase):
    def test_result_texts_are_the_headers(self):
        with open(os.environ["TRN46CE_HEADER"], encoding="utf-8") as file:
            header = file.read()
        codes = dict(re.findall(r"#define (QVIKE_\w+) (\d+)\n", header))
        texts = dict(re.findall(r"case (QVIKE_\w+):\s+return \"([^\"]*)\";", header))
        self.assertEqual(sorted(texts), ["QVIKE_BAD_LENGTH", "QVIKE_BUFFER_TOO_SMALL", "QVIKE_INVALID_INPUT",
                                         "QVIKE_NULL_ARGUMENT", "QVIKE_OK", "QVIKE_RUNNER_TOO_OLD",
                                         "QVIKE_TOOL_FAILED", "QVIKE_WRONG_PASSWORD"])
        for name, text in texts.items():
            self.assertEqual(getattr(trn46ce, name[len("QVIKE_"):]), int(codes[name]))
            self.assertEqual(trn46ce.result_text(int(codes[name])), text)
        for other in (8, -1):
            self.assertEqual(trn46ce.result_text(other), "unknown result code")
        self.assertEqual(trn46ce.Error(4).text, "required pointer is null")

    def test_version_is_the_headers(self):
        with open(os.environ["TRN46CE_VERSION_HEADER"], encoding="utf-8") as file:
            version = re.search(r'#define TRN46CE_VERSION_STRING "([^"]+)"', file.read()).group(1)
        self.assertEqual(trn46ce.__version__, version)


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
        tried and TRN46CE_LIBRARY; also without the runner beside the library."""
        package = os.path.join(self.work, "site", "trn46ce")
        missing = os.path.join(self.work, "missing.so")
        cases = [("a wrong TRN46CE_LIBRARY", [], {"TRN46CE_LIBRARY": missing},
                  [missing + " (TRN46CE_LIBRARY: "]),
                 ("no runner beside the library", ["libTRN46CE.so.1"], {},
                  [os.path.join(package, "libTRN46CE.so.1") + " (beside the module: ", "libTRN46SL.so.1"])]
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
