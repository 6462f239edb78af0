#include "private_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

PrivateWorkDirectory::PrivateWorkDirectory()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string pattern = base + "/trn46ce-XXXXXX";
    previous_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous_ < 0) {
        error_ = std::string("cannot open the current directory: ") + std::strerror(errno);
        return;
    }
    // mkdtemp makes the directory with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = "cannot make a private directory in " + base + ": " + std::strerror(errno);
        return;
    }
    path_ = pattern;
    if (chdir(path_.c_str()) != 0) {
        error_ = "cannot enter " + path_ + ": " + std::strerror(errno);
        return;
    }
    ok_ = true;
}

PrivateWorkDirectory::~PrivateWorkDirectory()
{
    if (previous_ >= 0) {
        if (fchdir(previous_) != 0) {
            // The old directory is gone; the private one is removed anyway.
        }
        close(previous_);
    }
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}
