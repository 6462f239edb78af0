// A faster way to the PEM text of a DER certificate, for the inputs where it
// gives exactly what the full way (d2i_X509, then PEM_write_bio_X509) gives.
//
// libcrypto writes a certificate it read by copying the bytes of its
// to-be-signed part as they stood and encoding anew only the outer header,
// the signature algorithm and the signature. Where those three are already
// as libcrypto encodes them and nothing follows the certificate, its text is
// the base64 of the input itself. Whether libcrypto takes the input is
// decided by a parse on libcrypto's own ASN.1 items, laid out as a
// certificate's, with the public key read as its algorithm and bit string
// only: that is all libcrypto requires of a key before it tries (and may
// fail, without refusing the certificate) to decode it, and trying is what
// costs most, under a lock that every thread shares.
#pragma once

#include <cstddef>

#include <openssl/bio.h>

// Whether the fast way gives the full way's text for the input; false, with
// libcrypto's error queue as it was, where the full way must decide (an
// input it may refuse, or whose text it would encode anew).
bool TakesFastWay(const unsigned char* input, std::size_t length);

// The size of the PEM text of a certificate whose DER encoding is length
// bytes long.
std::size_t PemSize(std::size_t length);

// Writes the PEM text of a certificate whose DER encoding is input, byte for
// byte as PEM_write_bio writes it (64 characters of base64 a line), into
// the PemSize(length) bytes at text. It allocates nothing and cannot fail.
void WritePem(const unsigned char* input, std::size_t length, char* text);

// Both of the above, into a BIO: writes the certificate's PEM text to out and
// returns true, or returns false where the full way must decide.
bool WriteCertificateFast(const unsigned char* input, std::size_t length, BIO* out);
