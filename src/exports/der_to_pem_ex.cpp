// QVIKE_DerToPemEx: the in-memory form of QVIKE_DerToPem. It checks its
// arguments and hands the rest to the runner's in-memory entry: no file, no
// folder, no lock.
#include "boundary.h"
#include "runner_entry.h"
#include "trn46ce.h"

namespace {

int32_t DerToPemEx(const uint8_t* input, int32_t inputLength, char* output, int32_t outputCapacity,
                   int32_t* outputLength)
{
    if (inputLength <= 0 || inputLength > QVIKE_MAX_INPUT_EX) {
        return QVIKE_BAD_LENGTH;
    }
    if (input == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
    if (outputCapacity < 0) {
        return QVIKE_BAD_LENGTH;
    }
    if ((output == nullptr && outputCapacity != 0) || outputLength == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
    *outputLength = 0;
    int32_t failure = 0;
    const ConvertInMemoryEntry convert = FindInMemoryEntry(failure);
    if (convert == nullptr) {
        return failure;
    }
    // The runner's results are this function's: 0, 2, 6 or 9.
    return convert(kConvertCertificate, input, inputLength, nullptr, 0, output, outputCapacity, outputLength,
                   nullptr, 0, nullptr);
}

}  // namespace

// The contract is in trn46ce.h.
extern "C" TRN46CE_API int32_t TRN46_CALL QVIKE_DerToPemEx(const uint8_t* input, int32_t inputLength, char* output,
                                                            int32_t outputCapacity, int32_t* outputLength)
{
    return CaughtAtBoundary(
        QVIKE_OUT_OF_RESOURCES, [&] { return DerToPemEx(input, inputLength, output, outputCapacity, outputLength); },
        outputLength);
}
