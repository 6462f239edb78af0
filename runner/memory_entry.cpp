// The runner's in-memory entry (ordinal 2): the conversions of the command
// lines, from the caller's bytes to the caller's buffers, with no file.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <openssl/err.h>

#include "boundary.h"
#include "certificate_fast_path.h"
#include "contexts.h"
#include "conversions.h"
#include "diagnostics.h"
#include "openssl_ptr.h"
#include "secret.h"
#include "thread_storage.h"
#include "tool_runner.h"

namespace {

// What the diagnostics lines of the in-memory entry would call its input.
constexpr char kInputName[] = "the input";
// The longest password taken: that of the command line's password files.
constexpr int32_t kMaxPasswordBytes = 1024;

// One caller buffer: where a text goes, its room, and where its size is told.
struct TextBuffer {
    char* buffer;
    int32_t capacity;
    int32_t* length;
};

bool IsUsable(const TextBuffer& text)
{
    return text.length != nullptr && text.capacity >= 0 && (text.buffer != nullptr || text.capacity == 0);
}

// The bytes a text takes in the caller's buffer: the file commands write
// text, so on Windows each line end is CR LF there, and here too.
std::size_t PlacedSize(const char* data, std::size_t size)
{
#if defined(_WIN32)
    std::size_t placed = size;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            ++placed;
        }
    }
    return placed;
#else
    (void)data;
    return size;
#endif
}

void PlaceText(const char* data, std::size_t size, char* buffer)
{
#if defined(_WIN32)
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            *buffer++ = '\r';
        }
        *buffer++ = data[i];
    }
#else
    // An empty text may go to a null buffer of capacity 0.
    if (size != 0) {
        std::memcpy(buffer, data, size);
    }
#endif
}

// One text to place: its bytes.
struct Text {
    const char* data;
    std::size_t size;
};

Text TextOf(BIO* text)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(text, &data);
    return {data, static_cast<std::size_t>(size > 0 ? size : 0)};
}

// Places each text in its buffer, or, when any buffer is too small, none:
// then every length tells the size its text needs.
int32_t PlaceTexts(const Text* texts, const TextBuffer* buffers, int count)
{
    bool fits = true;
    for (int i = 0; i < count; ++i) {
        const std::size_t needed = PlacedSize(texts[i].data, texts[i].size);
        if (needed > static_cast<std::size_t>(INT32_MAX)) {
            return kConvertedInvalidInput;
        }
        *buffers[i].length = static_cast<int32_t>(needed);
        fits = fits && needed <= static_cast<std::size_t>(buffers[i].capacity);
    }
    if (!fits) {
        return kConvertedTooSmall;
    }
    for (int i = 0; i < count; ++i) {
        PlaceText(texts[i].data, texts[i].size, buffers[i].buffer);
    }
    return kConvertedDone;
}

int32_t ResultOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        return kConvertedDone;
    case Outcome::WrongPassword:
        return kConvertedWrongPassword;
    case Outcome::OutOfResources:
        return kConvertedOutOfResources;
    case Outcome::InvalidInput:
        break;
    }
    return kConvertedInvalidInput;
}

int32_t ConvertCertificateInMemory(const uint8_t* input, int32_t inputLength, const TextBuffer& pem)
{
    const auto length = static_cast<std::size_t>(inputLength);
    // The fast way where it gives the full way's text; the full way for
    // every other input.
    if (TakesFastWay(input, length)) {
        // The text goes to the stack where it fits, as nearly every
        // certificate's does.
        char onStack[8192];
        const std::size_t size = PemSize(length);
        const std::unique_ptr<char[]> onHeap(size > sizeof onStack ? new (std::nothrow) char[size] : nullptr);
        char* text = size > sizeof onStack ? onHeap.get() : onStack;
        if (text == nullptr) {
            return kConvertedOutOfResources;
        }
        WritePem(input, length, text);
        const Text texts[] = {{text, size}};
        return PlaceTexts(texts, &pem, 1);
    }
    BioPtr text(BIO_new(BIO_s_mem()));
    if (text == nullptr) {
        return kConvertedOutOfResources;
    }
    const Outcome outcome = ConvertCertificate(input, length, kInputName, true, text.get());
    if (outcome != Outcome::Done) {
        return ResultOf(outcome);
    }
    const Text texts[] = {TextOf(text.get())};
    return PlaceTexts(texts, &pem, 1);
}

int32_t SplitBundleInMemory(const uint8_t* input, int32_t inputLength, const Secret& password,
                            const TextBuffer& certificates, const TextBuffer* full)
{
    BioPtr certificateText(BIO_new(BIO_s_mem()));
    BioPtr fullText(full != nullptr ? BIO_new(BIO_s_mem()) : nullptr);
    if (certificateText == nullptr || (full != nullptr && fullText == nullptr)) {
        return kConvertedOutOfResources;
    }
    // As the original export asks the command line: with a password, the
    // key is written under that same password; without one, unencrypted.
    BundleOutputs outputs;
    outputs.certificates = certificateText.get();
    outputs.full = fullText.get();
    outputs.keyPassword = password.text.empty() ? nullptr : &password.text;
    // What .NET writes when it exports with no password opens here, though
    // the command line, and so the original export, refuses it.
    outputs.absentPasswordToo = true;
    const Outcome outcome =
        SplitBundle(input, static_cast<std::size_t>(inputLength), kInputName, password.text, outputs);
    if (outcome != Outcome::Done) {
        return ResultOf(outcome);
    }
    if (full == nullptr) {
        const Text texts[] = {TextOf(certificateText.get())};
        return PlaceTexts(texts, &certificates, 1);
    }
    const Text texts[] = {TextOf(certificateText.get()), TextOf(fullText.get())};
    const TextBuffer buffers[] = {certificates, *full};
    return PlaceTexts(texts, buffers, 2);
}

int32_t ConvertInMemory(int32_t operation, const uint8_t* input, int32_t inputLength, const char* password,
                        int32_t passwordLength, char* first, int32_t firstCapacity, int32_t* firstLength,
                        char* second, int32_t secondCapacity, int32_t* secondLength)
{
    const TextBuffer firstText {first, firstCapacity, firstLength};
    const TextBuffer secondText {second, secondCapacity, secondLength};
    const bool secondWanted = operation == kConvertBundle && (second != nullptr || secondLength != nullptr);
    if ((operation != kConvertCertificate && operation != kConvertBundle) || input == nullptr || inputLength <= 0 ||
        inputLength > QVIKE_MAX_INPUT_EX || !IsUsable(firstText) || (secondWanted && !IsUsable(secondText))) {
        return kConvertedBadArgument;
    }
    if (operation == kConvertBundle &&
        (passwordLength < 0 || passwordLength > kMaxPasswordBytes || (password == nullptr && passwordLength != 0) ||
         (passwordLength != 0 && std::memchr(password, '\0', static_cast<std::size_t>(passwordLength)) != nullptr))) {
        return kConvertedBadArgument;
    }
    *firstLength = 0;
    if (secondWanted) {
        *secondLength = 0;
    }
    if (!HasThreadStorage()) {
        return kConvertedOutOfResources;
    }
    ContextLease lease;
    // A certificate needs no algorithm: its call runs on the keyless
    // context alone, which loads no provider module.
    OSSL_LIB_CTX* context = operation == kConvertCertificate ? lease.Keyless() : lease.Runner();
    if (context == nullptr) {
        // No context could be made: libcrypto ran out of memory.
        return kConvertedOutOfResources;
    }
    // Everything runs on that context, with no diagnostics file; the
    // thread's previous default context comes back afterwards.
    const NoDiagnostics quiet;
    ERR_clear_error();
    int32_t result = kConvertedOutOfResources;
    {
        DefaultContext scope(context);
        if (operation == kConvertCertificate) {
            result = ConvertCertificateInMemory(input, inputLength, firstText);
        } else {
            Secret given;
            if (given.Assign(password != nullptr ? password : "", static_cast<std::size_t>(passwordLength))) {
                result =
                    SplitBundleInMemory(input, inputLength, given, firstText, secondWanted ? &secondText : nullptr);
            }
        }
    }
    // A failure met where memory ran out says nothing about the input.
    if (result != kConvertedDone && result != kConvertedTooSmall && quiet.AllocationFailed()) {
        result = kConvertedOutOfResources;
    }
    ERR_clear_error();
    if (result != kConvertedDone && result != kConvertedTooSmall) {
        *firstLength = 0;
        if (secondWanted) {
            *secondLength = 0;
        }
    }
    return result;
}

}  // namespace

extern "C" TRN46SL_API int32_t TRN46_CALL TRN46SL_ConvertInMemory(int32_t operation, const uint8_t* input,
                                                                   int32_t inputLength, const char* password,
                                                                   int32_t passwordLength, char* first,
                                                                   int32_t firstCapacity, int32_t* firstLength,
                                                                   char* second, int32_t secondCapacity,
                                                                   int32_t* secondLength)
{
    // Lengths the entry may write: the second only where it is wanted.
    int32_t* const secondWritten =
        operation == kConvertBundle && (second != nullptr || secondLength != nullptr) ? secondLength : nullptr;
    return CaughtAtBoundary(
        kConvertedOutOfResources,
        [&] {
            return ConvertInMemory(operation, input, inputLength, password, passwordLength, first, firstCapacity,
                                   firstLength, second, secondCapacity, secondLength);
        },
        firstLength, secondWritten);
}
