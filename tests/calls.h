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
