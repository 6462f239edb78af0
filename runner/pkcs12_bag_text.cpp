#include "pkcs12_bag_text.h"

#include <cstring>

#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include "diagnostics.h"

namespace {

// Names in the command line's default one-line form.
constexpr unsigned long kNameFlags = XN_FLAG_ONELINE;

// Every write that makes up a text is checked: a write into a memory text
// fails when memory runs out, and a text with a line missing must never
// pass for a whole one. A printer's count is negative on a failure.
bool Written(int count)
{
    return count >= 0;
}

bool WrittenWhole(BIO* out, const char* data, std::size_t length)
{
    return length == 0 || BIO_write(out, data, static_cast<int>(length)) == static_cast<int>(length);
}

bool PrintHex(BIO* out, const ASN1_STRING* value)
{
    for (int i = 0; i < ASN1_STRING_length(value); ++i) {
        if (!Written(BIO_printf(out, "%02X ", ASN1_STRING_get0_data(value)[i]))) {
            return false;
        }
    }
    return Written(BIO_printf(out, "\n"));
}

// Text of an attribute value, with every control character (0x00 to 0x1F,
// 0x7F) written as a backslash and two hex digits, as libcrypto writes them
// in names: a value can then add no line and no PEM block to a text, while
// the values of ordinary bundles, which hold no control character, stay as
// the command line writes them.
bool PrintEscaped(BIO* out, const char* text, std::size_t length)
{
    std::size_t plain = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            if (!WrittenWhole(out, text + plain, i - plain) || !Written(BIO_printf(out, "\\%02X", c))) {
                return false;
            }
            plain = i + 1;
        }
    }
    return WrittenWhole(out, text + plain, length - plain);
}

// An object in dotted form, as libcrypto prints it. Its printer counts
// what it meant to write, not what the text took: the text's growth is
// compared with that count.
bool PrintObject(BIO* out, const ASN1_OBJECT* object)
{
    const std::size_t before = BIO_ctrl_pending(out);
    const int count = i2a_ASN1_OBJECT(out, object);
    return count >= 0 && BIO_ctrl_pending(out) - before == static_cast<std::size_t>(count);
}

bool PrintUnsupported(BIO* out, int type)
{
    return Written(BIO_printf(out, "<Unsupported tag %d>\n", type));
}

// The string of a value of the types that are printed as text or in hex;
// null for the other types.
const ASN1_STRING* PrintableString(const ASN1_TYPE* value)
{
    switch (value->type) {
    case V_ASN1_BMPSTRING:
        return value->value.bmpstring;
    case V_ASN1_UTF8STRING:
        return value->value.utf8string;
    case V_ASN1_OCTET_STRING:
        return value->value.octet_string;
    case V_ASN1_BIT_STRING:
        return value->value.bit_string;
    default:
        return nullptr;
    }
}

}  // namespace

bool PrintAttributeValue(BIO* out, const ASN1_TYPE* value)
{
    if (value == nullptr) {
        Report("pkcs12: A value in the bundle is missing");
        return false;
    }
    const ASN1_STRING* string = PrintableString(value);
    if (string == nullptr) {
        return PrintUnsupported(out, value->type);
    }
    const int length = ASN1_STRING_length(string);
    const unsigned char* data = ASN1_STRING_get0_data(string);
    if (length < 0 || (data == nullptr && length > 0)) {
        Report("pkcs12: A value in the bundle holds no content");
        return false;
    }
    if (length == 0) {
        return Written(BIO_printf(out, "\n"));
    }
    switch (value->type) {
    case V_ASN1_BMPSTRING: {
        // Text that is no whole number of characters shows as a value of
        // a type that cannot be printed. For whole text no result means
        // no memory: the value is not written in another form.
        if (length % 2 != 0) {
            return PrintUnsupported(out, value->type);
        }
        char* text = OPENSSL_uni2asc(data, length);
        if (text == nullptr) {
            Report("pkcs12: Could not convert a value of the bundle");
            return false;
        }
        const bool written = PrintEscaped(out, text, std::strlen(text)) && Written(BIO_printf(out, "\n"));
        OPENSSL_free(text);
        return written;
    }
    case V_ASN1_UTF8STRING:
        return PrintEscaped(out, reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)) &&
               Written(BIO_printf(out, "\n"));
    default:
        return PrintHex(out, string);
    }
}

bool PrintAttributes(BIO* out, const STACK_OF(X509_ATTRIBUTE)* attributes, const char* title)
{
    if (attributes == nullptr) {
        return Written(BIO_printf(out, "%s: <No Attributes>\n", title));
    }
    if (sk_X509_ATTRIBUTE_num(attributes) == 0) {
        return Written(BIO_printf(out, "%s: <Empty Attributes>\n", title));
    }
    if (!Written(BIO_printf(out, "%s\n", title))) {
        return false;
    }
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        if (attribute == nullptr) {
            Report("pkcs12: An attribute in the bundle is missing");
            return false;
        }
        ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
        const int nid = OBJ_obj2nid(type);
        // Known types by their long name, others in dotted form.
        const char* name = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
        const bool named = name == nullptr ? Written(BIO_printf(out, "    ")) && PrintObject(out, type) &&
                                                 Written(BIO_printf(out, ": "))
                                           : Written(BIO_printf(out, "    %s: ", name));
        const int count = X509_ATTRIBUTE_count(attribute);
        if (!named || (count == 0 && !Written(BIO_printf(out, "<No Values>\n")))) {
            return false;
        }
        for (int j = 0; j < count; ++j) {
            if (!PrintAttributeValue(out, X509_ATTRIBUTE_get0_type(attribute, j))) {
                return false;
            }
        }
    }
    return true;
}

bool PrintCertificate(BIO* out, const X509* certificate)
{
    return Written(BIO_puts(out, "subject=")) &&
           Written(X509_NAME_print_ex(out, X509_get_subject_name(certificate), 0, kNameFlags)) &&
           Written(BIO_puts(out, "\nissuer=")) &&
           Written(X509_NAME_print_ex(out, X509_get_issuer_name(certificate), 0, kNameFlags)) &&
           Written(BIO_puts(out, "\n")) && PEM_write_bio_X509(out, certificate) == 1;
}

bool PrintPrivateKey(BIO* out, const EVP_PKEY* key, const EVP_CIPHER* cipher, const std::string* password)
{
    return PEM_write_bio_PrivateKey(
               out, key, cipher, password != nullptr ? reinterpret_cast<const unsigned char*>(password->data()) : nullptr,
               password != nullptr ? static_cast<int>(password->size()) : 0, nullptr, nullptr) != 0;
}
