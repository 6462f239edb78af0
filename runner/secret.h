// Bytes that may be secret (a password, a bundle with an unencrypted key),
// wiped from memory when they go.
#pragma once

#include <string>

#include <openssl/crypto.h>

// The bytes in text are wiped when the Secret goes, all of its buffer (what
// lies beyond its end too). A Secret is never copied, and its text should be
// given its final size before it is filled, so that no smaller buffer is left
// behind unwiped.
struct Secret {
    std::string text;
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret()
    {
        text.resize(text.capacity());
        OPENSSL_cleanse(text.data(), text.size());
    }
};
