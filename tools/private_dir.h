// A fresh private directory (in $TMPDIR, else the system's temporary
// folder) that is the current one for as long as the object lives, so that the library's fixed working-file names never meet the
// user's own files or another run.
#pragma once

#include <filesystem>
#include <string>

class PrivateWorkDirectory {
public:
    PrivateWorkDirectory();
    // Goes back to the directory that was current before, and removes the
    // private one with anything left in it.
    ~PrivateWorkDirectory();

    PrivateWorkDirectory(const PrivateWorkDirectory&) = delete;
    PrivateWorkDirectory& operator=(const PrivateWorkDirectory&) = delete;

    // Whether the directory was made and entered; else error() says why.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    bool ok_ = false;
    std::string error_;
    std::string path_;
    std::filesystem::path previous_;  // the directory that was current before
};
