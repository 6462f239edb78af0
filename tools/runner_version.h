// The version of the libcrypto that the tool runner runs on, asked of the
// runner itself when the program runs.
#pragma once

#include <string>

// Such as "3.0.22"; empty when the runner has no version entry.
std::string RunnerOpenSslVersion();
