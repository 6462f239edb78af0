// What a host on libcrypto does for the conversions the benchmarks compare
// the library with: the same work, written the way a host would write it.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

// The text of a memory BIO copied into a host's buffer, as a host would.
inline bool CopyOut(BIO* text, std::vector<char>& buffer)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(text, &data);
    if (length <= 0 || static_cast<std::size_t>(length) > buffer.size()) {
        return false;
    }
    std::copy(data, data + length, buffer.begin());
    return true;
}

// A bundle split by PKCS12_parse (the MAC once, each part decrypted once),
// its key written as PKCS#8 under the password, with the certificates, into
// two buffers.
inline bool LibcryptoSplit(const std::string& bundle, const std::string& password, std::vector<char>& certsBuffer,
                           std::vector<char>& fullBuffer)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bundle.data());
    PKCS12* opened = d2i_PKCS12(nullptr, &data, static_cast<long>(bundle.size()));
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    bool done = opened != nullptr && PKCS12_parse(opened, password.c_str(), &key, &certificate, &others) == 1;
    BIO* certs = BIO_new(BIO_s_mem());
    BIO* full = BIO_new(BIO_s_mem());
    done = done && PEM_write_bio_X509(certs, certificate) && PEM_write_bio_X509(full, certificate);
    for (int i = 0; done && i < sk_X509_num(others); ++i) {
        done = PEM_write_bio_X509(certs, sk_X509_value(others, i)) &&
               PEM_write_bio_X509(full, sk_X509_value(others, i));
    }
    done = done && PEM_write_bio_PKCS8PrivateKey(full, key, EVP_aes_256_cbc(), password.data(),
                                                 static_cast<int>(password.size()), nullptr, nullptr);
    done = done && CopyOut(certs, certsBuffer) && CopyOut(full, fullBuffer);
    BIO_free(full);
    BIO_free(certs);
    sk_X509_pop_free(others, X509_free);
    X509_free(certificate);
    EVP_PKEY_free(key);
    PKCS12_free(opened);
    return done;
}
