// QVIKE_Pkcs12 with the real runner on arbitrary bundles and passwords. The
// first byte is the password's length, the next that many bytes the
// password, the rest the bundle.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "trn46ce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t passwordLength = data[0] < size - 1 ? data[0] : size - 1;
    const uint8_t* password = data + 1;
    const uint8_t* bundle = password + passwordLength;
    const size_t bundleLength = size - 1 - passwordLength;
    static std::vector<unsigned char> certs(QVIKE_MAX_BYTES);
    static std::vector<unsigned char> full(QVIKE_MAX_BYTES);
    int32_t certsLength = -1;
    int32_t fullLength = -1;
    const int32_t result = QVIKE_Pkcs12(bundle, static_cast<int32_t>(bundleLength), password,
                                        static_cast<int32_t>(passwordLength), certs.data(), &certsLength,
                                        full.data(), &fullLength);
    Require(result == QVIKE_OK || result == QVIKE_BAD_LENGTH || result == QVIKE_NULL_ARGUMENT ||
                result == QVIKE_TOOL_FAILED,
            "an unknown result code");
    if (result != QVIKE_BAD_LENGTH && result != QVIKE_NULL_ARGUMENT) {
        RequireLength(certsLength);
        RequireLength(fullLength);
        Require(result == QVIKE_OK || (certsLength == 0 && fullLength == 0), "output after a failed run");
    }
    RequireNothingLeft();
    return 0;
}
