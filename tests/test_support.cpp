#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <openssl/pem.h>

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace {

// A new directory with a name nobody had, under the temporary folder.
fs::path MakeTempDirectory(const std::string& prefix)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / (prefix + std::to_string(random()));
        if (fs::create_directory(candidate)) {
            fs::permissions(candidate, fs::perms::owner_all);
            return candidate;
        }
    }
    ADD_FAILURE() << "cannot make a temporary directory";
    return {};
}

}  // namespace

void WorkDirTest::SetUp()
{
    previous_ = fs::current_path();
    dir_ = MakeTempDirectory("trn46-test-");
    ASSERT_FALSE(dir_.empty());
    fs::current_path(dir_);
}

void WorkDirTest::TearDown()
{
    fs::current_path(previous_);
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#if defined(_WIN32)

namespace {

// Writes the file, made anew (or added to) with an access list that lets
// this process's account alone in, as the library's own files are made:
// Wine keeps an access list given when a file is made, where one set later
// may show the folder's readers too.
void WriteOwnerOnly(const fs::path& path, std::string_view content, bool append)
{
    HANDLE token = nullptr;
    alignas(TOKEN_USER) unsigned char user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)] {};
    DWORD size = 0;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    const bool known = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    ASSERT_TRUE(known);
    const PSID account = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    alignas(DWORD) unsigned char list[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE] {};
    auto* acl = reinterpret_cast<ACL*>(list);
    SECURITY_DESCRIPTOR descriptor {};
    ASSERT_TRUE(InitializeAcl(acl, sizeof list, ACL_REVISION) &&
                AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, account) &&
                InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorOwner(&descriptor, account, FALSE) &&
                SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
                SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    SECURITY_ATTRIBUTES attributes {sizeof attributes, &descriptor, FALSE};
    if (!append) {
        DeleteFileW(path.wstring().c_str());
    }
    HANDLE file = CreateFileW(path.wstring().c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write " << path;
    DWORD written = 0;
    const bool whole = content.empty() || (WriteFile(file, content.data(), static_cast<DWORD>(content.size()),
                                                     &written, nullptr) &&
                                           written == content.size());
    CloseHandle(file);
    ASSERT_TRUE(whole) << "cannot write " << path;
}

}  // namespace

void WriteFile(const fs::path& path, std::string_view content)
{
    WriteOwnerOnly(path, content, false);
}

void AppendToFile(const fs::path& path, std::string_view content)
{
    WriteOwnerOnly(path, content, true);
}

#else

void WriteFile(const fs::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void AppendToFile(const fs::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

#endif

std::vector<std::string> DirectoryEntries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

fs::path TestData(const std::string& name)
{
    return fs::path(TRN46_TEST_DATA) / name;
}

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

namespace {

// Turns a PEM text into the line ends of the other text, "\r\n" or "\n".
std::string WithLineEnds(const std::string& text, bool crlf)
{
    if (!crlf) {
        return text;
    }
    std::string converted;
    for (char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

// The private key in pem, decrypted with password and written unencrypted.
std::string DecryptKey(const std::string& pem, const std::string& password)
{
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, const_cast<char*>(password.c_str()));
    BIO_free(in);
    EXPECT_NE(key, nullptr) << "the key does not decrypt with the password";
    BIO* out = BIO_new(BIO_s_mem());
    if (key != nullptr) {
        PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    std::string plain(data, static_cast<std::size_t>(length));
    BIO_free(out);
    EVP_PKEY_free(key);
    return plain;
}

}  // namespace

std::string BundleDer(const PKCS12* bundle)
{
    unsigned char* der = nullptr;
    const int length = bundle != nullptr ? i2d_PKCS12(bundle, &der) : 0;
    EXPECT_GT(length, 0) << "the bundle cannot be encoded";
    std::string encoded(reinterpret_cast<char*>(der), static_cast<std::size_t>(length > 0 ? length : 0));
    OPENSSL_free(der);
    return encoded;
}

std::string DecryptKeys(const std::string& text, const std::string& password, int* replaced)
{
    static const std::string begin = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
    static const std::string end = "-----END ENCRYPTED PRIVATE KEY-----";
    std::string result = text;
    int count = 0;
    for (std::size_t at = result.find(begin); at != std::string::npos; at = result.find(begin, at)) {
        const std::size_t stop = result.find(end, at);
        const std::size_t lineEnd = stop == std::string::npos ? stop : result.find('\n', stop);
        if (lineEnd == std::string::npos) {
            break;
        }
        const bool crlf = result[lineEnd - 1] == '\r';
        const std::string plain = WithLineEnds(DecryptKey(result.substr(at, lineEnd + 1 - at), password), crlf);
        result.replace(at, lineEnd + 1 - at, plain);
        at += plain.size();
        ++count;
    }
    if (replaced != nullptr) {
        *replaced = count;
    }
    return result;
}

#if defined(_WIN32)

// Under Windows the command line's texts were written beforehand, with the
// CR LF line ends it writes there, by make-oracle-texts.sh.
std::string OracleDerToPem(const fs::path& der)
{
    return ReadFile(fs::path(TRN46_ORACLE_DIR) / (der.stem().string() + ".x509.pem"));
}

std::string OraclePkcs12(const fs::path& bundle, const std::string& password, bool noKeys)
{
    EXPECT_EQ(password, BundlePassword(bundle.stem().string())) << "the oracle's texts use the bundle's password";
    return ReadFile(fs::path(TRN46_ORACLE_DIR) / (bundle.stem().string() + (noKeys ? ".certs.pem" : ".full.pem")));
}

#else

int RunShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int OpenDescriptors()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    // The iterator's own descriptor was among them.
    return count - 1;
}

namespace {

// A private scratch directory for the oracle's files, outside every test's
// own directory, removed when the test program ends.
struct OracleScratch {
    fs::path dir = MakeTempDirectory("trn46-oracle-");
    ~OracleScratch()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

fs::path OracleDir()
{
    static const OracleScratch scratch;
    return scratch.dir;
}

// The password sources for the oracle: two files, as the library writes them,
// or the empty password.
std::string PasswordOptions(const std::string& password)
{
    if (password.empty()) {
        return " -passin pass: -nodes";
    }
    const fs::path in = OracleDir() / "passin";
    const fs::path out = OracleDir() / "passout";
    WriteFile(in, password);
    WriteFile(out, password);
    return " -passin 'file:" + in.string() + "' -passout 'file:" + out.string() + "'";
}

}  // namespace

std::string OracleDerToPem(const fs::path& der)
{
    const fs::path out = OracleDir() / "cert.pem";
    EXPECT_EQ(RunShell("openssl x509 -inform DER -in '" + der.string() + "' -out '" + out.string() + "'"), 0);
    return ReadFile(out);
}

std::string OraclePkcs12(const fs::path& bundle, const std::string& password, bool noKeys)
{
    const fs::path out = OracleDir() / "out.pem";
    fs::remove(out);
    // -legacy opens the old algorithms; -aes-256-cbc keeps the command line's
    // usual protection for written keys, which -legacy would make 3DES.
    const std::string command = "openssl pkcs12 -legacy -aes-256-cbc" + std::string(noKeys ? " -nokeys" : "") +
                                " -in '" + bundle.string() + "' -out '" + out.string() + "'" +
                                PasswordOptions(password) + " 2>/dev/null";
    EXPECT_EQ(RunShell(command), 0) << command;
    return ReadFile(out);
}

#endif
