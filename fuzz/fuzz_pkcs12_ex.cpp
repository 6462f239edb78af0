// QVIKE_Pkcs12Ex with the real runner on arbitrary bundles and passwords (the
// first byte is the password's length, the next that many bytes the
// password, the rest the bundle): asked for the sizes first, then given
// exactly that much room; its certificates the same as the original
// export's wherever that one succeeds and is not cut; no file. Only a bundle
// without a MAC opened with the empty password may open here where the
// original export fails: the Ex export tries the absent password too.
#include <cstdint>
#include <cstring>
#include <vector>

#include <openssl/pkcs12.h>

#include "fuzz_support.h"
#include "trn46ce.h"

namespace {

bool IsFailure(int32_t result)
{
    return result == QVIKE_WRONG_PASSWORD || result == QVIKE_INVALID_INPUT;
}

// Whether the Ex export may also have tried the absent password: the
// password is empty and the bundle has no MAC.
bool AbsentPasswordTried(const uint8_t* bundle, int32_t length, size_t passwordLength)
{
    if (passwordLength != 0) {
        return false;
    }
    const unsigned char* data = bundle;
    PKCS12* opened = d2i_PKCS12(nullptr, &data, length);
    const bool withoutMac = opened != nullptr && !PKCS12_mac_present(opened);
    PKCS12_free(opened);
    return withoutMac;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t passwordLength = data[0] < size - 1 ? data[0] : size - 1;
    const char* password = reinterpret_cast<const char*>(data + 1);
    const uint8_t* bundle = data + 1 + passwordLength;
    const auto bundleLength = static_cast<int32_t>(size - 1 - passwordLength);
    const auto passwordSize = static_cast<int32_t>(passwordLength);

    int32_t certsNeeded = -1;
    int32_t fullNeeded = -1;
    const int32_t asked =
        QVIKE_Pkcs12Ex(bundle, bundleLength, password, passwordSize, nullptr, 0, &certsNeeded, nullptr, 0, &fullNeeded);
    Require(asked == QVIKE_OK || asked == QVIKE_BUFFER_TOO_SMALL || IsFailure(asked) || asked == QVIKE_BAD_LENGTH ||
                asked == QVIKE_NULL_ARGUMENT,
            "an unexpected result code for empty buffers");
    RequireNothingLeft();
    if (asked == QVIKE_BAD_LENGTH || asked == QVIKE_NULL_ARGUMENT) {
        return 0;
    }
    Require(certsNeeded >= 0 && fullNeeded >= 0, "a negative length");
    if (asked != QVIKE_BUFFER_TOO_SMALL) {
        Require(certsNeeded == 0 && fullNeeded == 0, "a length without a text");
    }
    std::vector<char> certs(static_cast<std::size_t>(certsNeeded));
    std::vector<char> full(static_cast<std::size_t>(fullNeeded));
    int32_t certsLength = -1;
    int32_t fullLength = -1;
    const int32_t result = QVIKE_Pkcs12Ex(bundle, bundleLength, password, passwordSize, certs.data(), certsNeeded,
                                          &certsLength, full.data(), fullNeeded, &fullLength);
    Require(result == (asked == QVIKE_BUFFER_TOO_SMALL ? QVIKE_OK : asked), "another result with room given");
    Require(certsLength == certsNeeded && fullLength == fullNeeded, "texts of other sizes the second time");

    // The original export, where it takes the input: the same outcome, and
    // the same certificates where they are not cut.
    static std::vector<unsigned char> originalCerts(QVIKE_MAX_BYTES);
    static std::vector<unsigned char> originalFull(QVIKE_MAX_BYTES);
    int32_t originalCertsLength = -1;
    int32_t originalFullLength = -1;
    const int32_t original = QVIKE_Pkcs12(bundle, bundleLength, data + 1, passwordSize, originalCerts.data(),
                                          &originalCertsLength, originalFull.data(), &originalFullLength);
    if (original == QVIKE_TOOL_FAILED) {
        Require(IsFailure(result) || AbsentPasswordTried(bundle, bundleLength, passwordLength),
                "success where the original export fails");
    } else if (original == QVIKE_OK && originalFullLength > 0) {
        Require(result == QVIKE_OK, "a failure where the original export succeeds");
        if (originalCertsLength < QVIKE_MAX_BYTES) {
            Require(originalCertsLength == certsLength &&
                        (certs.empty() || std::memcmp(originalCerts.data(), certs.data(), certs.size()) == 0),
                    "certificates other than the original export's");
        }
    }
    RequireNothingLeft();
    return 0;
}
