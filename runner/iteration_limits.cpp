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

// N·r·p of scrypt parameters; -1 for parameters that cannot be read, or
// whose product would not fit (far above every cap).
int64_t ScryptCost(const ASN1_TYPE* parameter)
{
    SCRYPT_PARAMS* scrypt =
        static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), parameter));
    int64_t cost = -1;
    if (scrypt != nullptr) {
        const int64_t n = CountOf(scrypt->costParameter);
        const int64_t r = CountOf(scrypt->blockSize);
        const int64_t p = CountOf(scrypt->parallelizationParameter);
        // Each factor is below 2^62 and the product is checked step by
        // step against a bound far above every cap.
        constexpr int64_t kFar = int64_t {1} << 40;
        if (n >= 0 && r >= 0 && p >= 0 && n < kFar && r < kFar && p < kFar && (r == 0 || n <= kFar / r) &&
            (p == 0 || n * r <= kFar / p)) {
            cost = n * r * p;
        }
    }
    SCRYPT_PARAMS_free(scrypt);
    return cost;
}

DerivationCost Pbes2Cost(const X509_ALGOR* algorithm)
{
    PBE2PARAM* parameters =
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    if (parameters == nullptr || parameters->keyfunc == nullptr) {
        PBE2PARAM_free(parameters);
        return {false, -1};
    }
    DerivationCost cost;
    switch (OBJ_obj2nid(parameters->keyfunc->algorithm)) {
    case NID_id_pbkdf2: {
        PBKDF2PARAM* pbkdf2 = static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), parameters->keyfunc->parameter));
        cost.amount = pbkdf2 != nullptr ? CountOf(pbkdf2->iter) : -1;
        PBKDF2PARAM_free(pbkdf2);
        break;
    }
    case NID_id_scrypt:
        cost = {true, ScryptCost(parameters->keyfunc->parameter)};
        break;
    default:
        break;
    }
    PBE2PARAM_free(parameters);
    return cost;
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

bool IterationBudget::AllowScrypt(int64_t cost)
{
    if (cost < 1 || cost > kMaxScryptCost) {
        Report("pkcs12: An scrypt cost (N*r*p) of %lld is outside 1 to %lld", static_cast<long long>(cost),
               static_cast<long long>(kMaxScryptCost));
        return false;
    }
    if (scryptSpent_ + cost > kMaxScryptCostPerCall) {
        Report("pkcs12: The bundle asks for more than %lld of scrypt cost (N*r*p) in all",
               static_cast<long long>(kMaxScryptCostPerCall));
        return false;
    }
    scryptSpent_ += cost;
    return true;
}

bool IterationBudget::AllowDecryption(const X509_ALGOR* algorithm)
{
    const DerivationCost cost = CostOfDecryption(algorithm);
    return cost.scrypt ? AllowScrypt(cost.amount) : Allow(cost.amount);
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

DerivationCost CostOfDecryption(const X509_ALGOR* algorithm)
{
    if (algorithm == nullptr) {
        return {false, -1};
    }
    if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2) {
        return Pbes2Cost(algorithm);
    }
    // The PKCS#12 and PKCS#5 v1.5 schemes: a salt and a count. Any other
    // algorithm derives nothing by iterations, and fails in libcrypto.
    if (algorithm->parameter == nullptr || algorithm->parameter->type != V_ASN1_SEQUENCE) {
        return {false, 0};
    }
    PBEPARAM* parameters =
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
    const int64_t count = parameters != nullptr ? CountOf(parameters->iter) : 0;
    PBEPARAM_free(parameters);
    return {false, count};
}
