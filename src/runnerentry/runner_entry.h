// Finding the tool runner's in-memory entry (ordinal 2 of TRN46SL) at run
// time. TRN46CE imports only ordinal 1, so that it still loads, and its
// original exports still work, beside an older runner that lacks the
// in-memory entry.
#pragma once

#include "tool_runner.h"

// The in-memory entry of the runner that TRN46CE is bound to, or null when
// that runner has none. Looked up once, when first needed.
ConvertInMemoryEntry FindInMemoryEntry();
