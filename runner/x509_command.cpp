// openssl x509 [-inform DER|PEM] -in FILE -out FILE: reads one certificate and
// writes it as PEM text.
#include <cstring>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "command_line.h"
#include "commands.h"
#include "contexts.h"
#include "diagnostics.h"
#include "files.h"

namespace {

constexpr char kCommand[] = "x509";

// A certificate carries no secret, so no pass phrase is ever asked for.
int NoPassphrase(char*, int, int, void*)
{
    return -1;
}

X509Ptr ReadCertificate(BIO* input, bool der)
{
    CertificateParsing keysUndecoded;
    return X509Ptr(der ? d2i_X509_bio(input, nullptr) : PEM_read_bio_X509(input, nullptr, NoPassphrase, nullptr));
}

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

    BioPtr input = OpenInputFile(kCommand, inName);
    if (input == nullptr) {
        return 1;
    }
    X509Ptr certificate = ReadCertificate(input.get(), der);
    if (certificate == nullptr) {
        Report("%s: Could not read a certificate from %s", kCommand, inName);
        return 1;
    }
    BioPtr pem(BIO_new(BIO_s_mem()));
    if (pem == nullptr || !PEM_write_bio_X509(pem.get(), certificate.get())) {
        Report("%s: Could not encode the certificate", kCommand);
        return 1;
    }
    return WriteOutputFile(kCommand, outName, pem.get(), false) ? 0 : 1;
}
