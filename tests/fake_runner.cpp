#include "fake_runner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "private_file.h"
#include "test_support.h"
#include "tool_runner.h"
#include "toolrun.h"
#include "workfiles.h"

namespace {

std::vector<FakeRun> script;
std::vector<ObservedRun> observed;

#if defined(_WIN32)

// Opening the file without sharing it for writing fails while another
// handle has it open for writing.
bool OpenInThisProcess(const std::filesystem::path& file)
{
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    // Any other failure, such as a missing file, counts as not open.
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

#else

bool OpenInThisProcess(const std::filesystem::path& file)
{
    std::error_code error;
    const auto target = std::filesystem::absolute(file, error);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        if (std::filesystem::read_symlink(fd.path(), error) == target) {
            return true;
        }
    }
    return false;
}

#endif

// Whether the runner can append to the file, as the real one does (under
// Windows sharing its reading, writing and removal: the call holds the
// diagnostics file with the right to remove it).
#if defined(_WIN32)
bool Appendable(const char* name)
{
    HANDLE file = CreateFileA(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}
#else
bool Appendable(const char* name)
{
    std::FILE* file = std::fopen(name, "ab");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}
#endif

void NoteWorkFiles(ObservedRun& run)
{
    for (const char* name : {kInputFile, kPasswordInFile, kPasswordOutFile, kFirstOutputFile, kSecondOutputFile}) {
        struct stat info {};
        if (stat(name, &info) != 0) {
            continue;
        }
        // Read as the runner reads: under Windows a held password file
        // opens only with its writing and removal shared.
        std::FILE* in = OpenPlainFileForReading(name);
        std::string content;
        char buffer[4096];
        for (std::size_t n; in != nullptr && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
            content.append(buffer, n);
        }
        if (in != nullptr) {
            std::fclose(in);
        }
        run.workFiles[name] = {content, static_cast<unsigned>(info.st_mode & 07777)};
    }
}

}  // namespace

void ScriptRuns(std::vector<FakeRun> runs)
{
    script = std::move(runs);
    observed.clear();
}

const std::vector<ObservedRun>& ObservedRuns()
{
    return observed;
}

extern "C" int32_t TRN46_CALL TRN46SL_RunTool(int32_t count, const char* const* vector)
{
    ObservedRun run;
    run.count = count;
    const char* outName = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        run.entries.emplace_back(vector[i] != nullptr ? vector[i] : "(null)");
        if (i > 0 && vector[i] != nullptr && vector[i - 1] != nullptr && std::string(vector[i - 1]) == "-out") {
            outName = vector[i];
        }
    }
    run.restNull = true;
    for (std::size_t i = static_cast<std::size_t>(count); i < kVectorSlots; ++i) {
        run.restNull = run.restNull && vector[i] == nullptr;
    }
    std::error_code error;
    run.diagnosticsEmpty = std::filesystem::is_regular_file(kDiagnosticsFile, error) &&
                           std::filesystem::file_size(kDiagnosticsFile, error) == 0;
    run.diagnosticsOpen = OpenInThisProcess(kDiagnosticsFile);
    run.diagnosticsShared = run.diagnosticsEmpty && Appendable(kDiagnosticsFile);
    NoteWorkFiles(run);
    const std::size_t index = observed.size();
    observed.push_back(run);

    if (index >= script.size()) {
        return 99;
    }
    const FakeRun& step = script[index];
    // Written as the real runner writes them: its owner's alone.
    if (step.output.has_value() && outName != nullptr) {
        WriteFile(outName, *step.output);
    }
    if (!step.diagnostics.empty()) {
        AppendToFile(kDiagnosticsFile, step.diagnostics);
    }
    return step.status;
}
