"""TRN46CE from Python: certificate material to PEM text, through the native
library (ctypes; nothing to compile).

    import trn46ce
    pem = trn46ce.der_to_pem(open("cert.der", "rb").read())
    certificates, full = trn46ce.pkcs12(open("bundle.p12", "rb").read(), "password")

The library is found, in this order: at the path in the environment
variable TRN46CE_LIBRARY; beside this module (libTRN46CE.so.1 or
libTRN46CE.so; TRN46CE.dll on Windows); through the system loader's usual
search (LD_LIBRARY_PATH, the ld.so cache; on Windows the DLL search path).
It is loaded at the first call, which raises LibraryNotFoundError (a
trn46ce.Error) naming every path tried when none loads. Its tool runner,
libTRN46SL (TRN46SL.dll), must stand beside it. The wheel that the build
makes carries both libraries beside the module.

Every call works through files in the current directory, which must be
writable; calls may overlap (the library serialises them). Texts are the
library's bytes decoded as UTF-8 (with errors="surrogateescape"); on Windows
their lines end in CR LF.
"""

import ctypes
import os
import sys
from typing import Optional, Tuple, Union

__all__ = [
    "MAX_BYTES", "MAX_PASSWORD", "OK", "BAD_LENGTH", "NULL_ARGUMENT", "TOOL_FAILED",
    "Error", "NoOutputError", "TruncatedOutputError", "LibraryNotFoundError", "result_text", "der_to_pem",
    "pkcs12",
]
__version__ = "1.2.0"

#: The most bytes any input may hold and any output receives.
MAX_BYTES = 8190
#: The longest password, in bytes.
MAX_PASSWORD = 256

# The result codes of trn46ce.h.
OK = 0
WRONG_PASSWORD = 1
INVALID_INPUT = 2
BAD_LENGTH = 3
NULL_ARGUMENT = 4
TOOL_FAILED = 5
BUFFER_TOO_SMALL = 6
RUNNER_TOO_OLD = 7

# The texts of QVIKE_ResultText in trn46ce.h.
_RESULT_TEXTS = {
    OK: "no error",
    WRONG_PASSWORD: "the password does not open the bundle",
    INVALID_INPUT: "not a certificate or bundle that can be converted",
    BAD_LENGTH: "length out of range or unusable password",
    NULL_ARGUMENT: "required pointer is null",
    TOOL_FAILED: "conversion failed: invalid input or wrong password",
    BUFFER_TOO_SMALL: "buffer too small: the lengths tell the sizes needed",
    RUNNER_TOO_OLD: "TRN46SL is too old for this function: it has no in-memory entry",
}


def result_text(result: int) -> str:
    """A short English text for a result code: QVIKE_ResultText of the header."""
    return _RESULT_TEXTS.get(result, "unknown result code")


class Error(Exception):
    """A conversion that gave no usable text. `result` is the library's result
    code (3, 4 or 5; 0 for the subclasses below), `text` its short text."""

    def __init__(self, result: int, message: Optional[str] = None):
        self.result = result
        self.text = result_text(result)
        super().__init__(message or "%s (result %d)" % (self.text, result))


class NoOutputError(Error):
    """Result 0 with no text: a working file could not be written (is the
    current directory writable?), the call did not get its turn within 30
    seconds, or the tool produced nothing."""

    def __init__(self) -> None:
        super().__init__(OK, "no output came back (result 0 with length 0): is the current "
                             "directory writable, or were other calls holding it for 30 seconds?")


class TruncatedOutputError(Error):
    """A text came back with exactly MAX_BYTES bytes: the library cuts longer
    texts there without another sign, so it may be incomplete (a cut full text
    may hold no private key). `output` holds what came back: the str, or for
    pkcs12 the (certificates, full) pair."""

    def __init__(self, output: Union[str, Tuple[str, str]]):
        self.output = output
        super().__init__(OK, "the output reached %d bytes, the library's limit, and may have "
                             "been cut" % MAX_BYTES)


class LibraryNotFoundError(Error, OSError):
    """No TRN46CE library could be loaded, raised at the first call. The
    text names every path tried and what the loader said, and how to point
    the module at the library (TRN46CE_LIBRARY). `result` is None: the
    library was never called. It is an OSError too, as the loader's own
    error was."""

    def __init__(self, tried):
        self.tried = tried
        message = ("the TRN46CE library was not found; tried %s. Set TRN46CE_LIBRARY to the library's path, "
                   "or put %s and its runner beside the module (%s)"
                   % ("; ".join("%s (%s)" % attempt for attempt in tried), _library_names()[0],
                      os.path.dirname(os.path.abspath(__file__))))
        super().__init__(None, message)
        self.text = "library not found"


_library = None


def _library_names():
    if sys.platform == "win32":
        return ["TRN46CE.dll"]
    return ["libTRN46CE.so.1", "libTRN46CE.so"]


def _load():
    global _library
    if _library is not None:
        return _library
    loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL  # stdcall on Windows
    named = os.environ.get("TRN46CE_LIBRARY")
    if named:
        candidates = [(named, "TRN46CE_LIBRARY")]
    else:
        here = os.path.dirname(os.path.abspath(__file__))
        beside = [os.path.join(here, name) for name in _library_names()]
        candidates = [(path, "beside the module") for path in beside if os.path.exists(path)]
        if not candidates:
            candidates = [(_library_names()[0], "the system's search")]
    library = None
    tried = [(path, "beside the module: not there") for path in beside if not os.path.exists(path)] \
        if not named else []
    for path, where in candidates:
        try:
            library = loader(path)
            break
        except OSError as error:
            tried.append((path, "%s: %s" % (where, error)))
    if library is None:
        raise LibraryNotFoundError(tried)

    i32, buffer, length = ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)
    library.QVIKE_DerToPem.argtypes = [buffer, i32, ctypes.c_char_p, length]
    library.QVIKE_DerToPem.restype = i32
    library.QVIKE_Pkcs12.argtypes = [buffer, i32, buffer, i32, ctypes.c_char_p, length, ctypes.c_char_p, length]
    library.QVIKE_Pkcs12.restype = i32
    _library = library
    return library


def _text(buffer, length: ctypes.c_int32) -> str:
    return buffer.raw[: length.value].decode("utf-8", "surrogateescape")


def _input(data, what: str) -> bytes:
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("%s must be bytes, not %s" % (what, type(data).__name__))
    data = bytes(data)
    if not 1 <= len(data) <= MAX_BYTES:
        raise Error(BAD_LENGTH, "%s must hold 1 to %d bytes, not %d (result %d)"
                    % (what, MAX_BYTES, len(data), BAD_LENGTH))
    return data


def der_to_pem(certificate: bytes) -> str:
    """One X.509 certificate in DER encoding to PEM text.

    Raises Error with result 3 for an empty certificate or one over
    MAX_BYTES, with result 5 for bytes that are no certificate;
    NoOutputError when no text came back; TruncatedOutputError (never a
    silent cut) when the text reached MAX_BYTES bytes.
    """
    data = _input(certificate, "the certificate")
    output = ctypes.create_string_buffer(MAX_BYTES)
    length = ctypes.c_int32(0)
    result = _load().QVIKE_DerToPem(data, len(data), output, ctypes.byref(length))
    if result != OK:
        raise Error(result)
    if length.value == 0:
        raise NoOutputError()
    pem = _text(output, length)
    if length.value == MAX_BYTES:
        raise TruncatedOutputError(pem)
    return pem


def pkcs12(bundle: bytes, password: Union[str, bytes, None]) -> Tuple[str, str]:
    """A PKCS#12 bundle to two PEM texts: (certificates, full).

    `certificates` holds the bundle's certificates alone (empty for a bundle
    without any); `full` the certificates and the private key, encrypted
    under the same password ("ENCRYPTED PRIVATE KEY"), or unencrypted
    ("PRIVATE KEY") when the password is None or empty. A str password is
    passed as UTF-8 (one that cannot be, holding a lone surrogate, raises
    Error with result 3); bytes as they are (at most MAX_PASSWORD bytes, no
    line feed, zero byte or 0x1A).

    Raises Error with result 3 for a length out of range or a password the
    library refuses, with result 5 for a wrong password or what is no
    bundle; NoOutputError when no text came back; TruncatedOutputError
    (never a silent cut) when either text reached MAX_BYTES bytes.
    """
    data = _input(bundle, "the bundle")
    if password is None:
        secret = b""
    elif isinstance(password, str):
        try:
            secret = password.encode("utf-8")
        except UnicodeEncodeError as error:  # a lone surrogate
            raise Error(BAD_LENGTH, "the password cannot be passed as UTF-8 (%s) (result %d)"
                        % (error.reason, BAD_LENGTH)) from error
    elif isinstance(password, (bytes, bytearray, memoryview)):
        secret = bytes(password)
    else:
        raise TypeError("the password must be str, bytes or None, not %s" % type(password).__name__)
    if len(secret) > MAX_PASSWORD:
        raise Error(BAD_LENGTH, "the password must hold at most %d bytes, not %d (result %d)"
                    % (MAX_PASSWORD, len(secret), BAD_LENGTH))

    certificates = ctypes.create_string_buffer(MAX_BYTES)
    full = ctypes.create_string_buffer(MAX_BYTES)
    certificates_length = ctypes.c_int32(0)
    full_length = ctypes.c_int32(0)
    result = _load().QVIKE_Pkcs12(data, len(data), secret or None, len(secret),
                                  certificates, ctypes.byref(certificates_length),
                                  full, ctypes.byref(full_length))
    if result != OK:
        raise Error(result)
    if full_length.value == 0:
        raise NoOutputError()
    texts = (_text(certificates, certificates_length), _text(full, full_length))
    if MAX_BYTES in (certificates_length.value, full_length.value):
        raise TruncatedOutputError(texts)
    return texts
