"""Finding and loading the TRN46CE library, and declaring its exports'
argument types; the errors of a library or runner that is not there."""

import ctypes
import os
import sys
from typing import Optional

from ._constants import RUNNER_MISSING
from ._errors import Error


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


def load():
    """Finds and loads the library, with its exports declared; raises
    LibraryNotFoundError or RunnerNotFoundError."""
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
