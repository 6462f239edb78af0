#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "conversion.h"
#include "password_source.h"
#include "stop_signals.h"
#include "trn46ce.h"

namespace {

// Where the texts go: the certificates to --certs, else to standard output
// unless the full text goes there already (it holds them too); the full
// text to --full. Every length is checked before anything is written.
std::string WriteTexts(const Pkcs12Arguments& arguments, const unsigned char* certs, int32_t certsLength,
                       const unsigned char* full, int32_t fullLength)
{
    const bool fullToStdout = arguments.full != nullptr && IsStandardStream(arguments.full);
    const bool writesCerts = arguments.certs != nullptr || !fullToStdout;
    std::vector<Output> outputs;
    if (writesCerts) {
        outputs.push_back({arguments.certs != nullptr ? arguments.certs : kStandardStream, certs,
                           static_cast<std::size_t>(certsLength), false});
    }
    if (arguments.full != nullptr) {
        outputs.push_back({arguments.full, full, static_cast<std::size_t>(fullLength), true});
    }
    if (std::string problem = CheckNotCut(outputs); !problem.empty()) {
        return problem;
    }
    if (writesCerts && certsLength == 0) {
        std::fprintf(stderr, "trn46ce: warning: %s holds no certificates\n", DisplayName(arguments.in).c_str());
    }
    return WriteOutputs(outputs);
}

}  // namespace

int Pkcs12(const Pkcs12Arguments& arguments)
{
    if (std::string problem =
            CheckTargetsApart(arguments.in, {{"--certs", arguments.certs}, {"--full", arguments.full}});
        !problem.empty()) {
        return Fail(problem);
    }
    std::vector<unsigned char> bundle;
    if (std::string problem = ReadInput(arguments.in, bundle); !problem.empty()) {
        return Fail(problem);
    }
    Password password;
    if (std::string problem = GetPassword(arguments, password); !problem.empty()) {
        return Fail(problem);
    }
    if (StopSignal() != 0) {
        return kExitFailed;
    }

    static unsigned char certs[QVIKE_MAX_BYTES];
    static unsigned char full[QVIKE_MAX_BYTES];
    int32_t certsLength = 0;
    int32_t fullLength = 0;
    int32_t result = 0;
    std::string problem = CallInPrivateDirectory(
        [&] {
            return QVIKE_Pkcs12(bundle.data(), static_cast<int32_t>(bundle.size()), password.data(),
                                static_cast<int32_t>(password.size()), certs, &certsLength, full, &fullLength);
        },
        result);
    password.Wipe();
    if (problem.empty()) {
        problem = DescribeResult(result, certsLength > 0 || fullLength > 0,
                                 DisplayName(arguments.in) +
                                     " could not be opened: a wrong password is the usual cause, else it is "
                                     "no PKCS#12 bundle (the conversion tool failed)");
    }
    if (problem.empty() && StopSignal() == 0) {
        problem = WriteTexts(arguments, certs, certsLength, full, fullLength);
    }
    std::memset(full, 0, sizeof full);
    return problem.empty() ? 0 : Fail(problem);
}
