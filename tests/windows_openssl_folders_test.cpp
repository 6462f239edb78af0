// The folders compiled into the Windows libcrypto (OPENSSLDIR for its
// configuration file, ENGINESDIR and MODULESDIR for code it loads) lie where
// only administrators can write, and a configuration planted where they used
// to lie, \usr\local\ssl on the current drive (a folder any user may make),
// is read by no call. This program links the same libcrypto build as
// TRN46SL.dll.
//
// Wine opens a path that starts with a slash, such as /usr/local/ssl, as a
// path of the machine it runs on, not of the current drive: the planted
// files go to drive C:, the current one here, where Windows would look.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <windows.h>

#include <openssl/conf.h>
#include <openssl/crypto.h>

#include "calls.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A configuration that, once read, makes every algorithm fetch of its
// context fail: no algorithm has the property it asks for. (Read by a
// libcrypto, it stops every conversion: checked by hand with
// OSSL_LIB_CTX_load_config.)
constexpr char kPlantedConfiguration[] =
    "openssl_conf = init\n"
    "[init]\n"
    "alg_section = evp\n"
    "[evp]\n"
    "default_properties = planted=yes\n";

// The text after the label of an OpenSSL_version() folder, without quotes:
// OPENSSLDIR: "C:/..." gives C:/...
std::string Folder(int which)
{
    std::string text = OpenSSL_version(which);
    const std::size_t open = text.find('"');
    const std::size_t close = text.rfind('"');
    return open != std::string::npos && close > open ? text.substr(open + 1, close - open - 1) : text;
}

TEST(OpenSslFolders, LieWhereOnlyAdministratorsWrite)
{
    for (const int which : {OPENSSL_DIR, OPENSSL_ENGINES_DIR, OPENSSL_MODULES_DIR}) {
        EXPECT_EQ(Folder(which).rfind("C:/Program Files/", 0), 0u) << OpenSSL_version(which);
    }
    char* file = CONF_get1_default_config_file();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file), "C:/Program Files/TRN46CE/OpenSSL/ssl/openssl.cnf");
    OPENSSL_free(file);
}

// The current folder and the planted file on drive C:, the Wine prefix's
// own, so that nothing is planted on the machine's /usr/local.
class PlantedConfiguration : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        ASSERT_EQ(std::getenv("OPENSSL_CONF"), nullptr) << "the tests run without OPENSSL_CONF";
        fs::create_directories(work_);
        fs::current_path(work_);
        fs::create_directories(planted_.parent_path());
        WriteFile(planted_, kPlantedConfiguration);
    }
    void TearDown() override
    {
        fs::current_path(dir_);
        std::error_code ignored;
        fs::remove_all("C:/usr", ignored);
        fs::remove_all(work_.parent_path(), ignored);
        WorkDirTest::TearDown();
    }

    const fs::path work_ = "C:/trn46-planted-configuration/work";
    // The old place. (Not the present one: every test program that reads
    // its default configuration would read it there, and the suites run at
    // once in one Wine prefix.)
    const fs::path planted_ = "C:/usr/local/ssl/openssl.cnf";
};

TEST_F(PlantedConfiguration, IsReadByNoCall)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    const ConvertedEx pem = CallDerToPemEx(der);
    EXPECT_EQ(pem.result, QVIKE_OK);
    EXPECT_EQ(pem.pem, OracleDerToPem(TestData("rsa2048.der")));
    const Split split = CallPkcs12Ex(bundle, password);
    EXPECT_EQ(split.result, QVIKE_OK);
    EXPECT_EQ(split.certs, OraclePkcs12(TestData("modern.p12"), password, true));
    const Split original = CallPkcs12(bundle, password);
    EXPECT_EQ(original.result, QVIKE_OK);
    EXPECT_EQ(original.certs, split.certs);
    EXPECT_TRUE(DirectoryEntries().empty());
}

}  // namespace
