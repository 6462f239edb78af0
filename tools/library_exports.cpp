#include "library_exports.h"

#if defined(_WIN32)

namespace {

const LibraryExports exports = {
#define TRN46_EXPORT_ADDRESS(name, ordinal, argumentBytes, byName) &::name,
    TRN46CE_EXPORT_TABLE(TRN46_EXPORT_ADDRESS)
#undef TRN46_EXPORT_ADDRESS
};

}  // namespace

std::string LoadLibraryExports()
{
    return {};
}

#else

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "runner_version.h"

namespace {

LibraryExports exports;

constexpr char kLibrary[] = "libTRN46CE.so.1";
constexpr char kRunner[] = "libTRN46SL.so.1";

// Where the program's RUNPATH looks for the library: the program's own
// folder ($ORIGIN), then $ORIGIN/../lib; none when its path is not known.
std::vector<std::filesystem::path> LibraryFolders()
{
    std::error_code failure;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        return {};
    }
    return {program.parent_path(), (program.parent_path() / ".." / "lib").lexically_normal()};
}

// The first of the folders that holds the library; empty when none does.
std::filesystem::path LibraryFolder(const std::vector<std::filesystem::path>& folders)
{
    std::error_code failure;
    for (const std::filesystem::path& folder : folders) {
        if (std::filesystem::exists(folder / kLibrary, failure)) {
            return std::filesystem::weakly_canonical(folder, failure);
        }
    }
    return {};
}

// Why the library did not load where no folder of the program holds it:
// the folders looked in, then what the system's search said.
std::string NotFoundMessage(const std::vector<std::filesystem::path>& folders, const std::string& said)
{
    std::string message = "cannot load the library " + std::string(kLibrary) + ": ";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        message += (i == 0 ? "it is not in " : " nor in ") + folders[i].string();
    }
    return message + (folders.empty() ? "" : ", and loading it by name failed: ") + said;
}

// Whether the library has the export.
template <typename Entry>
bool Bind(void* library, const char* name, Entry& entry)
{
    entry = reinterpret_cast<Entry>(dlsym(library, name));
    return entry != nullptr;
}

}  // namespace

std::string LoadLibraryExports()
{
    static const std::string problem = [] {
        // By its full path where the RUNPATH would find it (dlopen itself
        // may be called on the program's behalf by a sanitizer's runtime,
        // whose RUNPATH is not the program's), else by the system's search.
        // Global: the runner's version entry is looked up by name after.
        const std::vector<std::filesystem::path> folders = LibraryFolders();
        const std::filesystem::path folder = LibraryFolder(folders);
        const std::string path = folder.empty() ? std::string(kLibrary) : (folder / kLibrary).string();
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (library == nullptr) {
            const std::string said = dlerror();
            if (!folder.empty() && said.find(kRunner) != std::string::npos) {
                RunnerFound runner;
                runner.path = (folder / kRunner).string();
                return RunnerMissingMessage(runner);
            }
            if (folder.empty()) {
                return NotFoundMessage(folders, said);
            }
            return "cannot load the library " + std::string(kLibrary) + ": " + said;
        }
        bool complete = true;
#define TRN46_EXPORT_BIND(name, ordinal, argumentBytes, byName) complete = Bind(library, #name, exports.name) && complete;
        TRN46CE_EXPORT_TABLE(TRN46_EXPORT_BIND)
#undef TRN46_EXPORT_BIND
        if (!complete) {
            return "the library " + std::string(kLibrary) + " lacks exports this program calls: it is an older one";
        }
        return std::string();
    }();
    return problem;
}

#endif

const LibraryExports& Exports()
{
    return exports;
}
