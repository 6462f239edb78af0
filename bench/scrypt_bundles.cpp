// Writes the benchmark's scrypt bundles into DIR, from the key and
// certificate of DIR/modern-1.p12 under the password of DIR/password.txt:
//   scrypt.p12      the certificate part and the shrouded key under PBES2
//                   with AES-256-CBC and scrypt N 16384, r 8, p 1; a
//                   SHA-256 MAC of 2048 iterations, as modern-1's
//   scrypt-cap.p12  the same at the runner's scrypt cap: p 8
//   scrypt-mac.p12  as scrypt.p12 with a SHA-512 MAC of 1,000,000 iterations
//   scrypt_bundles DIR
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace {

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Key and certificate stay the caller's: both are encoded into new objects here, which lets main
// pass the same pair to all three calls.
bool Write(const std::string& dir, const char* name, uint64_t p, int macIterations, const EVP_MD* macDigest,
           EVP_PKEY* key, X509* certificate, const std::string& password)
{
    // Each call makes a fresh algorithm, since the key bag and the certificate part each come to
    // own one. The null salt and IV have OpenSSL draw random ones, so the two differ. Scrypt's
    // large table takes 128 * 16384 * 8 bytes, 16 MiB; a higher p repeats the work.
    const auto algorithm = [p] { return PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 16384, 8, p); };
    STACK_OF(PKCS12_SAFEBAG)* certificateBags = nullptr;
    PKCS12_add_cert(&certificateBags, certificate);
    STACK_OF(PKCS12_SAFEBAG)* keyBags = sk_PKCS12_SAFEBAG_new_null();
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    // A length of -1 takes the password up to its first zero byte. The shrouded key takes over the
    // algorithm but not info, which is freed next.
    X509_SIG* shrouded = PKCS8_set0_pbe(password.c_str(), -1, info, algorithm());
    PKCS8_PRIV_KEY_INFO_free(info);
    sk_PKCS12_SAFEBAG_push(keyBags, PKCS12_SAFEBAG_create0_pkcs8(shrouded));
    // The encrypted part as PKCS12_pack_p7encdata makes it, under scrypt.
    PKCS7* part = PKCS7_new();
    PKCS7_set_type(part, NID_pkcs7_encrypted);
    ASN1_INTEGER_set(part->d.encrypted->version, 0);
    X509_ALGOR* partAlgorithm = algorithm();
    // Encryption reads the salt and IV from partAlgorithm, so this same object must go into the
    // part for a reader to derive the key again. The final 1 wipes the plain encoding afterwards.
    ASN1_OCTET_STRING* encrypted = PKCS12_item_i2d_encrypt(partAlgorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS),
                                                           password.c_str(), -1, certificateBags, 1);
    X509_ALGOR_free(part->d.encrypted->enc_data->algorithm);
    part->d.encrypted->enc_data->algorithm = partAlgorithm;
    ASN1_OCTET_STRING_free(part->d.encrypted->enc_data->enc_data);
    part->d.encrypted->enc_data->enc_data = encrypted;
    STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
    sk_PKCS7_push(safes, part);
    // With -1 the bags go in as plain data, as the key inside is already encrypted; no password or
    // iteration count is needed.
    PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr);
    PKCS12* bundle = PKCS12_add_safes(safes, 0);
    // The MAC covers the finished safes, so it is set after both are in the bundle.
    bool written = shrouded != nullptr && encrypted != nullptr && bundle != nullptr &&
                   PKCS12_set_mac(bundle, password.c_str(), -1, nullptr, 0, macIterations, macDigest) == 1;
    unsigned char* der = nullptr;
    // Given a null der, i2d_PKCS12 allocates the buffer itself, hence the OPENSSL_free below.
    const int length = written ? i2d_PKCS12(bundle, &der) : 0;
    written = length > 0;
    if (written) {
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<char*>(der), length);
    }
    OPENSSL_free(der);
    PKCS12_free(bundle);
    // Frees part too, with the algorithm and ciphertext put into it.
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(certificateBags, PKCS12_SAFEBAG_free);
    return written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: scrypt_bundles DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string password = Read(dir + "/password.txt");
    const std::string modern = Read(dir + "/modern-1.p12");
    // d2i_PKCS12 moves the pointer it is given, so it gets this separate one.
    const auto* data = reinterpret_cast<const unsigned char*>(modern.data());
    PKCS12* opened = d2i_PKCS12(nullptr, &data, static_cast<long>(modern.size()));
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    if (opened == nullptr || PKCS12_parse(opened, password.c_str(), &key, &certificate, nullptr) != 1) {
        std::fprintf(stderr, "scrypt_bundles: cannot open %s/modern-1.p12\n", dir.c_str());
        return 1;
    }
    // Stops at the first bundle that fails; those written before it stay in DIR.
    const bool written = Write(dir, "scrypt.p12", 1, 2048, EVP_sha256(), key, certificate, password) &&
                         Write(dir, "scrypt-cap.p12", 8, 2048, EVP_sha256(), key, certificate, password) &&
                         Write(dir, "scrypt-mac.p12", 1, 1000000, EVP_sha512(), key, certificate, password);
    EVP_PKEY_free(key);
    X509_free(certificate);
    PKCS12_free(opened);
    if (!written) {
        std::fprintf(stderr, "scrypt_bundles: a bundle could not be written\n");
        return 1;
    }
    return 0;
}
