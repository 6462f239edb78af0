// QVIKE_DerToPem with the real runner on arbitrary bytes.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "trn46ce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<unsigned char> pem(QVIKE_MAX_BYTES);
    int32_t length = -1;
    const int32_t result = QVIKE_DerToPem(data, static_cast<int32_t>(size), pem.data(), &length);
    Require(result == QVIKE_OK || result == QVIKE_BAD_LENGTH || result == QVIKE_NULL_ARGUMENT ||
                result == QVIKE_TOOL_FAILED,
            "an unknown result code");
    if (result != QVIKE_BAD_LENGTH && result != QVIKE_NULL_ARGUMENT) {
        RequireLength(length);
        Require(result == QVIKE_OK || length == 0, "output after a failed run");
    }
    RequireNothingLeft();
    return 0;
}
