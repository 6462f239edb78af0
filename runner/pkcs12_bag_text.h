// The lines of a PKCS#12 bundle's bags as the OpenSSL command line's pkcs12
// command writes them: the attribute lines, a certificate's subject and
// issuer lines and PEM block, a private key's PEM block. Every write that
// makes up a text is checked (a write into a memory text fails when memory
// runs out, and a text with a line missing must never pass for a whole
// one): each returns false when a line could not be written.
#pragma once

#include <string>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

// "Bag Attributes" or "Key Attributes" (title) and one line per attribute.
// False, with a diagnostics line, when an attribute or one of its values is
// missing; false also when a line could not be written.
bool PrintAttributes(BIO* out, const STACK_OF(X509_ATTRIBUTE)* attributes, const char* title);

// One attribute value or secret, on a line of its own. False, with a
// diagnostics line, when libcrypto holds no value or no content for it:
// there is nothing that could stand for it; false also when it could not be
// written.
bool PrintAttributeValue(BIO* out, const ASN1_TYPE* value);

// The "subject=" and "issuer=" lines of a certificate (names in the command
// line's default one-line form), then its PEM block.
bool PrintCertificate(BIO* out, const X509* certificate);

// A private key's PEM block: PKCS#8, encrypted with cipher under password,
// or unencrypted when cipher is null.
bool PrintPrivateKey(BIO* out, const EVP_PKEY* key, const EVP_CIPHER* cipher, const std::string* password);
