/*
 * Converts one PKCS#12 bundle into a certificates text and, when asked, a full text, then writes
 * them out. Pkcs12 checks the targets, reads the bundle, gets the password, converts in memory and
 * writes, in that order. If the in-memory export answers that the runner is too old, the same
 * bundle and password go through SplitWithTheOriginalExport into the same two Text objects.
 * Failures travel as message strings, empty on success, and a non-empty one ends the command
 * through Fail.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "conversion.h"
#include "library_exports.h"
#include "output_file.h"
#include "password_input.h"
#include "password_source.h"
#include "stop_signals.h"
#include "trn46ce.h"

namespace {

// Where the texts go: the certificates to --certs, else to standard output
// unless the full text goes there already (it holds them too); the full
// text to --full. Every length is checked before anything is written.
std::vector<Output> Outputs(const Pkcs12Arguments& arguments, const Text& certs, const Text& full)
{
    const bool fullToStdout = arguments.full != nullptr && IsStandardStream(arguments.full);
    std::vector<Output> outputs;
    // The list is never empty: without --full, fullToStdout is false and the certificates go in.
    // With --full on standard output and no --certs, the full text is the only entry.
    if (arguments.certs != nullptr || !fullToStdout) {
        outputs.push_back({arguments.certs != nullptr ? arguments.certs : kStandardStream, certs.bytes(),
                           static_cast<std::size_t>(certs.length), false});
    }
    if (arguments.full != nullptr) {
        outputs.push_back({arguments.full, full.bytes(), static_cast<std::size_t>(full.length), true});
    }
    return outputs;
}

std::string WriteTexts(const Pkcs12Arguments& arguments, const std::vector<Output>& outputs)
{
    // The certificates, when present, are always the first entry, so front() is enough here. If
    // only the full text is written, its secret flag skips the warning.
    if (!outputs.front().secret && outputs.front().length == 0) {
        std::fprintf(stderr, "trn46ce: warning: %s holds no certificates\n", DisplayName(arguments.in).c_str());
    }
    return WriteOutputs(outputs);
}

// The bundle through the original export, in a private directory: for a
// library whose runner has no in-memory entry. It always makes both texts.
std::string SplitWithTheOriginalExport(const std::string& shown, const std::vector<unsigned char>& bundle,
                                       const Password& password, const FailureMessages& messages, Text& certs,
                                       Text& full)
{
    // The bundle was read under the limit QVIKE_MAX_INPUT_EX, so this export's own limit has to be
    // checked here.
    if (bundle.size() > QVIKE_MAX_BYTES) {
        return shown + " is larger than " + std::to_string(QVIKE_MAX_BYTES) +
               " bytes, the most the library takes beside an older TRN46SL";
    }
    if (std::memchr(password.data(), 0x1A, password.size()) != nullptr) {
        return "the password holds a Ctrl-Z, which the library cannot pass on beside an older TRN46SL";
    }
    // This export is passed no capacities, so both buffers get their full room before the call.
    certs.Reserve(QVIKE_MAX_BYTES);
    full.Reserve(QVIKE_MAX_BYTES);
    int32_t result = 0;
    std::string problem = CallInPrivateDirectory(
        [&] {
            return Exports().QVIKE_Pkcs12(bundle.data(), static_cast<int32_t>(bundle.size()), password.data(),
                                    static_cast<int32_t>(password.size()), reinterpret_cast<unsigned char*>(certs.data()),
                                    &certs.length, reinterpret_cast<unsigned char*>(full.data()), &full.length);
        },
        result);
    // The result is looked at only when the private directory caused no problem.
    return problem.empty() ? DescribeResult(result, certs.length > 0 || full.length > 0, messages) : problem;
}

}  // namespace

int Pkcs12(const Pkcs12Arguments& arguments)
{
    const std::vector<NamedTarget> targets = {{"--certs", arguments.certs}, {"--full", arguments.full}};
    // Both target checks come before the password, so nobody types one for a run whose outputs are
    // refused.
    if (std::string problem = CheckTargetsApart(arguments.in, targets); !problem.empty()) {
        return Fail(problem);
    }
    if (std::string problem = CheckTargetsWritable(targets); !problem.empty()) {
        return Fail(problem);
    }
    std::vector<unsigned char> bundle;
    if (std::string problem = ReadInput(arguments.in, QVIKE_MAX_INPUT_EX, bundle); !problem.empty()) {
        return Fail(problem);
    }
    Password password;
    if (std::string problem = GetPassword(arguments, password); !problem.empty()) {
        return Fail(problem);
    }
    // No message is needed: RunStopping dies by the recorded signal once this returns.
    if (StopSignal() != 0) {
        return kExitFailed;
    }

    const std::string shown = DisplayName(arguments.in);
    // With no password option and no terminal to ask at, the empty password
    // was tried: say so, and how to give one.
    const bool noneGiven = arguments.passwordFile == nullptr && !arguments.passwordStdin && !StdinIsTerminal();
    const FailureMessages messages = {
        shown + " is not a PKCS#12 bundle (or not one that can be converted)",
        noneGiven ? "no password was given, and " + shown +
                        " needs one: give it with --password-file FILE or --password-stdin, or run from a "
                        "terminal to be asked"
                  : "the password does not open " + shown,
        shown + " could not be opened: a wrong password is the usual cause, else it is no PKCS#12 bundle "
                "(the conversion tool failed)"};
    // The key is decrypted and written only when the full text is wanted.
    const bool wantsFull = arguments.full != nullptr;
    Text certs;
    Text full;
    // The full text joins the list only when wanted; otherwise the export gets a null length
    // pointer for it.
    std::vector<Text*> texts = {&certs};
    if (wantsFull) {
        texts.push_back(&full);
    }
    const int32_t result = CallWithRoom(
        [&] {
            // Pointers and capacities are read anew each time the lambda runs, so a buffer that
            // was reallocated between calls is picked up.
            return Exports().QVIKE_Pkcs12Ex(bundle.data(), static_cast<int32_t>(bundle.size()),
                                      reinterpret_cast<const char*>(password.data()), static_cast<int32_t>(password.size()),
                                      certs.data(), certs.capacity(), &certs.length, full.data(), full.capacity(),
                                      wantsFull ? &full.length : nullptr);
        },
        texts);
    std::string problem;
    bool fromOriginal = false;
    if (result == QVIKE_RUNNER_TOO_OLD) {
        problem = SplitWithTheOriginalExport(shown, bundle, password, messages, certs, full);
        fromOriginal = true;
    } else {
        problem = DescribeResult(result, true, messages);
    }
    // The fallback still needs the password, so it is wiped only after both routes, yet before any
    // output is written.
    password.Wipe();
    // After a stop signal nothing is written and problem may stay empty; the 0 returned then does
    // not become the exit status, as the signal ends the process.
    if (problem.empty() && StopSignal() == 0) {
        const std::vector<Output> outputs = Outputs(arguments, certs, full);
        problem = fromOriginal ? CheckNotCut(outputs) : std::string();
        if (problem.empty()) {
            problem = WriteTexts(arguments, outputs);
        }
    }
    return problem.empty() ? 0 : Fail(problem);
}
