// Bytes that may be secret (a password, a bundle with an unencrypted key),
// wiped from memory when they go.
#pragma once

#include <cstddef>
#include <exception>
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
    // The text made size bytes long, given the bytes of data, or room for
    // size bytes: false, with the text as it was, when there is no memory
    // for it.
    bool Resize(std::size_t size) noexcept
    {
        return Changed([&] { text.resize(size); });
    }
    bool Assign(const char* data, std::size_t size) noexcept
    {
        return Changed([&] { text.assign(data, size); });
    }
    bool Reserve(std::size_t size) noexcept
    {
        return Changed([&] { text.reserve(size); });
    }

private:
    template <typename Change>
    static bool Changed(Change change) noexcept
    {
        try {
            change();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
};
