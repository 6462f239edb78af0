// The two conversions called with strings, for the suites that check whole
// calls: what came back, as long as each output length says.
#pragma once

#include <string>
#include <vector>

#include "trn46ce.h"

struct Converted {
    int32_t result = -1;
    int32_t length = -1;
    std::string pem;
};

inline Converted CallDerToPem(const std::string& der)
{
    std::vector<unsigned char> buffer(QVIKE_MAX_BYTES);
    Converted c;
    c.result = QVIKE_DerToPem(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int32_t>(der.size()),
                              buffer.data(), &c.length);
    c.pem.assign(buffer.begin(), buffer.begin() + (c.length > 0 ? c.length : 0));
    return c;
}

struct Split {
    int32_t result = -1;
    int32_t certsLength = -1;
    int32_t fullLength = -1;
    std::string certs;
    std::string full;
};

inline Split CallPkcs12(const std::string& bundle, const std::string& password)
{
    std::vector<unsigned char> certs(QVIKE_MAX_BYTES);
    std::vector<unsigned char> full(QVIKE_MAX_BYTES);
    Split s;
    s.result = QVIKE_Pkcs12(reinterpret_cast<const unsigned char*>(bundle.data()),
                            static_cast<int32_t>(bundle.size()),
                            reinterpret_cast<const unsigned char*>(password.data()),
                            static_cast<int32_t>(password.size()), certs.data(), &s.certsLength, full.data(),
                            &s.fullLength);
    s.certs.assign(certs.begin(), certs.begin() + (s.certsLength > 0 ? s.certsLength : 0));
    s.full.assign(full.begin(), full.begin() + (s.fullLength > 0 ? s.fullLength : 0));
    return s;
}

// The file-free forms, called as a host does who does not know the sizes:
// once with no buffers to learn them (QVIKE_BUFFER_TOO_SMALL), then with
// buffers of exactly those sizes. A text that is empty needs no second call.
struct ConvertedEx {
    int32_t result = -1;
    int32_t length = -1;
    std::string pem;
};

inline ConvertedEx CallDerToPemEx(const std::string& der)
{
    const auto* input = reinterpret_cast<const uint8_t*>(der.data());
    const auto size = static_cast<int32_t>(der.size());
    ConvertedEx c;
    c.result = QVIKE_DerToPemEx(input, size, nullptr, 0, &c.length);
    if (c.result == QVIKE_BUFFER_TOO_SMALL) {
        std::vector<char> buffer(static_cast<std::size_t>(c.length));
        c.result = QVIKE_DerToPemEx(input, size, buffer.data(), c.length, &c.length);
        c.pem.assign(buffer.begin(), buffer.begin() + (c.result == QVIKE_OK ? c.length : 0));
    }
    return c;
}

// withFull false: only the certificates are asked for (full, its capacity
// and its length null).
inline Split CallPkcs12Ex(const std::string& bundle, const std::string& password, bool withFull = true)
{
    const auto* input = reinterpret_cast<const uint8_t*>(bundle.data());
    const auto size = static_cast<int32_t>(bundle.size());
    const auto passwordSize = static_cast<int32_t>(password.size());
    Split s;
    int32_t* fullLength = withFull ? &s.fullLength : nullptr;
    s.result = QVIKE_Pkcs12Ex(input, size, password.data(), passwordSize, nullptr, 0, &s.certsLength, nullptr, 0,
                              fullLength);
    if (s.result == QVIKE_BUFFER_TOO_SMALL) {
        std::vector<char> certs(static_cast<std::size_t>(s.certsLength));
        std::vector<char> full(withFull ? static_cast<std::size_t>(s.fullLength) : 0);
        s.result = QVIKE_Pkcs12Ex(input, size, password.data(), passwordSize, certs.data(), s.certsLength,
                                  &s.certsLength, withFull ? full.data() : nullptr, withFull ? s.fullLength : 0,
                                  fullLength);
        if (s.result == QVIKE_OK) {
            s.certs.assign(certs.begin(), certs.begin() + s.certsLength);
            s.full.assign(full.begin(), full.begin() + (withFull ? s.fullLength : 0));
        }
    }
    return s;
}
