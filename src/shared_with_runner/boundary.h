// The edge of an exported function or runner entry: a C host cannot meet a
// C++ exception, and one that left through the interface would end the host
// process. Everything below an entry returns its failures as results; this
// is the last net, for what the code below does not handle itself.
#pragma once

#include <cstdint>

// Returns what body returns. An exception that leaves body gives onFailure
// instead, with each length given set to 0 (null ones are skipped): no text
// is reported from a call that did not finish.
template <typename Result, typename Body, typename... Lengths>
Result CaughtAtBoundary(Result onFailure, Body&& body, Lengths*... lengths) noexcept
{
    try {
        return body();
    } catch (...) {
        ((lengths != nullptr ? (void)(*lengths = 0) : (void)0), ...);
        return onFailure;
    }
}
