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
import threading
from typing import Optional, Tuple, Union

from . import _loading
from ._constants import (BAD_LENGTH, BUFFER_TOO_SMALL, INVALID_INPUT, LOCK_TIMEOUT_MS, MAX_BYTES, MAX_INPUT,
                         MAX_PASSWORD, NULL_ARGUMENT, OK, OUT_OF_RESOURCES, RUNNER_MISSING, RUNNER_TOO_OLD,
                         TOOL_FAILED, WRONG_PASSWORD)
from ._errors import (Error, InvalidInputError, NoOutputError, OutOfResourcesError, TruncatedOutputError,
                      WrongPasswordError, _error, result_text)
from ._loading import LibraryNotFoundError, RunnerNotFoundError

__all__ = [
    "MAX_BYTES", "MAX_INPUT", "MAX_PASSWORD", "LOCK_TIMEOUT_MS", "OK", "WRONG_PASSWORD", "INVALID_INPUT", "BAD_LENGTH",
    "NULL_ARGUMENT", "TOOL_FAILED", "BUFFER_TOO_SMALL", "RUNNER_TOO_OLD", "RUNNER_MISSING", "OUT_OF_RESOURCES", "Error",
    "WrongPasswordError", "InvalidInputError", "OutOfResourcesError", "NoOutputError", "TruncatedOutputError", "LibraryNotFoundError", "RunnerNotFoundError",
    "result_text",
    "der_to_pem", "pkcs12",
]
__version__ = "1.2.0"

# The errors are the module's own, as tracebacks and reprs name them.
for _public in (Error, WrongPasswordError, InvalidInputError, OutOfResourcesError, NoOutputError,
                TruncatedOutputError, LibraryNotFoundError, RunnerNotFoundError):
    _public.__module__ = __name__
del _public

# The library, loaded at the first call.
_library = None


def _load():
    global _library
    if _library is None:
        _library = _loading.load()
    return _library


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
