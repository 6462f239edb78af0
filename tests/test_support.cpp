#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <sys/wait.h>

void WorkDirTest::SetUp()
{
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "trn46-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
}

void WorkDirTest::TearDown()
{
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> DirectoryEntries(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path TestData(const std::string& name)
{
    return std::filesystem::path(TRN46_TEST_DATA) / name;
}

int RunShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// A private scratch directory for the oracle's files, outside every test's
// own directory, removed when the test program ends.
struct OracleScratch {
    std::filesystem::path dir;
    OracleScratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "trn46-oracle-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    ~OracleScratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

std::filesystem::path OracleDir()
{
    static const OracleScratch scratch;
    return scratch.dir;
}

// The password sources for the oracle: two files, as the library writes them,
// or the empty password.
std::string PasswordOptions(const std::string& password, bool withPassout)
{
    if (password.empty()) {
        return " -passin pass:";
    }
    const std::filesystem::path in = OracleDir() / "passin";
    const std::filesystem::path out = OracleDir() / "passout";
    WriteFile(in, password);
    WriteFile(out, password);
    return " -passin 'file:" + in.string() + "'" + (withPassout ? " -passout 'file:" + out.string() + "'" : "");
}

}  // namespace

std::string BundlePassword(const std::string& bundle)
{
    std::ifstream in(TestData("bundle-passwords.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(bundle + " ", 0) == 0) {
            const std::string password = line.substr(bundle.size() + 1);
            return password == "-" ? std::string() : password;
        }
    }
    ADD_FAILURE() << "no password for " << bundle;
    return {};
}

std::string OraclePkcs12(const std::filesystem::path& bundle, const std::string& password, bool noKeys)
{
    const std::filesystem::path out = OracleDir() / "out.pem";
    std::filesystem::remove(out);
    // -legacy opens the old algorithms; -aes-256-cbc keeps the command line's
    // usual protection for written keys, which -legacy would make 3DES.
    const std::string command = "openssl pkcs12 -legacy -aes-256-cbc" + std::string(noKeys ? " -nokeys" : "") +
                                " -in '" +
                                bundle.string() + "' -out '" + out.string() + "'" +
                                PasswordOptions(password, true) + (password.empty() ? " -nodes" : "") +
                                " 2>/dev/null";
    EXPECT_EQ(RunShell(command), 0) << command;
    return ReadFile(out);
}

std::string DecryptKeys(const std::string& text, const std::string& password, int* replaced)
{
    static const std::string begin = "-----BEGIN ENCRYPTED PRIVATE KEY-----\n";
    static const std::string end = "-----END ENCRYPTED PRIVATE KEY-----\n";
    std::string result = text;
    int count = 0;
    for (std::size_t at = result.find(begin); at != std::string::npos; at = result.find(begin, at)) {
        const std::size_t stop = result.find(end, at);
        if (stop == std::string::npos) {
            break;
        }
        const std::filesystem::path in = OracleDir() / "key.pem";
        const std::filesystem::path out = OracleDir() / "plain.pem";
        WriteFile(in, result.substr(at, stop + end.size() - at));
        EXPECT_EQ(RunShell("openssl pkey -in '" + in.string() + "' -out '" + out.string() + "'" +
                           PasswordOptions(password, false)),
                  0);
        const std::string plain = ReadFile(out);
        result.replace(at, stop + end.size() - at, plain);
        at += plain.size();
        ++count;
    }
    if (replaced != nullptr) {
        *replaced = count;
    }
    return result;
}

std::string OracleDerToPem(const std::filesystem::path& der)
{
    const std::filesystem::path out = OracleDir() / "cert.pem";
    EXPECT_EQ(RunShell("openssl x509 -inform DER -in '" + der.string() + "' -out '" + out.string() + "'"), 0);
    return ReadFile(out);
}
