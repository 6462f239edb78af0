// openssl pkcs12 [-nokeys] -in FILE -out FILE -passin SOURCE [-passout SOURCE]:
// opens a PKCS#12 bundle and writes its certificates, and unless -nokeys its
// private keys, as PEM text. With -passout the keys are encrypted under that
// password; without it they are written unencrypted, since the runner has no
// terminal to ask for a pass phrase.
#include "conversions.h"
#include "diagnostics.h"
#include "files.h"
#include "tool_arguments.h"
#include "tool_commands.h"
#include "tool_password_source.h"

namespace {

constexpr char kCommand[] = "pkcs12";

}  // namespace

int RunPkcs12Command(int argc, const char* const* argv)
{
    CommandLine options;
    if (!options.Parse(kCommand, argc, argv,
                       {{"-nokeys", false}, {"-in", true}, {"-out", true}, {"-passin", true}, {"-passout", true}})) {
        return 1;
    }
    const char* inName = options.Value("-in");
    const char* outName = options.Value("-out");
    if (inName == nullptr || outName == nullptr || !options.Has("-passin")) {
        Report("%s: Options -in, -out and -passin are required", kCommand);
        return 1;
    }
    Secret password;
    Secret keyPassword;
    const bool protectKeys = options.Has("-passout");
    if (!ReadPasswordSource(kCommand, "-passin", options.Value("-passin"), password) ||
        (protectKeys && !ReadPasswordSource(kCommand, "-passout", options.Value("-passout"), keyPassword))) {
        return 1;
    }

    Secret input;
    if (!ReadInputFile(kCommand, inName, input)) {
        return 1;
    }
    BioPtr pem(BIO_new(BIO_s_mem()));
    if (pem == nullptr) {
        Report("%s: Error outputting keys and certificates", kCommand);
        return 1;
    }
    const bool noKeys = options.Has("-nokeys");
    BundleOutputs outputs;
    (noKeys ? outputs.certificates : outputs.full) = pem.get();
    outputs.keyPassword = protectKeys ? &keyPassword.text : nullptr;
    if (SplitBundle(reinterpret_cast<const unsigned char*>(input.text.data()), input.text.size(), inName,
                    password.text, outputs) != Outcome::Done) {
        return 1;
    }
    // A memory BIO wipes what it held when it is freed.
    return WriteOutputFile(kCommand, outName, pem.get(), !noKeys) ? 0 : 1;
}
