#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <random>
#include <set>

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


// The folder of a target, "" for the current one.
std::string FolderOf(const std::string& target)
{
    return NameOfPath(PathOfName(target).parent_path());
}

// The new file of one output, closed and removed when the object goes
// unless it was put in the target's place.
class NewFile {
public:
    NewFile() = default;
    ~NewFile() { Discard(fd_, name_); }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Makes a new file in the target's folder, unnamed where the file system
    // allows, else under a fresh name, and writes the text to it in full. An
    // empty string or the message.
    std::string Write(const Output& output)
    {
        const std::string folder = FolderOf(output.target);
        spare_ = FreshNewFileName(folder);
        fd_ = OpenUnnamed(folder, output.secret);
        if (fd_ < 0 && errno == EOPNOTSUPP) {
            fd_ = OpenUnderFreshName(folder, output.secret);
        }
        if (fd_ < 0) {
            return "cannot write " + output.target + ": " + std::strerror(errno);
        }
        std::size_t done = 0;
        while (done < output.length && StopSignal() == 0) {
            const auto count = WriteSome(fd_, output.data + done, output.length - done);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            done += static_cast<std::size_t>(count);
        }
        if (done < output.length || Flush(fd_) != 0) {
            return "cannot write " + output.target + ": " + std::strerror(errno);
        }
        return {};
    }

    // Puts the new file in the target's place.
    std::string PutInPlace(const std::string& target)
    {
        const std::string why = output_platform::PutInPlace(fd_, name_, spare_, target);
        fd_ = -1;
        if (!why.empty()) {
            return "cannot replace " + target + ": " + why;
        }
        name_.clear();
        return {};
    }

private:
    // A new file under a name nobody had in the folder; -1 with errno set.
    int OpenUnderFreshName(const std::string& folder, bool secret)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = FreshNewFileName(folder);
            const int fd = OpenNamed(name, secret);
            if (fd >= 0) {
                name_ = name;
                return fd;
            }
            if (errno != EEXIST) {
                return -1;
            }
        }
        return -1;
    }

    int fd_ = -1;
    std::string name_;  // empty while the file has no name
    std::string spare_;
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

namespace output_platform {

namespace {

constexpr char kNewFilePrefix[] = ".trn46ce-";
constexpr char kNewFileSuffix[] = ".tmp";
constexpr std::size_t kNewFileDigits = 8;

}  // namespace

bool IsNewFileName(const char* name)
{
    const std::size_t prefix = sizeof kNewFilePrefix - 1;
    const std::size_t suffix = sizeof kNewFileSuffix - 1;
    return std::strlen(name) == prefix + kNewFileDigits + suffix &&
           std::strncmp(name, kNewFilePrefix, prefix) == 0 &&
           std::strspn(name + prefix, "0123456789abcdef") == kNewFileDigits &&
           std::strcmp(name + prefix + kNewFileDigits, kNewFileSuffix) == 0;
}

std::string FreshNewFileName(const std::string& folder)
{
    std::random_device random;
    char name[32];
    std::snprintf(name, sizeof name, "%s%0*x%s", kNewFilePrefix, static_cast<int>(kNewFileDigits),
                  static_cast<unsigned>(random()), kNewFileSuffix);
    return NameOfPath(PathOfName(folder) / name);
}

}  // namespace output_platform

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
        if (const int error = CheckFolderTakesNewFile(FolderOf(target.target)); error != 0) {
            return "cannot write " + std::string(target.target) + ": " + std::strerror(error);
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
    std::set<std::string> folders;
    for (const Output& output : outputs) {
        if (!IsStandardOutput(output.target) && folders.insert(FolderOf(output.target)).second) {
            RemoveAbandonedNewFiles(FolderOf(output.target));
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
