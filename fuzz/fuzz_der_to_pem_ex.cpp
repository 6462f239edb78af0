// QVIKE_DerToPemEx with the real runner on arbitrary bytes: asked for the
// size first, then given exactly that much room; its text the same as the
// original export's wherever that one is not cut; no file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "trn46ce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t needed = -1;
    const int32_t asked = QVIKE_DerToPemEx(data, static_cast<int32_t>(size), nullptr, 0, &needed);
    Require(asked == QVIKE_BUFFER_TOO_SMALL || asked == QVIKE_INVALID_INPUT || asked == QVIKE_BAD_LENGTH ||
                asked == QVIKE_NULL_ARGUMENT,
            "an unexpected result code for an empty buffer");
    RequireNothingLeft();
    if (asked != QVIKE_BUFFER_TOO_SMALL) {
        Require(asked == QVIKE_BAD_LENGTH || asked == QVIKE_NULL_ARGUMENT || needed == 0, "a length after a failure");
        return 0;
    }
    Require(needed > 0, "no size for a text that does not fit");
    std::vector<char> pem(static_cast<std::size_t>(needed));
    int32_t length = -1;
    Require(QVIKE_DerToPemEx(data, static_cast<int32_t>(size), pem.data(), needed, &length) == QVIKE_OK,
            "the size it asked for is not enough");
    Require(length == needed, "a text of another size the second time");

    // The original export on the same input: the same text, or, where it
    // fails, the Ex form never succeeds.
    static std::vector<unsigned char> original(QVIKE_MAX_BYTES);
    int32_t originalLength = -1;
    if (QVIKE_DerToPem(data, static_cast<int32_t>(size), original.data(), &originalLength) == QVIKE_OK &&
        originalLength > 0 && originalLength < QVIKE_MAX_BYTES) {
        Require(originalLength == length && std::memcmp(original.data(), pem.data(), pem.size()) == 0,
                "a text other than the original export's");
    }
    RequireNothingLeft();
    return 0;
}
