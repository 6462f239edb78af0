#include "workfiles.h"

#include <cstdio>

#include "private_file.h"

int32_t WriteWorkFile(const char* name, const void* data, int32_t length)
{
    if (name == nullptr) {
        return kFileFailed;
    }
    // A negative length is refused like zero: taken as a size it would run
    // past the caller's data.
    if (data == nullptr || length <= 0) {
        return kFileBadRequest;
    }
    std::FILE* file = OpenPrivateFile(name, PrivateFileMode::Truncate);
    if (file == nullptr) {
        return kFileFailed;
    }
    const auto wanted = static_cast<std::size_t>(length);
    const bool written = std::fwrite(data, 1, wanted, file) == wanted;
    if (std::fclose(file) != 0 || !written) {
        // Never leave a file that was not written in full.
        std::remove(name);
        return kFileFailed;
    }
    return length;
}

int32_t ReadWorkFile(const char* name, void* buffer, int32_t limit)
{
    if (name == nullptr) {
        return kFileFailed;
    }
    if (buffer == nullptr || limit <= 0) {
        return kFileBadRequest;
    }
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return kFileFailed;
    }
    const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(limit), file);
    // A read error part-way is a failure: partial output must not pass for a
    // complete PEM text.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? kFileFailed : static_cast<int32_t>(count);
}

void RemoveWorkFile(const char* name)
{
    std::remove(name);
}
