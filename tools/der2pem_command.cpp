#include <string>
#include <vector>

#include "commands.h"
#include "conversion.h"
#include "stop_signals.h"
#include "trn46ce.h"

int DerToPem(const DerToPemArguments& arguments)
{
    if (std::string problem = CheckTargetsApart(arguments.in, {{"-o", arguments.out}}); !problem.empty()) {
        return Fail(problem);
    }
    std::vector<unsigned char> input;
    if (std::string problem = ReadInput(arguments.in, input); !problem.empty()) {
        return Fail(problem);
    }

    static unsigned char pem[QVIKE_MAX_BYTES];
    int32_t length = 0;
    int32_t result = 0;
    std::string problem = CallInPrivateDirectory(
        [&] { return QVIKE_DerToPem(input.data(), static_cast<int32_t>(input.size()), pem, &length); }, result);
    if (problem.empty()) {
        problem = DescribeResult(result, length > 0,
                                 DisplayName(arguments.in) +
                                     " is not a DER X.509 certificate (the conversion tool failed)");
    }
    if (problem.empty() && StopSignal() == 0) {
        const std::vector<Output> outputs = {
            {arguments.out != nullptr ? arguments.out : kStandardStream, pem, static_cast<std::size_t>(length),
             false}};
        problem = CheckNotCut(outputs);
        if (problem.empty()) {
            problem = WriteOutputs(outputs);
        }
    }
    return problem.empty() ? 0 : Fail(problem);
}
