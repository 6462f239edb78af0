// The tool runner that the library uses, as the front end finds it when the
// program runs: where it is (or was looked for), and the version of the
// libcrypto it runs on.
#pragma once

#include <string>

struct RunnerFound {
    std::string path;            // its file, or where it was looked for
    bool present = false;        // false: there is no runner at path
    std::string openSslVersion;  // such as "3.0.22"; empty: no version entry (an older runner)
};

RunnerFound FindRunner();

// What the user reads when the runner is missing: its file and where it was
// looked for.
std::string RunnerMissingMessage(const RunnerFound& runner);
