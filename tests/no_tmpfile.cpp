// Stands in for a file system that makes no unnamed files (LD_PRELOAD): an
// open with O_TMPFILE fails with EOPNOTSUPP, as on such a file system; every
// other open goes through.
#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>

namespace {

// Open is given by the caller, while Leading is deduced from the trailing arguments: the path, or
// the folder and path. They come last here but go first in the real call.
template <typename Open, typename... Leading>
int OpenUnlessUnnamed(const char* symbol, int flags, mode_t mode, Leading... leading)
{
    // O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; a plain non-zero test
    // would also refuse an ordinary open of a directory with O_DIRECTORY.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // RTLD_NEXT searches after this library; a lookup that found the entry defined here would call
    // itself without end.
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, symbol));
    return real(leading..., flags, mode);
}

mode_t ModeArgument(va_list arguments)
{
    // Variadic arguments narrower than int arrive promoted, so the mode is read as int and cast
    // back.
    return static_cast<mode_t>(va_arg(arguments, int));
}

}  // namespace

// Unmangled C linkage and default visibility let the dynamic linker bind callers to this entry;
// #name gives dlsym the same spelling.
#define TRN46_OPEN_ENTRY(name)                                                                  \
    extern "C" __attribute__((visibility("default"))) int name(const char* path, int flags, ...) \
    {                                                                                           \
        va_list arguments;                                                                      \
        va_start(arguments, flags);                                                             \
        const mode_t mode = ModeArgument(arguments);                                            \
        va_end(arguments);                                                                      \
        return OpenUnlessUnnamed<int (*)(const char*, int, mode_t)>(#name, flags, mode, path);  \
    }

// Here the pack is folder and path, so the real call receives folder, path, flags, mode.
#define TRN46_OPENAT_ENTRY(name)                                                                           \
    extern "C" __attribute__((visibility("default"))) int name(int folder, const char* path, int flags, ...) \
    {                                                                                                      \
        va_list arguments;                                                                                 \
        va_start(arguments, flags);                                                                        \
        const mode_t mode = ModeArgument(arguments);                                                       \
        va_end(arguments);                                                                                 \
        return OpenUnlessUnnamed<int (*)(int, const char*, int, mode_t)>(#name, flags, mode, folder, path); \
    }

// Callers built with large-file support may bind to the 64 names, so those need entries too.
TRN46_OPEN_ENTRY(open)
TRN46_OPEN_ENTRY(open64)
TRN46_OPENAT_ENTRY(openat)
TRN46_OPENAT_ENTRY(openat64)
