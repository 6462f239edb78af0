// TRN46CE.dll as a Windows host meets it: loaded at run time, its exports
// found by name and by ordinal, called under the Windows API convention, and
// its version record read back.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

#include "test_support.h"
#include "trn46_export_table.h"
#include "trn46ce.h"

namespace {

#if !defined(_WIN64)
// Calls fn with the 32-bit arguments pushed right to left, as a stdcall
// caller does, and tells by how many bytes the stack pointer moved across the
// call: 0 when the function removed its own arguments. The stack is put back
// afterwards either way.
int32_t CallMeasuringStack(FARPROC fn, const std::vector<uint32_t>& arguments, int32_t* moved)
{
    int32_t result = 0;
    int32_t delta = 0;
    uint32_t count = static_cast<uint32_t>(arguments.size());
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "1:\n\t"
        "pushl -4(%[args],%%ecx,4)\n\t"
        "loop 1b\n\t"
        "call *%[fn]\n\t"
        "movl %%esp, %%edx\n\t"
        "subl %%esi, %%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=d"(delta), "+c"(count)
        : [fn] "b"(fn), [args] "D"(arguments.data())
        : "esi", "memory", "cc");
    *moved = delta;
    return result;
}

uint32_t Arg(const void* pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
#endif

class WindowsAbi : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        // Found beside this program, as a host finds it beside its own.
        library_ = LoadLibraryA("TRN46CE.dll");
        ASSERT_NE(library_, nullptr);
    }
    void TearDown() override
    {
        if (library_ != nullptr) {
            FreeLibrary(library_);
        }
        WorkDirTest::TearDown();
    }

    HMODULE library_ = nullptr;
};

TEST_F(WindowsAbi, ExportsByNameAndOrdinal)
{
    const struct {
        const char* name;
        WORD ordinal;
        int argumentBytes;
    } exports[] = {
#define TRN46_EXPORT_ENTRY(name, ordinal, argumentBytes, byName) {#name, ordinal, argumentBytes},
        TRN46CE_EXPORT_TABLE(TRN46_EXPORT_ENTRY)
#undef TRN46_EXPORT_ENTRY
    };
    for (const auto& e : exports) {
        const FARPROC byName = GetProcAddress(library_, e.name);
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, GetProcAddress(library_, MAKEINTRESOURCEA(e.ordinal))) << e.name;
        // A stdcall function's decorated name carries the bytes of its
        // arguments: only the plain name is exported.
        const std::string suffix = "@" + std::to_string(e.argumentBytes);
        for (const std::string& decorated : {"_" + std::string(e.name) + suffix, std::string(e.name) + suffix}) {
            EXPECT_EQ(GetProcAddress(library_, decorated.c_str()), nullptr) << decorated;
        }
    }
    EXPECT_EQ(GetProcAddress(library_, MAKEINTRESOURCEA(std::size(exports) + 1)), nullptr);

    // TRN46CE.dll loads its runner when a call first needs it.
    const std::string der = ReadFile(TestData("rsa2048.der"));
    char pem[4096];
    int32_t length = -1;
    const auto derToPemEx = reinterpret_cast<decltype(&QVIKE_DerToPemEx)>(
        reinterpret_cast<void (*)()>(GetProcAddress(library_, "QVIKE_DerToPemEx")));
    ASSERT_NE(derToPemEx, nullptr);
    EXPECT_EQ(derToPemEx(reinterpret_cast<const uint8_t*>(der.data()), static_cast<int32_t>(der.size()), pem,
                         sizeof pem, &length),
              QVIKE_OK);
    HMODULE runner = GetModuleHandleA("TRN46SL.dll");
    ASSERT_NE(runner, nullptr) << "loaded by TRN46CE.dll for the call";
#define TRN46_RUNNER_ENTRY(name, ordinal, argumentBytes, byName)                                     \
    EXPECT_NE(GetProcAddress(runner, MAKEINTRESOURCEA(ordinal)), nullptr) << #name;                  \
    EXPECT_EQ(GetProcAddress(runner, #name) != nullptr, byName != 0) << #name;
    TRN46SL_EXPORT_TABLE(TRN46_RUNNER_ENTRY)
#undef TRN46_RUNNER_ENTRY
}

#if !defined(_WIN64)
TEST_F(WindowsAbi, FunctionsRemoveTheirOwnArguments)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    std::vector<unsigned char> a(QVIKE_MAX_BYTES);
    std::vector<unsigned char> b(QVIKE_MAX_BYTES);
    int32_t la = -1;
    int32_t lb = -1;
    const FARPROC derToPem = GetProcAddress(library_, MAKEINTRESOURCEA(1));
    const FARPROC pkcs12 = GetProcAddress(library_, MAKEINTRESOURCEA(2));
    ASSERT_NE(derToPem, nullptr);
    ASSERT_NE(pkcs12, nullptr);
    int32_t moved = 1;

    // The measure itself: a C-convention function leaves its argument for
    // the caller to remove.
    const FARPROC abs = GetProcAddress(GetModuleHandleA("msvcrt.dll"), "abs");
    ASSERT_NE(abs, nullptr);
    EXPECT_EQ(CallMeasuringStack(abs, {static_cast<uint32_t>(-5)}, &moved), 5);
    EXPECT_EQ(moved, -4);

    // A conversion that runs through, and one refused at its first check.
    EXPECT_EQ(CallMeasuringStack(derToPem, {Arg(der.data()), static_cast<uint32_t>(der.size()), Arg(a.data()), Arg(&la)},
                                 &moved),
              QVIKE_OK);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(std::string(a.begin(), a.begin() + la), OracleDerToPem(TestData("rsa2048.der")));
    EXPECT_EQ(CallMeasuringStack(derToPem, {0, 0, Arg(a.data()), Arg(&la)}, &moved), QVIKE_BAD_LENGTH);
    EXPECT_EQ(moved, 0);

    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    EXPECT_EQ(CallMeasuringStack(pkcs12,
                                 {Arg(bundle.data()), static_cast<uint32_t>(bundle.size()), Arg(password.data()),
                                  static_cast<uint32_t>(password.size()), Arg(a.data()), Arg(&la), Arg(b.data()),
                                  Arg(&lb)},
                                 &moved),
              QVIKE_OK);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(std::string(a.begin(), a.begin() + la), OraclePkcs12(TestData("modern.p12"), password, true));
    EXPECT_GT(lb, la);
    EXPECT_EQ(CallMeasuringStack(pkcs12, {0, 0, 0, 0, 0, 0, 0, 0}, &moved), QVIKE_BAD_LENGTH);
    EXPECT_EQ(moved, 0);

    // The file-free forms: five and ten arguments, and the runner's
    // in-memory entry behind them, also stdcall.
    const FARPROC derToPemEx = GetProcAddress(library_, MAKEINTRESOURCEA(3));
    const FARPROC pkcs12Ex = GetProcAddress(library_, MAKEINTRESOURCEA(4));
    ASSERT_NE(derToPemEx, nullptr);
    ASSERT_NE(pkcs12Ex, nullptr);
    std::vector<char> c(16384);
    std::vector<char> f(16384);
    EXPECT_EQ(CallMeasuringStack(derToPemEx,
                                 {Arg(der.data()), static_cast<uint32_t>(der.size()), Arg(c.data()),
                                  static_cast<uint32_t>(c.size()), Arg(&la)},
                                 &moved),
              QVIKE_OK);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(std::string(c.begin(), c.begin() + la), OracleDerToPem(TestData("rsa2048.der")));
    EXPECT_EQ(CallMeasuringStack(pkcs12Ex,
                                 {Arg(bundle.data()), static_cast<uint32_t>(bundle.size()), Arg(password.data()),
                                  static_cast<uint32_t>(password.size()), Arg(c.data()),
                                  static_cast<uint32_t>(c.size()), Arg(&la), Arg(f.data()),
                                  static_cast<uint32_t>(f.size()), Arg(&lb)},
                                 &moved),
              QVIKE_OK);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(std::string(c.begin(), c.begin() + la), OraclePkcs12(TestData("modern.p12"), password, true));
    EXPECT_EQ(CallMeasuringStack(pkcs12Ex, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &moved), QVIKE_BAD_LENGTH);
    EXPECT_EQ(moved, 0);
    EXPECT_TRUE(DirectoryEntries().empty());
}
#else
// x64 has one calling convention: the caller always removes what it passed,
// and a host calls the exports as plain function pointers. What is left to
// check is that the DLL is the 64-bit one and that calls through the
// ordinals work.
TEST_F(WindowsAbi, SixtyFourBitExportsCallThroughTheirOrdinals)
{
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(library_);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(library_) + dos->e_lfanew);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);

    // Through void (*)(), the cast that GCC takes without a warning.
    const auto byOrdinal = [this](WORD ordinal) {
        return reinterpret_cast<void (*)()>(GetProcAddress(library_, MAKEINTRESOURCEA(ordinal)));
    };
    const auto derToPem = reinterpret_cast<decltype(&QVIKE_DerToPem)>(byOrdinal(1));
    const auto pkcs12 = reinterpret_cast<decltype(&QVIKE_Pkcs12)>(byOrdinal(2));
    ASSERT_NE(derToPem, nullptr);
    ASSERT_NE(pkcs12, nullptr);
    std::vector<unsigned char> a(QVIKE_MAX_BYTES);
    std::vector<unsigned char> b(QVIKE_MAX_BYTES);
    int32_t la = -1;
    int32_t lb = -1;

    const std::string der = ReadFile(TestData("rsa2048.der"));
    EXPECT_EQ(derToPem(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int32_t>(der.size()), a.data(),
                       &la),
              QVIKE_OK);
    EXPECT_EQ(std::string(a.begin(), a.begin() + la), OracleDerToPem(TestData("rsa2048.der")));
    EXPECT_EQ(derToPem(nullptr, 0, a.data(), &la), QVIKE_BAD_LENGTH);

    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    EXPECT_EQ(pkcs12(reinterpret_cast<const unsigned char*>(bundle.data()), static_cast<int32_t>(bundle.size()),
                     reinterpret_cast<const unsigned char*>(password.data()), static_cast<int32_t>(password.size()),
                     a.data(), &la, b.data(), &lb),
              QVIKE_OK);
    EXPECT_EQ(std::string(a.begin(), a.begin() + la), OraclePkcs12(TestData("modern.p12"), password, true));
    EXPECT_GT(lb, la);
    EXPECT_EQ(pkcs12(nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr), QVIKE_BAD_LENGTH);
    EXPECT_TRUE(DirectoryEntries().empty());
}
#endif

// What the version record of each DLL holds. TRN46CE.dll's numbers are
// fixed by its contract; TRN46SL.dll's file version is its own, above every
// earlier runner's (1.2.0.0 was the last), so that an installer that compares
// versions replaces an older runner.
struct ExpectedRecord {
    const char* file;
    DWORD fileVersionMS;
    DWORD fileVersionLS;
    const char* fileVersionText;
    const char* description;
    const char* internalName;
    DWORD fileType;
};

void CheckVersionRecord(const std::string& path, const ExpectedRecord& expected)
{
    SCOPED_TRACE(expected.file);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, record.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, expected.fileVersionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, expected.fileVersionLS);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, expected.fileType);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(record.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    ASSERT_EQ(length, 4u) << "one language and code page";
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04b0);

    const struct {
        const char* name;
        const char* value;  // null: any text that is not empty
    } strings[] = {
        {"FileDescription", expected.description},
        {"FileVersion", expected.fileVersionText},
        {"ProductVersion", "1, 2, 0, 0"},
        {"InternalName", expected.internalName},
        {"OriginalFilename", expected.file},
        {"CompanyName", nullptr},
        {"ProductName", nullptr},
        {"LegalCopyright", nullptr},
        {"Comments", nullptr},
    };
    for (const auto& s : strings) {
        char* text = nullptr;
        const std::string key = std::string("\\StringFileInfo\\040904b0\\") + s.name;
        ASSERT_TRUE(VerQueryValueA(record.data(), key.c_str(), reinterpret_cast<void**>(&text), &length)) << s.name;
        const std::string value = length > 0 ? std::string(text) : std::string();
        if (s.value != nullptr) {
            EXPECT_EQ(value, s.value) << s.name;
        } else {
            EXPECT_FALSE(value.empty()) << s.name;
        }
    }
}

TEST_F(WindowsAbi, VersionRecords)
{
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(library_, path, MAX_PATH), 0u);
    std::string folder(path);
    folder.resize(folder.find_last_of("\\/") + 1);

    const ExpectedRecord records[] = {
        {"TRN46CE.dll", 0x00010002u, 0x00000000u, "1, 2, 0, 0", "Certificate DLL for Card Printer", "TRN46CE",
         VFT_DLL},
        {"TRN46SL.dll", 0x00010003u, 0x00000000u, "1, 3, 0, 0", "Tool runner for the TRN46 certificate DLL",
         "TRN46SL", VFT_DLL},
        {"trn46ce.exe", 0x00010002u, 0x00000000u, "1, 2, 0, 0", "TRN46 certificate conversions from the command line",
         "trn46ce", VFT_APP},
    };
    for (const auto& expected : records) {
        CheckVersionRecord(folder + expected.file, expected);
    }

    // TRN46CE.dll's record also carries these, empty.
    DWORD ignored = 0;
    std::vector<char> record(GetFileVersionInfoSizeA(path, &ignored));
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, static_cast<DWORD>(record.size()), record.data()));
    for (const char* name : {"PrivateBuild", "SpecialBuild"}) {
        char* text = nullptr;
        UINT length = 0;
        const std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
        ASSERT_TRUE(VerQueryValueA(record.data(), key.c_str(), reinterpret_cast<void**>(&text), &length)) << name;
        EXPECT_EQ(length > 0 ? std::string(text) : std::string(), "") << name;
    }
}

// trn46ce.exe asks Windows for no elevation in its manifest (which also
// turns UAC file virtualization off), as the version its record names.
TEST_F(WindowsAbi, FrontEndManifestAsksForNoElevation)
{
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(library_, path, MAX_PATH), 0u);
    std::string program(path);
    program.resize(program.find_last_of("\\/") + 1);
    program += "trn46ce.exe";
    HMODULE image = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    // The program's own manifest: resource 1 of type RT_MANIFEST.
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
    ASSERT_NE(bytes, nullptr);
    const std::string manifest(bytes, SizeofResource(image, found));
    FreeLibrary(image);
    for (const char* text : {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
                             "name=\"TRN46.trn46ce\" version=\"1.2.0.0\"",
                             "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>"}) {
        EXPECT_NE(manifest.find(text), std::string::npos) << text;
    }
    // Nothing else that would change how Windows starts it.
    EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
    EXPECT_EQ(manifest.find("highestAvailable"), std::string::npos);
}

}  // namespace
