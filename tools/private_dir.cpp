#include "private_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "file_names.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)

// The user's temporary folder (TMP, else TEMP, else the profile's), as
// Windows names it, and how it was named for messages.
bool FindTemporaryFolder(fs::path& base, std::string& named, std::string& error)
{
    std::error_code failure;
    base = fs::temp_directory_path(failure);
    if (failure) {
        error = "cannot find the temporary folder (named by TMP or TEMP): " + failure.message();
        return false;
    }
    named = NameOfPath(base) + " (TMP or TEMP)";
    return true;
}

// A new directory with a random name under base; a name that exists is not
// taken. It inherits the access rights of the user's temporary folder.
bool MakeDirectory(const fs::path& base, const std::string& named, std::string& made, std::string& error)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("trn46ce-" + std::to_string(random()));
        std::error_code failure;
        if (fs::create_directory(candidate, failure)) {
            made = NameOfPath(candidate);
            return true;
        }
        if (failure) {
            error = "cannot make a private directory in " + named + ": " + failure.message();
            return false;
        }
    }
    error = "cannot make a private directory in " + named;
    return false;
}

#else

// $TMPDIR when it is set, else /tmp; named with where it came from, so that
// a message says which path failed and which variable to change.
bool FindTemporaryFolder(fs::path& base, std::string& named, std::string& /*error*/)
{
    const char* variable = std::getenv("TMPDIR");
    if (variable != nullptr && variable[0] != '\0') {
        base = variable;
        named = base.string() + " (TMPDIR)";
    } else {
        base = "/tmp";
        named = "/tmp (TMPDIR is not set)";
    }
    return true;
}

// mkdtemp makes the directory with mode 0700, under a name nobody had.
bool MakeDirectory(const fs::path& base, const std::string& named, std::string& made, std::string& error)
{
    std::string pattern = (base / "trn46ce-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a private directory in " + named + ": " + std::strerror(errno);
        return false;
    }
    made = pattern;
    return true;
}

#endif

}  // namespace

PrivateWorkDirectory::PrivateWorkDirectory()
{
    std::error_code failure;
    previous_ = fs::current_path(failure);
    if (failure) {
        error_ = "cannot find the current directory: " + failure.message();
        return;
    }
    fs::path base;
    std::string named;
    if (!FindTemporaryFolder(base, named, error_)) {
        return;
    }
    if (!MakeDirectory(base, named, path_, error_)) {
        return;
    }
    fs::current_path(PathOfName(path_), failure);
    if (failure) {
        error_ = "cannot enter " + path_ + ": " + failure.message();
        return;
    }
    ok_ = true;
}

PrivateWorkDirectory::~PrivateWorkDirectory()
{
    std::error_code ignored;
    if (!previous_.empty()) {
        fs::current_path(previous_, ignored);
    }
    if (!path_.empty()) {
        fs::remove_all(PathOfName(path_), ignored);
    }
}
