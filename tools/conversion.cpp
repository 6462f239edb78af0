/*
 * Carries a conversion from input bytes to a message for the user. ReadInput fills a vector,
 * CallWithRoom runs a library call while growing the Text buffers it writes to, and
 * CallInPrivateDirectory runs one that needs a folder of its own. DescribeResult and CheckNotCut
 * then judge what came back. Problems travel as returned strings, empty when there is none, and
 * Fail is the place where one is printed and becomes an exit status.
 */
#include "conversion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "command_line.h"
#include "file_names.h"
#include "private_dir.h"
#include "runner_version.h"
#include "stop_signals.h"
#include "trn46ce.h"

int Fail(const char* message)
{
    if (StopSignal() == 0) {
        std::fprintf(stderr, "trn46ce: %s\n", message);
    }
    return kExitFailed;
}

int Fail(const std::string& message)
{
    return Fail(message.c_str());
}

std::string ReadInput(const char* name, std::size_t limit, std::vector<unsigned char>& bytes)
{
    const std::string shown = DisplayName(name);
    std::error_code ignored;
    // Tested before opening, because fopen can succeed on a folder on POSIX systems and only the
    // read would then fail. If the test itself fails it yields false, and opening the file reports
    // the cause.
    if (!IsStandardStream(name) && std::filesystem::is_directory(PathOfName(name), ignored)) {
        return shown + " is a folder";
    }
    // Standard input is in binary mode (see main).
#if defined(_WIN32)
    std::FILE* file = IsStandardStream(name) ? stdin : _wfopen(WideName(name).c_str(), L"rb");
#else
    std::FILE* file = IsStandardStream(name) ? stdin : std::fopen(name, "rb");
#endif
    if (file == nullptr) {
        return "cannot read " + shown + ": " + std::strerror(errno);
    }
    // Asks for one byte more than the limit, which tells an input that just fits from a larger one
    // without reading the rest. With a limit of 1000, a count of 1000 passes and 1001 is refused.
    bytes.resize(limit + 1);
    const std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file);
    // The error flag has to be read before fclose, after which the stream may not be touched.
    const bool failed = std::ferror(file) != 0;
    if (file != stdin) {
        std::fclose(file);
    }
    bytes.resize(count);
    if (failed) {
        return "cannot read " + shown + ": read error";
    }
    if (count == 0) {
        return shown + " is empty";
    }
    if (count > limit) {
        return shown + " is larger than " + std::to_string(limit) + " bytes, the most the library takes";
    }
    return {};
}

Text::~Text()
{
    Reserve(0);
}

void Text::Reserve(int32_t capacity)
{
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
    // stores; assign may free this block right after.
    volatile char* old = bytes_.data();
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        old[i] = 0;
    }
    bytes_.assign(static_cast<std::size_t>(capacity), 0);
    length = 0;
}

// The call must fetch data() and capacity() anew each time it runs: Reserve may move a buffer, and
// a pointer taken earlier would then be stale.
int32_t CallWithRoom(const std::function<int32_t()>& call, const std::vector<Text*>& texts)
{
    // Room for most texts at once; the library says what a longer one needs.
    constexpr int32_t kFirstCapacity = 16384;
    for (Text* text : texts) {
        text->Reserve(kFirstCapacity);
    }
    int32_t result = call();
    // The sizes it asks for are those of the texts, which do not change from
    // one call to the next; the limit only keeps a fault from looping.
    for (int attempt = 0; result == QVIKE_BUFFER_TOO_SMALL && attempt < 3; ++attempt) {
        for (Text* text : texts) {
            // Saved first, because Reserve sets length back to 0.
            const int32_t needed = text->length;
            // A text never shrinks here: from 16384 bytes, a need of 20000 grows it to 20000,
            // while a need of 900 leaves it at 16384.
            text->Reserve(needed > text->capacity() ? needed : text->capacity());
        }
        result = call();
    }
    return result;
}

std::string CallInPrivateDirectory(const std::function<int32_t()>& call, int32_t& result)
{
    PrivateWorkDirectory workDirectory;
    if (!workDirectory.ok()) {
        return workDirectory.error();
    }
    // When the directory could not be made, result keeps the caller's value, so the returned
    // message has to be checked first.
    result = call();
    return {};
}

std::string DescribeResult(int32_t result, bool produced, const FailureMessages& messages)
{
    switch (result) {
    case QVIKE_OK:
        return produced ? std::string()
                        : "no output came back: the working files could not be written in the "
                          "temporary directory, or the tool produced nothing";
    case QVIKE_WRONG_PASSWORD:
        return messages.wrongPassword;
    case QVIKE_INVALID_INPUT:
        return messages.invalidInput;
    case QVIKE_BAD_LENGTH:
        return "a length is outside the range the library takes";
    case QVIKE_NULL_ARGUMENT:
        return "the library was passed a null pointer (a fault in trn46ce)";
    case QVIKE_TOOL_FAILED:
        return messages.toolFailed;
    case QVIKE_BUFFER_TOO_SMALL:
        return "the library asked for larger buffers again and again (a fault in trn46ce)";
    case QVIKE_RUNNER_MISSING:
        return RunnerMissingMessage(FindRunner());
    case QVIKE_OUT_OF_RESOURCES:
        return "the library ran out of memory or another resource: nothing was written; try again later";
    // QVIKE_RUNNER_TOO_OLD has no case of its own and would end here, so DerToPem handles it
    // before asking.
    default:
        return "the library returned an unknown result code " + std::to_string(result);
    }
}

// The original exports store at most QVIKE_MAX_BYTES of an output: one that
// long may have been cut short, and a cut text may even lack the private key.
std::string CheckNotCut(const std::vector<Output>& outputs)
{
    for (const Output& output : outputs) {
        if (output.length >= QVIKE_MAX_BYTES) {
            return "the text for " + (output.target == "-" ? std::string("standard output") : output.target) +
                   " is " + std::to_string(QVIKE_MAX_BYTES) +
                   " bytes, the library's limit, and may have been cut short: nothing was written";
        }
    }
    return {};
}
