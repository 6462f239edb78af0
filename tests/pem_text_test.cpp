// The runner's own PEM writer against libcrypto's (PEM_write_bio) on bytes of
// every length up to a few lines, each remainder of three and of a line, and
// on large inputs: the same text, byte for byte. The differential fuzz
// target sees only inputs shaped as certificates; these are any bytes.
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include "certificate_fast_path.h"

namespace {

std::string LibcryptoPem(const std::vector<unsigned char>& bytes)
{
    BIO* out = BIO_new(BIO_s_mem());
    EXPECT_NE(out, nullptr);
    EXPECT_GT(PEM_write_bio(out, PEM_STRING_X509, "", bytes.data(), static_cast<long>(bytes.size())), 0);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(out);
    return text;
}

std::string OwnPem(const std::vector<unsigned char>& bytes)
{
    std::string text(PemSize(bytes.size()), '\0');
    WritePem(bytes.data(), bytes.size(), text.data());
    return text;
}

TEST(PemText, IsLibcryptosForEveryLength)
{
    std::mt19937 random(20270103);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 200; ++n) {
        lengths.push_back(n);
    }
    for (std::size_t n : {4095, 4096, 4097, 65535, 65536, 1048576}) {
        lengths.push_back(n);
    }
    for (std::size_t length : lengths) {
        std::vector<unsigned char> bytes(length);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(random());
        }
        ASSERT_EQ(OwnPem(bytes), LibcryptoPem(bytes)) << length << " random bytes";
        // Every byte value at every place of a group of three.
        std::vector<unsigned char> same(length, static_cast<unsigned char>(length * 37));
        ASSERT_EQ(OwnPem(same), LibcryptoPem(same)) << length << " bytes of one value";
    }
    std::vector<unsigned char> all(768);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<unsigned char>(i / 3);
    }
    EXPECT_EQ(OwnPem(all), LibcryptoPem(all));
}

}  // namespace
