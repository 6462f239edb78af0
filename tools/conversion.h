// The steps that both of trn46ce's commands take around a library call:
// reading the input, calling the file-free exports with buffers grown to
// fit, falling back to the original exports in a private directory beside
// an older runner, saying what a result means, and refusing texts that the
// original exports may have cut.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output_file.h"

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Says in one line what went wrong and returns kExitFailed; a run stopped by
// a signal says nothing. The text as it stands needs no memory.
int Fail(const char* message);
int Fail(const std::string& message);

// Reads the input file ("-": standard input), refusing a folder, an empty
// file or one over limit bytes before the library sees it. Returns an empty
// string on success, else the message.
std::string ReadInput(const char* name, std::size_t limit, std::vector<unsigned char>& bytes);

// A text that the library writes, in a buffer that is wiped when it goes
// (the full text of a bundle holds its private key).
class Text {
public:
    Text() = default;
    ~Text();
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // Room for capacity bytes, the old ones wiped first.
    void Reserve(int32_t capacity);
    char* data() { return bytes_.empty() ? nullptr : bytes_.data(); }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
    int32_t capacity() const { return static_cast<int32_t>(bytes_.size()); }
    int32_t length = 0;  // the bytes of the text

private:
    std::vector<char> bytes_;
};

// Calls an Ex export with room for its texts, again with larger buffers as
// long as it answers QVIKE_BUFFER_TOO_SMALL; returns its last result.
int32_t CallWithRoom(const std::function<int32_t()>& call, const std::vector<Text*>& texts);

// Makes one call of an original export inside a fresh private directory.
// Returns an empty string on success, else the message; result receives the
// result code.
std::string CallInPrivateDirectory(const std::function<int32_t()>& call, int32_t& result);

// What the user reads for each failed outcome of a conversion.
struct FailureMessages {
    std::string invalidInput;   // QVIKE_INVALID_INPUT
    std::string wrongPassword;  // QVIKE_WRONG_PASSWORD
    std::string toolFailed;     // QVIKE_TOOL_FAILED, from the original exports
};

// What a result code means for the user, or an empty string when output came
// back (produced: whether any output length is above 0).
std::string DescribeResult(int32_t result, bool produced, const FailureMessages& messages);

// An empty string, else the message for the first output that reaches the
// original exports' limit and so may have been cut short.
std::string CheckNotCut(const std::vector<Output>& outputs);
