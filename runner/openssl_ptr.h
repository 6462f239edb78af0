// Owning pointers for the libcrypto objects the runner works with.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/x509.h>

template <typename T, void (*Free)(T*)>
struct OpenSslFree {
    void operator()(T* object) const { Free(object); }
};

using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
