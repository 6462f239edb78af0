// The steps that both of trn46ce's commands take around a library call:
// reading the input, calling in a private directory, saying what a result
// means, and refusing texts that may have been cut.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output_file.h"

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Says in one line what went wrong and returns kExitFailed; a run stopped by
// a signal says nothing.
int Fail(const std::string& message);

// Reads the input file ("-": standard input), refusing an empty one or one
// over the library's limit before the library sees it. Returns an empty
// string on success, else the message.
std::string ReadInput(const char* name, std::vector<unsigned char>& bytes);

// Makes one library call inside a fresh private directory. Returns an empty
// string on success, else the message; result receives the result code.
std::string CallInPrivateDirectory(const std::function<int32_t()>& call, int32_t& result);

// What a result code means for the user, or an empty string when output came
// back (produced: whether any output length is above 0). toolFailure is the
// message for QVIKE_TOOL_FAILED.
std::string DescribeResult(int32_t result, bool produced, const std::string& toolFailure);

// An empty string, else the message for the first output that reaches the
// library's limit and so may have been cut short.
std::string CheckNotCut(const std::vector<Output>& outputs);
