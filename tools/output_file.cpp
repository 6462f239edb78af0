#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <random>

#include "command_line.h"
#include "file_names.h"
#include "stop_signals.h"

#include "output_file_platform.h"

namespace {

using namespace output_platform;

bool IsStandardOutput(const std::string& target)
{
    return target == "-";
}

// Whether two names stand for one file: the same path once made absolute
// and its links resolved (also for files that do not exist yet), or the same
// device and inode (on Windows, volume and file index).
bool SameFile(const std::string& one, const std::string& other)
{
    std::error_code failure;
    if (one == other || std::filesystem::equivalent(PathOfName(one), PathOfName(other), failure)) {
        return true;
    }
    const auto resolved = [&failure](const std::string& name) {
        const std::filesystem::path absolute = std::filesystem::absolute(PathOfName(name), failure);
        return failure ? absolute : std::filesystem::weakly_canonical(absolute, failure);
    };
    const std::filesystem::path first = resolved(one);
    if (failure) {
        return false;
    }
    const std::filesystem::path second = resolved(other);
    return !failure && first == second;
}


// The new file of one output, removed when the object goes unless it was
// put in the target's place.
class NewFile {
public:
    NewFile() = default;
    ~NewFile()
    {
        if (!name_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(PathOfName(name_), ignored);
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Makes a new file under a fresh name in the target's folder, writes the
    // text to it in full and closes it. An empty string or the message.
    std::string Write(const Output& output)
    {
        const std::filesystem::path folder = PathOfName(output.target).parent_path();
        std::random_device random;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".trn46ce-%08x.tmp", static_cast<unsigned>(random()));
            const std::string name = NameOfPath(folder / suffix);
            fd = OpenNew(name, output.secret);
            if (fd >= 0) {
                name_ = name;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) {
            return "cannot write " + output.target + ": " + std::strerror(errno);
        }
        std::size_t done = 0;
        while (done < output.length && StopSignal() == 0) {
            const auto count = WriteSome(fd, output.data + done, output.length - done);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            done += static_cast<std::size_t>(count);
        }
        const int writeError = errno;
        const bool flushed = done == output.length && Flush(fd) == 0;
        const int flushError = errno;
        const bool closed = CloseFile(fd) == 0;
        if (!flushed || !closed) {
            return "cannot write " + output.target + ": " +
                   std::strerror(done < output.length ? writeError : !flushed ? flushError : errno);
        }
        return {};
    }

    // Renames the new file over the target.
    std::string PutInPlace(const std::string& target)
    {
        if (std::string why = Replace(name_, target); !why.empty()) {
            return "cannot replace " + target + ": " + why;
        }
        name_.clear();
        return {};
    }

private:
    std::string name_;
};

// Refuses a target that exists and is not a regular file.
std::string CheckRegularFile(const std::string& target)
{
    if (const std::string what = WhatIsNotARegularFile(target); !what.empty()) {
        return "will not write " + target + ": it is " + what + ", not a regular file" +
               (NamesStandardOutput(target) ? " (use - for standard output)" : "");
    }
    return {};
}

}  // namespace

std::string CheckTargetsWritable(const std::vector<NamedTarget>& targets)
{
    for (const NamedTarget& target : targets) {
        if (target.target == nullptr || IsStandardOutput(target.target)) {
            continue;
        }
        if (std::string problem = CheckRegularFile(target.target); !problem.empty()) {
            return problem;
        }
        if (std::string why = WhyNotReplaceable(target.target); !why.empty()) {
            return "cannot replace " + std::string(target.target) + ": " + why;
        }
        // An empty new file beside the target, removed at once: the folder
        // is there and takes new files.
        NewFile probe;
        if (std::string problem = probe.Write({target.target, nullptr, 0, false}); !problem.empty()) {
            return problem;
        }
    }
    return {};
}

std::string WriteOutputs(const std::vector<Output>& outputs)
{
    for (const Output& output : outputs) {
        if (IsStandardOutput(output.target)) {
            continue;
        }
        if (std::string problem = CheckRegularFile(output.target); !problem.empty()) {
            return problem;
        }
    }
    std::list<NewFile> files;  // one per output that is no standard output, in order
    for (const Output& output : outputs) {
        if (!IsStandardOutput(output.target)) {
            if (std::string problem = files.emplace_back().Write(output); !problem.empty()) {
                return problem;
            }
        }
    }
    if (StopSignal() != 0) {
        return "stopped";
    }
    auto file = files.begin();
    for (const Output& output : outputs) {
        if (!IsStandardOutput(output.target)) {
            if (std::string problem = (file++)->PutInPlace(output.target); !problem.empty()) {
                return problem;
            }
        } else if (std::fwrite(output.data, 1, output.length, stdout) != output.length || std::fflush(stdout) != 0) {
            return "cannot write standard output";
        }
    }
    return {};
}

std::string CheckTargetsApart(const char* input, const std::vector<NamedTarget>& targets)
{
    for (auto target = targets.begin(); target != targets.end(); ++target) {
        if (target->target == nullptr || IsStandardOutput(target->target)) {
            continue;
        }
        if (IsStandardStream(input) ? IsStandardInputFile(target->target) : SameFile(input, target->target)) {
            return "will not write " + std::string(target->target) + ": it is the input file" +
                   (IsStandardStream(input) ? " on standard input" : "") + ", which it would replace";
        }
        for (auto other = targets.begin(); other != target; ++other) {
            if (other->target != nullptr && !IsStandardOutput(other->target) &&
                SameFile(other->target, target->target)) {
                return std::string(other->option) + " " + other->target + " and " + target->option + " " +
                       target->target + " are the same file: give each output its own";
            }
        }
    }
    return {};
}
