// QVIKE_Pkcs12Ex: the in-memory form of QVIKE_Pkcs12. It checks its
// arguments and hands the rest to the runner's in-memory entry: no file, no
// folder, no lock.
#include <cstring>

#include "boundary.h"
#include "runner_entry.h"
#include "trn46ce.h"

namespace {

int32_t Pkcs12Ex(const uint8_t* bundle, int32_t bundleLength, const char* password, int32_t passwordLength,
                 char* certificates, int32_t certificatesCapacity, int32_t* certificatesLength, char* full,
                 int32_t fullCapacity, int32_t* fullLength)
{
    if (bundleLength <= 0 || bundleLength > QVIKE_MAX_INPUT_EX) {
        return QVIKE_BAD_LENGTH;
    }
    if (bundle == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
    if (passwordLength < 0 || passwordLength > QVIKE_MAX_PASSWORD) {
        return QVIKE_BAD_LENGTH;
    }
    if (passwordLength != 0 && password == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
    if (certificatesCapacity < 0) {
        return QVIKE_BAD_LENGTH;
    }
    if ((certificates == nullptr && certificatesCapacity != 0) || certificatesLength == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
    if (fullCapacity < 0) {
        return QVIKE_BAD_LENGTH;
    }
    // Without full, fullCapacity 0 and fullLength null the key is not
    // wanted; any other null is a missing pointer.
    const bool fullWanted = full != nullptr || fullCapacity != 0 || fullLength != nullptr;
    if (fullWanted && ((full == nullptr && fullCapacity != 0) || fullLength == nullptr)) {
        return QVIKE_NULL_ARGUMENT;
    }
    *certificatesLength = 0;
    if (fullWanted) {
        *fullLength = 0;
    }
    // A bundle's password is text in which a zero character cannot stand.
    if (passwordLength != 0 && std::memchr(password, '\0', static_cast<std::size_t>(passwordLength)) != nullptr) {
        return QVIKE_BAD_LENGTH;
    }
    int32_t failure = 0;
    const ConvertInMemoryEntry convert = FindInMemoryEntry(failure);
    if (convert == nullptr) {
        return failure;
    }
    // The runner's results are this function's: 0, 1, 2, 6 or 9.
    return convert(kConvertBundle, bundle, bundleLength, password, passwordLength, certificates,
                   certificatesCapacity, certificatesLength, fullWanted ? full : nullptr,
                   fullWanted ? fullCapacity : 0, fullWanted ? fullLength : nullptr);
}

}  // namespace

// The contract is in trn46ce.h.
extern "C" TRN46CE_API int32_t TRN46_CALL QVIKE_Pkcs12Ex(const uint8_t* bundle, int32_t bundleLength,
                                                          const char* password, int32_t passwordLength,
                                                          char* certificates, int32_t certificatesCapacity,
                                                          int32_t* certificatesLength, char* full,
                                                          int32_t fullCapacity, int32_t* fullLength)
{
    return CaughtAtBoundary(
        QVIKE_OUT_OF_RESOURCES,
        [&] {
            return Pkcs12Ex(bundle, bundleLength, password, passwordLength, certificates, certificatesCapacity,
                            certificatesLength, full, fullCapacity, fullLength);
        },
        certificatesLength, fullLength);
}
