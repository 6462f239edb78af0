"""TRN46CE from Python: certificate material to PEM text, through the native
library (ctypes; nothing to compile).

    import trn46ce
    pem = trn46ce.der_to_pem(open("cert.der", "rb").read())
    certificates, full = trn46ce.pkcs12(open("bundle.p12", "rb").read(), "password")
    certificates, _ = trn46ce.pkcs12(open("bundle.p12", "rb").read(), "password", key=False)

The library is found, in this order: at the path in the environment
variable TRN46CE_LIBRARY; beside this module (libTRN46CE.so.1 or
libTRN46CE.so; TRN46CE.dll on Windows); through the system loader's usual
search (LD_LIBRARY_PATH, the ld.so cache; on Windows the DLL search path).
It is loaded at the first call, which raises LibraryNotFoundError (a
trn46ce.Error) naming every path tried when none loads. Its tool runner,
libTRN46SL (TRN46SL.dll), must stand beside it: without it the first call
raises RunnerNotFoundError, which names the runner's file and where it was
looked for. The wheel that the build
makes carries both libraries beside the module.

Calls go to the library's file-free exports, QVIKE_DerToPemEx and
QVIKE_Pkcs12Ex: no working file, no lock, any current directory, inputs up
to MAX_INPUT bytes, texts never cut, and a wrong password
(WrongPasswordError) told apart from what is no certificate or bundle
(InvalidInputError); calls from several threads run at once. With an older
library that lacks them, or beside an older runner (result 7), the module
falls back to the original exports: they work through files in the current
directory, which must then be writable, take inputs up to MAX_BYTES bytes,
and report both failures as Error with result 5. Texts are the library's
bytes decoded as UTF-8 (with errors="surrogateescape"); on Windows their
lines end in CR LF.
"""

import ctypes
import os
import sys
import threading
from typing import Optional, Tuple, Union

__all__ = [
    "MAX_BYTES", "MAX_INPUT", "MAX_PASSWORD", "LOCK_TIMEOUT_MS", "OK", "WRONG_PASSWORD", "INVALID_INPUT", "BAD_LENGTH",
    "NULL_ARGUMENT", "TOOL_FAILED", "BUFFER_TOO_SMALL", "RUNNER_TOO_OLD", "RUNNER_MISSING", "OUT_OF_RESOURCES", "Error",
    "WrongPasswordError", "InvalidInputError", "OutOfResourcesError", "NoOutputError", "TruncatedOutputError", "LibraryNotFoundError", "RunnerNotFoundError",
    "result_text",
    "der_to_pem", "pkcs12",
]
__version__ = "1.2.0"

#: The most bytes an input of the original exports may hold, and the most
#: bytes of a text they return.
MAX_BYTES = 8190
#: The most bytes an input of the file-free exports may hold.
MAX_INPUT = 1048576
#: The longest password, in bytes.
MAX_PASSWORD = 256
#: The longest a call of the original exports waits for the calls before it.
LOCK_TIMEOUT_MS = 30000

# The result codes of trn46ce.h.
OK = 0
WRONG_PASSWORD = 1
INVALID_INPUT = 2
BAD_LENGTH = 3
NULL_ARGUMENT = 4
TOOL_FAILED = 5
BUFFER_TOO_SMALL = 6
RUNNER_TOO_OLD = 7
RUNNER_MISSING = 8
OUT_OF_RESOURCES = 9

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
    RUNNER_MISSING: "TRN46SL is missing: it is not beside the TRN46CE library",
    OUT_OF_RESOURCES: "out of memory or another resource: the call may be tried again",
}


def result_text(result: int) -> str:
    """A short English text for a result code: QVIKE_ResultText of the header."""
    return _RESULT_TEXTS.get(result, "unknown result code")


class Error(Exception):
    """A conversion that gave no usable text. `result` is the library's result
    code (1 to 9; 0 for NoOutputError and TruncatedOutputError, None for
    LibraryNotFoundError), `text` its short text."""

    def __init__(self, result: Optional[int], message: Optional[str] = None):
        self.result = result
        self.text = result_text(result)
        super().__init__(message or "%s (result %d)" % (self.text, result))


class WrongPasswordError(Error):
    """The password does not open the bundle (result 1)."""


class InvalidInputError(Error):
    """The input is no certificate or bundle that can be converted (result 2)."""


class OutOfResourcesError(Error):
    """Memory or another resource ran out during the call (result 9):
    nothing is said about the input, and the same call may be made again
    later."""


_ERRORS = {WRONG_PASSWORD: WrongPasswordError, INVALID_INPUT: InvalidInputError,
           OUT_OF_RESOURCES: OutOfResourcesError}


def _error(result: int) -> Error:
    return _ERRORS.get(result, Error)(result)


class NoOutputError(Error):
    """Result 0 with no text, from the original exports: not a conversion.
    They work through files in the current folder and give nothing back when
    that folder does not qualify for them (another account may remove or
    rename files in it, or its volume keeps no access rights: "Working
    files" in docs/working-files.md), when a working name is taken by something the
    call cannot remove, when the call did not get the folder's lock within
    LOCK_TIMEOUT_MS, or when the tool produced nothing."""

    def __init__(self) -> None:
        super().__init__(OK, "no output came back (result 0 with no text), so nothing was converted: "
                             "the current folder may not qualify for the working files (another account "
                             "may remove or rename files in it, or its volume keeps no access rights; see "
                             "\"Working files\" in docs/working-files.md), a working name (TRN46CE0.tmp and the "
                             "others) may be taken by something the call cannot remove, or the call did "
                             "not get the folder's lock within %d seconds" % (LOCK_TIMEOUT_MS // 1000))


class TruncatedOutputError(Error):
    """A text came back from the original exports with exactly MAX_BYTES
    bytes: they cut longer texts there without another sign, so it may be
    incomplete (a cut full text may hold no private key). `output` holds what
    came back: the str, or for pkcs12 the (certificates, full) pair."""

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


def _runner_name():
    return "TRN46SL.dll" if sys.platform == "win32" else "libTRN46SL.so.1"


class RunnerNotFoundError(Error, OSError):
    """The TRN46CE library was found, but its tool runner (libTRN46SL.so.1;
    TRN46SL.dll on Windows) was not beside it. `library` is the library's
    path, `runner` the path the runner was looked for at; `result` is
    RUNNER_MISSING (8)."""

    def __init__(self, library: str, detail: Optional[str] = None):
        self.library = library
        self.runner = os.path.join(os.path.dirname(library), _runner_name())
        message = ("the TRN46CE library %s was found, but its runner %s is missing: it was looked for at %s"
                   % (library, _runner_name(), self.runner))
        if detail:
            message += " (%s)" % detail
        super().__init__(RUNNER_MISSING, message + "; install both libraries of one package side by side")


_library = None


def _library_names():
    if sys.platform == "win32":
        return ["TRN46CE.dll"]
    return ["libTRN46CE.so.1", "libTRN46CE.so"]


def _declare(library):
    """The argument types of each export; False for the Ex exports when the
    library is an older one without them."""
    i32, bytes_in, buffer, length = ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)
    library.QVIKE_DerToPem.argtypes = [bytes_in, i32, buffer, length]
    library.QVIKE_DerToPem.restype = i32
    library.QVIKE_Pkcs12.argtypes = [bytes_in, i32, bytes_in, i32, buffer, length, buffer, length]
    library.QVIKE_Pkcs12.restype = i32
    try:
        library.QVIKE_DerToPemEx.argtypes = [bytes_in, i32, buffer, i32, length]
        library.QVIKE_Pkcs12Ex.argtypes = [bytes_in, i32, bytes_in, i32, buffer, i32, length, buffer, i32, length]
    except AttributeError:
        return False
    library.QVIKE_DerToPemEx.restype = i32
    library.QVIKE_Pkcs12Ex.restype = i32
    # The same export for der_to_pem's usual call, without argument types:
    # it is given only bytes, ints, a buffer and a pointer to a c_int32, which
    # ctypes passes as they are, without the checks that cost about as much
    # as a short conversion's tenth.
    library.trn46ce_der_to_pem_ex = library["QVIKE_DerToPemEx"]
    library.trn46ce_der_to_pem_ex.restype = i32
    return True


def _load():
    global _library
    if _library is not None:
        return _library
    loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL  # stdcall on Windows
    named = os.environ.get("TRN46CE_LIBRARY")
    tried = []
    if named:
        candidates = [(named, "TRN46CE_LIBRARY")]
    else:
        here = os.path.dirname(os.path.abspath(__file__))
        beside = [os.path.join(here, name) for name in _library_names()]
        candidates = [(path, "beside the module") for path in beside if os.path.exists(path)]
        tried = [(path, "beside the module: not there") for path in beside if not os.path.exists(path)]
        if not candidates:
            candidates = [(_library_names()[0], "the system's search")]
    library = None
    for path, where in candidates:
        try:
            library = loader(path)
            break
        except OSError as error:
            # Natively the library is linked against its runner: the loader
            # refuses the library when the runner is not there.
            if "libTRN46SL" in str(error) and os.path.exists(path):
                raise RunnerNotFoundError(os.path.abspath(path), "the loader: %s" % error) from error
            tried.append((path, "%s: %s" % (where, error)))
    if library is None:
        raise LibraryNotFoundError(tried)
    library.trn46ce_has_ex = _declare(library)
    library.trn46ce_path = _loaded_path(library, path)
    _library = library
    return library


def _loaded_path(library, fallback: str) -> str:
    """The full path of the library file that was loaded."""
    try:
        if sys.platform == "win32":
            name = ctypes.create_unicode_buffer(32768)
            if ctypes.windll.kernel32.GetModuleFileNameW(ctypes.c_void_p(library._handle), name, len(name)):
                return name.value
        else:
            class DlInfo(ctypes.Structure):
                _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                            ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]
            info = DlInfo()
            dladdr = ctypes.CDLL(None).dladdr
            dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
            if dladdr(ctypes.cast(library.QVIKE_DerToPem, ctypes.c_void_p), ctypes.byref(info)) and info.dli_fname:
                return os.path.abspath(os.fsdecode(info.dli_fname))
    except (AttributeError, OSError):
        pass
    return os.path.abspath(fallback)


def _ex_error(library, result: int) -> Error:
    if result == RUNNER_MISSING:
        return RunnerNotFoundError(library.trn46ce_path)
    return _error(result)


def _text(buffer, length: int) -> str:
    # The slice copies the text alone, not the whole buffer.
    return buffer[:length].decode("utf-8", "surrogateescape")


def _input(data, what: str, limit: int) -> bytes:
    if type(data) is bytes and 1 <= len(data) <= limit:
        return data  # the usual case, at once
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("%s must be bytes, not %s" % (what, type(data).__name__))
    data = bytes(data)
    if not 1 <= len(data) <= limit:
        raise Error(BAD_LENGTH, "%s must hold 1 to %d bytes, not %d (result %d)"
                    % (what, limit, len(data), BAD_LENGTH))
    return data


class _Room:
    """A buffer for one text of an Ex export, and the length beside it."""

    def __init__(self, capacity: int):
        self.buffer = ctypes.create_string_buffer(capacity)
        self.capacity = capacity
        self.length = ctypes.c_int32(0)
        self.length_pointer = ctypes.byref(self.length)

    def grow(self):
        """Room for what the last call said the text needs."""
        needed = self.length.value
        if needed > self.capacity:
            self.wipe()
            self.buffer = ctypes.create_string_buffer(needed)
            self.capacity = needed

    def wipe(self):
        ctypes.memset(self.buffer, 0, self.capacity)

    def text(self) -> str:
        return _text(self.buffer, self.length.value)


# Room for most texts at once; the library says what a longer one needs.
_FIRST_CAPACITY = 16384


class _Rooms(threading.local):
    """Each thread's buffers for the Ex exports, made at its first call and
    kept for the next ones (a buffer made anew costs more than a short
    conversion): one for a certificate's text, two for a bundle's. The one
    that receives a private key is wiped after every call."""

    def __init__(self):
        self.pem = _Room(_FIRST_CAPACITY)
        self.certificates = _Room(_FIRST_CAPACITY)
        self.full = _Room(_FIRST_CAPACITY)


_rooms = _Rooms()


def _call_with_room(call, rooms):
    """Calls an Ex export, again with larger buffers while it answers 6."""
    result = call()
    for _ in range(3):
        if result != BUFFER_TOO_SMALL:
            break
        for room in rooms:
            room.grow()
        result = call()
    return result


def der_to_pem(certificate: bytes) -> str:
    """One X.509 certificate in DER encoding to PEM text.

    Raises Error with result 3 for an empty certificate or one over
    MAX_INPUT bytes, InvalidInputError for bytes that are no certificate.
    With the original exports (an older library or runner): Error with
    result 3 over MAX_BYTES, result 5 for what is no certificate;
    NoOutputError when no text came back; TruncatedOutputError (never a
    silent cut) when the text reached MAX_BYTES bytes.
    """
    library = _library or _load()
    if library.trn46ce_has_ex:
        data = _input(certificate, "the certificate", MAX_INPUT)
        pem = _rooms.pem
        convert = library.trn46ce_der_to_pem_ex
        result = convert(data, len(data), pem.buffer, pem.capacity, pem.length_pointer)
        if result == OK:
            return pem.buffer[:pem.length.value].decode("utf-8", "surrogateescape")
        if result == BUFFER_TOO_SMALL:
            result = _call_with_room(lambda: convert(data, len(data), pem.buffer, pem.capacity, pem.length_pointer),
                                     [pem])
        if result == OK:
            return pem.text()
        if result != RUNNER_TOO_OLD:
            raise _ex_error(library, result)
    data = _input(certificate, "the certificate", MAX_BYTES)
    output = ctypes.create_string_buffer(MAX_BYTES)
    length = ctypes.c_int32(0)
    result = library.QVIKE_DerToPem(data, len(data), output, ctypes.byref(length))
    if result != OK:
        raise Error(result)
    if length.value == 0:
        raise NoOutputError()
    pem = _text(output, length.value)
    if length.value == MAX_BYTES:
        raise TruncatedOutputError(pem)
    return pem


def _password_bytes(password) -> bytes:
    if password is None:
        return b""
    if isinstance(password, str):
        try:
            return password.encode("utf-8")
        except UnicodeEncodeError as error:  # a lone surrogate
            raise Error(BAD_LENGTH, "the password cannot be passed as UTF-8 (%s) (result %d)"
                        % (error.reason, BAD_LENGTH)) from error
    if isinstance(password, (bytes, bytearray, memoryview)):
        return bytes(password)
    raise TypeError("the password must be str, bytes or None, not %s" % type(password).__name__)


def pkcs12(bundle: bytes, password: Union[str, bytes, None], *, key: bool = True) -> Tuple[str, Optional[str]]:
    """A PKCS#12 bundle to two PEM texts: (certificates, full).

    `certificates` holds the bundle's certificates alone (empty for a bundle
    without any); `full` the certificates and the private key, encrypted
    under the same password ("ENCRYPTED PRIVATE KEY"), or unencrypted
    ("PRIVATE KEY") when the password is None or empty. A str password is
    passed as UTF-8 (one that cannot be, holding a lone surrogate, raises
    Error with result 3); bytes as they are, all of them (at most
    MAX_PASSWORD bytes; no zero byte).

    With key=False only the certificates are wanted: the private key is
    neither decrypted nor written, `full` is None, and the call is faster
    (no key derivation for the key). The errors are the same. Beside an
    older runner the original export makes both texts anyway; the full
    text is wiped, not returned.

    Raises WrongPasswordError when the password does not open the bundle,
    InvalidInputError for what is no bundle that can be converted, Error
    with result 3 for a length out of range or a password the library
    refuses; NoOutputError when no full text came back. With the original
    exports (an older library or runner) the bundle may hold MAX_BYTES bytes,
    the password no line feed or 0x1A either, both failures raise Error with
    result 5, and TruncatedOutputError (never a silent cut) is raised when
    either text reached MAX_BYTES bytes.
    """
    secret = _password_bytes(password)
    library = _load()
    if len(secret) > MAX_PASSWORD:
        raise Error(BAD_LENGTH, "the password must hold at most %d bytes, not %d (result %d)"
                    % (MAX_PASSWORD, len(secret), BAD_LENGTH))
    if library.trn46ce_has_ex:
        data = _input(bundle, "the bundle", MAX_INPUT)
        certificates, full = _rooms.certificates, _rooms.full
        try:
            # Without the key: a null full buffer, capacity 0, no length.
            result = _call_with_room(
                lambda: library.QVIKE_Pkcs12Ex(data, len(data), secret or None, len(secret),
                                               certificates.buffer, certificates.capacity,
                                               certificates.length_pointer,
                                               full.buffer if key else None, full.capacity if key else 0,
                                               full.length_pointer if key else None),
                [certificates, full] if key else [certificates])
            if result == OK:
                if not key:
                    return certificates.text(), None
                if full.length.value == 0:
                    raise NoOutputError()
                return certificates.text(), full.text()
        finally:
            if key:
                full.wipe()
        if result != RUNNER_TOO_OLD:
            raise _ex_error(library, result)

    data = _input(bundle, "the bundle", MAX_BYTES)
    certificates = ctypes.create_string_buffer(MAX_BYTES)
    full = ctypes.create_string_buffer(MAX_BYTES)
    certificates_length = ctypes.c_int32(0)
    full_length = ctypes.c_int32(0)
    try:
        result = library.QVIKE_Pkcs12(data, len(data), secret or None, len(secret),
                                      certificates, ctypes.byref(certificates_length),
                                      full, ctypes.byref(full_length))
        if result != OK:
            raise Error(result)
        if full_length.value == 0:
            raise NoOutputError()
        texts = (_text(certificates, certificates_length.value), _text(full, full_length.value))
    finally:
        ctypes.memset(full, 0, MAX_BYTES)
    if MAX_BYTES in (certificates_length.value, full_length.value):
        raise TruncatedOutputError(texts if key else (texts[0], None))
    return texts if key else (texts[0], None)
