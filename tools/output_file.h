// Writing trn46ce's outputs so that a target is never seen half written and
// never written through a link: each text goes to a new file beside its
// target, which is renamed over the target once it is complete.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct Output {
    std::string target;  // "-" for standard output
    const unsigned char* data;
    std::size_t length;
    bool secret;  // holds a private key: the new file is readable by its owner only
};

// Writes all the outputs, in order. A target that exists and is not a
// regular file (a link, a folder, a device, a pipe) is refused before
// anything is written, and so is every output when one of the new files
// cannot be written in full. A new file that is not in place when this
// returns is removed. Returns an empty string, else the message.
std::string WriteOutputs(const std::vector<Output>& outputs);

// An output named on the command line, and the option that named it.
struct NamedTarget {
    const char* option;  // "-o", "--certs", "--full"
    const char* target;  // "-" for standard output
};

// Refuses, before anything is read or written, an output that is the input
// file (the same name, or the same file under another name or link) and two
// outputs that are the same file. Returns an empty string, else the message.
std::string CheckTargetsApart(const char* input, const std::vector<NamedTarget>& targets);

// Refuses, before a password is asked for, an output that could not be
// written: a target that is not a regular file or cannot be replaced, and
// one whose folder does not exist or takes no new file. WriteOutputs checks
// again when it writes. Returns an empty string, else the message.
std::string CheckTargetsWritable(const std::vector<NamedTarget>& targets);
