#include "iteration_limits.h"

#include <openssl/asn1t.h>
#include <openssl/objects.h>

#include "diagnostics.h"

namespace {

// An INTEGER as a number; -1 for one that does not fit.
int64_t CountOf(const ASN1_INTEGER* count)
{
    int64_t value = 0;
    return ASN1_INTEGER_get_int64(&value, count) == 1 ? value : -1;
}

int64_t Pbes2Iterations(const X509_ALGOR* algorithm)
{
    PBE2PARAM* parameters =
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    if (parameters == nullptr || parameters->keyfunc == nullptr) {
        PBE2PARAM_free(parameters);
        return -1;
    }
    int64_t count = 0;
    if (OBJ_obj2nid(parameters->keyfunc->algorithm) == NID_id_pbkdf2) {
        PBKDF2PARAM* pbkdf2 = static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), parameters->keyfunc->parameter));
        count = pbkdf2 != nullptr ? CountOf(pbkdf2->iter) : -1;
        PBKDF2PARAM_free(pbkdf2);
    }
    PBE2PARAM_free(parameters);
    return count;
}

}  // namespace

bool IterationBudget::Allow(int64_t count)
{
    if (count < 1 || count > kMaxIterations) {
        Report("pkcs12: An iteration count of %lld is outside 1 to %lld", static_cast<long long>(count),
               static_cast<long long>(kMaxIterations));
        return false;
    }
    if (spent_ + count > kMaxIterationsPerCall) {
        Report("pkcs12: The bundle asks for more than %lld iterations in all",
               static_cast<long long>(kMaxIterationsPerCall));
        return false;
    }
    spent_ += count;
    return true;
}

int64_t MacIterations(const PKCS12* bundle)
{
    if (!PKCS12_mac_present(bundle)) {
        return 0;
    }
    const ASN1_INTEGER* count = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, bundle);
    return count == nullptr ? 1 : CountOf(count);
}

int64_t DerivationIterations(const X509_ALGOR* algorithm)
{
    if (algorithm == nullptr) {
        return -1;
    }
    if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2) {
        return Pbes2Iterations(algorithm);
    }
    // The PKCS#12 and PKCS#5 v1.5 schemes: a salt and a count. Any other
    // algorithm derives nothing by iterations, and fails in libcrypto.
    if (algorithm->parameter == nullptr || algorithm->parameter->type != V_ASN1_SEQUENCE) {
        return 0;
    }
    PBEPARAM* parameters =
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
    const int64_t count = parameters != nullptr ? CountOf(parameters->iter) : 0;
    PBEPARAM_free(parameters);
    return count;
}
