#include "boundary.h"
#include "call_lock.h"
#include "folder_rule.h"
#include "trn46ce.h"
#include "toolrun.h"
#include "workfiles.h"

namespace {

// openssl x509 -inform DER -in TRN46CE0.tmp -out TRN46CE1.tmp
constexpr ArgVector kDerToPemVector = {
    "openssl.exe", "x509", "-inform", "DER", "-in", kInputFile, "-out", kFirstOutputFile,
};
static_assert(CountEntries(kDerToPemVector) == 8);

// Everything between the argument checks and the clean-up.
int32_t ConvertDerCertificate(const unsigned char* input, int32_t inputLength, SecretFileHold& inputHold,
                              unsigned char* output, int32_t* outputLength)
{
    // The diagnostics file, made and held for the run (it goes through its
    // hold, before the clean-up by name).
    SecretFileHold diagnosticsHold;
    HoldEmptyWorkFile(kDiagnosticsFile, diagnosticsHold.hold);
    if (WriteSecretWorkFile(kInputFile, input, inputLength, inputHold.hold) != inputLength) {
        return QVIKE_OK;
    }
    if (RunToolCommand(CountEntries(kDerToPemVector), kDerToPemVector) != 0) {
        return FailedRunResult();
    }
    // A missing or empty output file counts as no output.
    const int32_t count = ReadWorkFile(kFirstOutputFile, output, kMaxTransferBytes);
    if (count > 0) {
        *outputLength = count;
    }
    return QVIKE_OK;
}

int32_t DerToPem(const unsigned char* input, int32_t inputLength, unsigned char* output, int32_t* outputLength)
{
    if (inputLength <= 0 || inputLength > kMaxTransferBytes) {
        return QVIKE_BAD_LENGTH;
    }
    if (input == nullptr || output == nullptr || outputLength == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
    *outputLength = 0;
    // A folder that cannot keep the call's files to the caller gets none.
    if (!CurrentFolderQualifies()) {
        return QVIKE_OK;
    }
    // The runner first: no working file is made for a run that cannot be.
    if (!ToolRunnerReady()) {
        return QVIKE_TOOL_FAILED;
    }
    // Held from before the first working file is touched until after the
    // last one is removed.
    const CallLock lock;
    if (!lock.held()) {
        return QVIKE_OK;
    }
    // Files left at any name by a call that was killed go first: a stale
    // output must never pass for this call's, nor a stale secret stay. A
    // name that stays taken (by another account's file, or one held open)
    // is never written into or read from.
    // The files go on every path out of the call.
    const WorkFilesRemoved removed({kDiagnosticsFile, kInputFile, kFirstOutputFile});
    SecretFileHold inputHold;
    return ClearWorkNames() ? ConvertDerCertificate(input, inputLength, inputHold, output, outputLength)
                            : QVIKE_OK;
}

}  // namespace

// The contract is in trn46ce.h.
extern "C" TRN46CE_API int32_t TRN46_CALL QVIKE_DerToPem(const unsigned char* input, int32_t inputLength,
                                                          unsigned char* output, int32_t* outputLength)
{
    return CaughtAtBoundary(
        QVIKE_TOOL_FAILED, [&] { return DerToPem(input, inputLength, output, outputLength); }, outputLength);
}
