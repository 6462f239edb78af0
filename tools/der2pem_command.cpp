/*
 * Runs the der2pem command from parsed arguments to exit status. It makes sure the output is not
 * the input file, reads the input, converts it through QVIKE_DerToPemEx and writes the PEM text.
 * When that export answers QVIKE_RUNNER_TOO_OLD, ConvertWithTheOriginalExport repeats the
 * conversion under its own size limit. A step's message, if not empty, ends the run through Fail.
 */
#include <string>
#include <vector>

#include "commands.h"
#include "conversion.h"
#include "library_exports.h"
#include "stop_signals.h"
#include "trn46ce.h"

namespace {

// The certificate through the original export, in a private directory: for
// a library whose runner has no in-memory entry.
std::string ConvertWithTheOriginalExport(const std::string& shown, const std::vector<unsigned char>& input,
                                         const FailureMessages& messages, Text& pem)
{
    if (input.size() > QVIKE_MAX_BYTES) {
        return shown + " is larger than " + std::to_string(QVIKE_MAX_BYTES) +
               " bytes, the most the library takes beside an older TRN46SL";
    }
    // The original export is passed no capacity, so the buffer must have room for the most it
    // stores before the call is made.
    pem.Reserve(QVIKE_MAX_BYTES);
    int32_t result = 0;
    std::string problem = CallInPrivateDirectory(
        [&] {
            return Exports().QVIKE_DerToPem(input.data(), static_cast<int32_t>(input.size()),
                                      reinterpret_cast<unsigned char*>(pem.data()), &pem.length);
        },
        result);
    // A message from CallInPrivateDirectory means the export did not run, so result says nothing
    // then.
    return problem.empty() ? DescribeResult(result, pem.length > 0, messages) : problem;
}

}  // namespace

int DerToPem(const DerToPemArguments& arguments)
{
    if (std::string problem = CheckTargetsApart(arguments.in, {{"-o", arguments.out}}); !problem.empty()) {
        return Fail(problem);
    }
    std::vector<unsigned char> input;
    if (std::string problem = ReadInput(arguments.in, QVIKE_MAX_INPUT_EX, input); !problem.empty()) {
        return Fail(problem);
    }

    const std::string shown = DisplayName(arguments.in);
    const FailureMessages messages = {shown + " is not a DER X.509 certificate", "",
                                      shown + " is not a DER X.509 certificate (the conversion tool failed)"};
    Text pem;
    const int32_t result = CallWithRoom(
        [&] {
            return Exports().QVIKE_DerToPemEx(input.data(), static_cast<int32_t>(input.size()), pem.data(), pem.capacity(),
                                        &pem.length);
        },
        {&pem});
    // The output points into pem, which must therefore stay alive and unchanged in size until
    // WriteOutputs is done. The length is filled in once the conversion is over.
    std::vector<Output> outputs = {
        {arguments.out != nullptr ? arguments.out : kStandardStream, pem.bytes(), 0, false}};
    std::string problem;
    if (result == QVIKE_RUNNER_TOO_OLD) {
        problem = ConvertWithTheOriginalExport(shown, input, messages, pem);
        // The fallback reserved pem again, which may have moved its buffer, so the pointer is
        // fetched anew.
        outputs[0].data = pem.bytes();
        outputs[0].length = static_cast<std::size_t>(pem.length);
        if (problem.empty()) {
            problem = CheckNotCut(outputs);
        }
    } else {
        problem = DescribeResult(result, true, messages);
        outputs[0].length = static_cast<std::size_t>(pem.length);
    }
    // A signal that came during the conversion skips the writing.
    if (problem.empty() && StopSignal() == 0) {
        problem = WriteOutputs(outputs);
    }
    return problem.empty() ? 0 : Fail(problem);
}
