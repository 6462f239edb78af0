#include "workfiles.h"

#include <cstdio>
#include <initializer_list>

#include "private_file.h"

namespace {

int32_t WriteFile(const char* name, const void* data, int32_t length, PrivateFileMode mode, void** hold)
{
    if (name == nullptr) {
        return kFileFailed;
    }
    // A negative length is refused like zero: taken as a size it would run
    // past the caller's data.
    if (data == nullptr || length <= 0) {
        return kFileBadRequest;
    }
    std::FILE* file = OpenPrivateFile(name, mode);
    if (file == nullptr) {
        return kFileFailed;
    }
    // Held before the file is closed, so that no other process gets in
    // between.
    if (hold != nullptr) {
        *hold = HoldSecretFile(name);
    }
    // Unbuffered, the bytes go from the caller's memory to the file in one
    // write, and no buffer of the stream's keeps a copy of them.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const auto wanted = static_cast<std::size_t>(length);
    const bool written = std::fwrite(data, 1, wanted, file) == wanted;
    if (std::fclose(file) != 0 || !written) {
        // Never leave a file that was not written in full.
        if (hold != nullptr) {
            ReleaseSecretWorkFile(*hold);
        }
        RemovePlainFile(name);
        return kFileFailed;
    }
    return length;
}

}  // namespace

int32_t WriteWorkFile(const char* name, const void* data, int32_t length)
{
    return WriteFile(name, data, length, PrivateFileMode::Truncate, nullptr);
}

int32_t WriteSecretWorkFile(const char* name, const void* data, int32_t length, void*& hold)
{
    hold = nullptr;
    return WriteFile(name, data, length, PrivateFileMode::CreateNew, &hold);
}

void HoldEmptyWorkFile(const char* name, void*& hold)
{
    hold = MakeHeldEmptyFile(name);
}

void ReleaseSecretWorkFile(void*& hold)
{
    ReleaseSecretFile(hold);
    hold = nullptr;
}

int32_t ReadWorkFile(const char* name, void* buffer, int32_t limit)
{
    if (name == nullptr) {
        return kFileFailed;
    }
    if (buffer == nullptr || limit <= 0) {
        return kFileBadRequest;
    }
    std::FILE* file = OpenPlainFileForReading(name);
    if (file == nullptr) {
        return kFileFailed;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(limit), file);
    // A read error part-way is a failure: partial output must not pass for a
    // complete PEM text.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? kFileFailed : static_cast<int32_t>(count);
}

bool RemoveWorkFile(const char* name)
{
    // Where files cannot be removed (a folder where they can only be made,
    // another process that holds one), every working file is wiped: the
    // secret ones, and also the copy of the bundle, which holds its
    // encrypted key, and the certificates text.
    if (RemovePlainFile(name)) {
        return true;
    }
    WipePlainFile(name);
    return false;
}

bool WorkNameIsFree(const char* name)
{
    return NameIsFree(name);
}

bool ClearWorkNames()
{
    // The diagnostics file is opened only where it is a file of the caller's
    // own; a run goes on without it.
    RemoveWorkFile(kDiagnosticsFile);
    bool free = true;
    for (const char* name : {kInputFile, kPasswordInFile, kPasswordOutFile, kFirstOutputFile, kSecondOutputFile}) {
        free = RemoveWorkFile(name) && free;
    }
    return free;
}

WorkFilesRemoved::WorkFilesRemoved(std::initializer_list<const char*> names)
{
    std::size_t i = 0;
    for (const char* name : names) {
        if (i < names_.size()) {
            names_[i++] = name;
        }
    }
}

WorkFilesRemoved::~WorkFilesRemoved()
{
    for (const char* name : names_) {
        if (name != nullptr) {
            RemoveWorkFile(name);
        }
    }
}
