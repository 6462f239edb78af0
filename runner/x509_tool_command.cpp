// openssl x509 [-inform DER|PEM] -in FILE -out FILE: reads one certificate and
// writes it as PEM text.
#include <cstring>

#include "conversions.h"
#include "diagnostics.h"
#include "files.h"
#include "tool_arguments.h"
#include "tool_commands.h"

namespace {

constexpr char kCommand[] = "x509";

}  // namespace

int RunX509Command(int argc, const char* const* argv)
{
    CommandLine options;
    if (!options.Parse(kCommand, argc, argv, {{"-inform", true}, {"-in", true}, {"-out", true}})) {
        return 1;
    }
    const char* format = options.Has("-inform") ? options.Value("-inform") : "PEM";
    const bool der = std::strcmp(format, "DER") == 0;
    if (!der && std::strcmp(format, "PEM") != 0) {
        Report("%s: Invalid format \"%s\" for option -inform", kCommand, format);
        return 1;
    }
    // The runner has no terminal: input and output are always files.
    const char* inName = options.Value("-in");
    const char* outName = options.Value("-out");
    if (inName == nullptr || outName == nullptr) {
        Report("%s: Options -in and -out are required", kCommand);
        return 1;
    }

    Secret input;
    if (!ReadInputFile(kCommand, inName, input)) {
        return 1;
    }
    BioPtr pem(BIO_new(BIO_s_mem()));
    if (pem == nullptr) {
        Report("%s: Could not encode the certificate", kCommand);
        return 1;
    }
    if (ConvertCertificate(reinterpret_cast<const unsigned char*>(input.text.data()), input.text.size(), inName, der,
                           pem.get()) != Outcome::Done) {
        return 1;
    }
    return WriteOutputFile(kCommand, outName, pem.get(), false) ? 0 : 1;
}
