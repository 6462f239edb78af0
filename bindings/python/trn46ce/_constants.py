"""The limits and result codes of trn46ce.h, as the module repeats them
(tests/check-binding-constants.py holds them to the header)."""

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
