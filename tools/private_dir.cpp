#include "private_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)

// A new directory with a random name under base; a name that exists is not
// taken. It inherits the access rights of the user's temporary folder.
bool MakeDirectory(const fs::path& base, std::string& made, std::string& error)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("trn46ce-" + std::to_string(random()));
        std::error_code failure;
        if (fs::create_directory(candidate, failure)) {
            made = candidate.string();
            return true;
        }
        if (failure) {
            error = "cannot make a private directory in " + base.string() + ": " + failure.message();
            return false;
        }
    }
    error = "cannot make a private directory in " + base.string();
    return false;
}

#else

// mkdtemp makes the directory with mode 0700, under a name nobody had.
bool MakeDirectory(const fs::path& base, std::string& made, std::string& error)
{
    std::string pattern = (base / "trn46ce-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a private directory in " + base.string() + ": " + std::strerror(errno);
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
    const fs::path base = fs::temp_directory_path(failure);
    if (failure) {
        error_ = "cannot find the temporary directory: " + failure.message();
        return;
    }
    if (!MakeDirectory(base, path_, error_)) {
        return;
    }
    fs::current_path(path_, failure);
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
        fs::remove_all(path_, ignored);
    }
}
