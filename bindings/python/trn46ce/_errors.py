"""The module's errors for the library's result codes, with the header's
texts for them."""

from typing import Optional, Tuple, Union

from ._constants import (BAD_LENGTH, BUFFER_TOO_SMALL, INVALID_INPUT, LOCK_TIMEOUT_MS, MAX_BYTES, NULL_ARGUMENT, OK,
                         OUT_OF_RESOURCES, RUNNER_MISSING, RUNNER_TOO_OLD, TOOL_FAILED, WRONG_PASSWORD)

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
