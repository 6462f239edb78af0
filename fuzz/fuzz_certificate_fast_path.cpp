// The fast way to a certificate's PEM text against the full way (d2i_X509
// and PEM_write_bio_X509, as the runner's command line takes it) on
// arbitrary bytes: wherever the fast way writes a text, the full way takes
// the input and writes the same bytes. Where the fast way declines, the full
// way decides alone, so the two always agree on what is accepted.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>

#include "certificate_fast_path.h"
#include "contexts.h"
#include "conversions.h"
#include "diagnostics.h"
#include "fuzz_support.h"
#include "openssl_ptr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OSSL_LIB_CTX* context = RunnerContext();
    Require(context != nullptr, "no runner context");
    const NoDiagnostics quiet;
    const DefaultContext scope(context);
    BioPtr fast(BIO_new(BIO_s_mem()));
    BioPtr full(BIO_new(BIO_s_mem()));
    Require(fast != nullptr && full != nullptr, "no memory BIO");
    ERR_clear_error();
    const bool taken = WriteCertificateFast(data, size, fast.get());
    Require(ERR_peek_error() == 0, "the fast way left an error queued");
    char* fastText = nullptr;
    const long fastSize = BIO_get_mem_data(fast.get(), &fastText);
    if (!taken) {
        Require(fastSize == 0, "the fast way declined and wrote something");
        return 0;
    }
    const Outcome outcome = ConvertCertificate(data, size, "the input", true, full.get());
    Require(outcome == Outcome::Done, "the fast way took an input the full way refuses");
    char* fullText = nullptr;
    const long fullSize = BIO_get_mem_data(full.get(), &fullText);
    Require(fastSize == fullSize && std::memcmp(fastText, fullText, static_cast<std::size_t>(fullSize)) == 0,
            "the fast way wrote other bytes than the full way");
    ERR_clear_error();
    return 0;
}
