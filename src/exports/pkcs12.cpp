#include "boundary.h"
#include "call_lock.h"
#include "folder_rule.h"
#include "trn46ce.h"
#include "toolrun.h"
#include "workfiles.h"

namespace {

// The password sources name the two password files.
constexpr char kPasswordInSource[] = "file:TRN46CEP.tmp";
constexpr char kPasswordOutSource[] = "file:TRN46CEQ.tmp";
constexpr char kEmptyPassword[] = "pass:";

// First run: the certificates alone.
constexpr ArgVector kCertificatesWithPassword = {
    "openssl.exe", "pkcs12", "-nokeys", "-in", kInputFile, "-out", kFirstOutputFile,
    "-passin", kPasswordInSource, "-passout", kPasswordOutSource,
};
constexpr ArgVector kCertificatesWithoutPassword = {
    "openssl.exe", "pkcs12", "-nokeys", "-in", kInputFile, "-out", kFirstOutputFile,
    "-passin", kEmptyPassword,
};
// Second run: the certificates and the private key. With a password the key
// is written protected by the bundle's own password.
constexpr ArgVector kFullWithPassword = {
    "openssl.exe", "pkcs12", "-in", kInputFile, "-out", kSecondOutputFile,
    "-passin", kPasswordInSource, "-passout", kPasswordOutSource,
};
constexpr ArgVector kFullWithoutPassword = {
    "openssl.exe", "pkcs12", "-in", kInputFile, "-out", kSecondOutputFile,
    "-passin", kEmptyPassword,
};
static_assert(CountEntries(kCertificatesWithPassword) == 11);
static_assert(CountEntries(kCertificatesWithoutPassword) == 9);
static_assert(CountEntries(kFullWithPassword) == 10);
static_assert(CountEntries(kFullWithoutPassword) == 8);

// The runner reads a password file up to its first line end, stops at a zero
// byte, and under Windows reads it as text, where the byte 0x1A ends it: a
// password holding any of these would silently become a shorter one, and the
// key in the full text would be written under a password the caller never
// gave.
bool PasswordCanBePassedOn(const unsigned char* password, int32_t passwordLength)
{
    for (int32_t i = 0; i < passwordLength; ++i) {
        if (password[i] == '\n' || password[i] == '\0' || password[i] == 0x1A) {
            return false;
        }
    }
    return true;
}

// The holds on the two password files, kept from their writing until the
// runner's last run has read them, or the call ends on another path: then
// the files are wiped and removed. (The input is held likewise, to the end
// of the call: see SecretFileHold.)
struct PasswordHolds {
    void* in = nullptr;
    void* out = nullptr;
    PasswordHolds() = default;
    PasswordHolds(const PasswordHolds&) = delete;
    PasswordHolds& operator=(const PasswordHolds&) = delete;
    ~PasswordHolds() { Release(); }
    void Release()
    {
        ReleaseSecretWorkFile(in);
        ReleaseSecretWorkFile(out);
    }
};

// Writes the password to both password files: the runner reads the password
// for opening the bundle and the one for protecting the key each from a file
// of its own.
bool WritePasswordFiles(const unsigned char* password, int32_t passwordLength, PasswordHolds& holds)
{
    return WriteSecretWorkFile(kPasswordInFile, password, passwordLength, holds.in) == passwordLength &&
           WriteSecretWorkFile(kPasswordOutFile, password, passwordLength, holds.out) == passwordLength;
}

// Overwrites count bytes with zeros (none for a count below 1), in a way the
// compiler keeps although nothing reads them afterwards.
void WipeBuffer(unsigned char* buffer, int32_t count)
{
    volatile unsigned char* bytes = buffer;
    for (int32_t i = 0; i < count; ++i) {
        bytes[i] = 0;
    }
}

// Reads both output files into the caller's buffers: both texts, or, when
// either cannot be read, neither (every length 0, and what was read of the
// other wiped: the full text holds the key). An empty file is an empty text.
void TakeOutputs(unsigned char* certificates, int32_t* certificatesLength, unsigned char* full,
                 int32_t* fullLength)
{
    const int32_t certificatesCount = ReadWorkFile(kFirstOutputFile, certificates, kMaxTransferBytes);
    const int32_t fullCount = certificatesCount >= 0 ? ReadWorkFile(kSecondOutputFile, full, kMaxTransferBytes) : 0;
    if (certificatesCount >= 0 && fullCount >= 0) {
        *certificatesLength = certificatesCount;
        *fullLength = fullCount;
        return;
    }
    WipeBuffer(certificates, certificatesCount);
    WipeBuffer(full, fullCount);
}

// Everything between the argument checks and the clean-up.
int32_t SplitBundle(const unsigned char* bundle, int32_t bundleLength, const unsigned char* password,
                    int32_t passwordLength, SecretFileHold& inputHold, PasswordHolds& holds,
                    unsigned char* certificates, int32_t* certificatesLength, unsigned char* full,
                    int32_t* fullLength)
{
    // The diagnostics file, made and held for the runs (it goes through its
    // hold, before the clean-up by name).
    SecretFileHold diagnosticsHold;
    HoldEmptyWorkFile(kDiagnosticsFile, diagnosticsHold.hold);
    if (WriteSecretWorkFile(kInputFile, bundle, bundleLength, inputHold.hold) != bundleLength) {
        return QVIKE_OK;
    }
    const bool withPassword = passwordLength != 0;
    if (withPassword && !WritePasswordFiles(password, passwordLength, holds)) {
        return QVIKE_OK;
    }
    const ArgVector& first = withPassword ? kCertificatesWithPassword : kCertificatesWithoutPassword;
    if (RunToolCommand(CountEntries(first), first) != 0) {
        return FailedRunResult();
    }
    const ArgVector& second = withPassword ? kFullWithPassword : kFullWithoutPassword;
    const int32_t status = RunToolCommand(CountEntries(second), second);
    // The runner has read the password files for the last time: they go
    // now, not at the end of the call, so that a host killed from here on
    // leaves no password behind.
    holds.Release();
    RemoveWorkFile(kPasswordInFile);
    RemoveWorkFile(kPasswordOutFile);
    if (status != 0) {
        return FailedRunResult();
    }
    TakeOutputs(certificates, certificatesLength, full, fullLength);
    return QVIKE_OK;
}

int32_t Pkcs12(const unsigned char* bundle, int32_t bundleLength, const unsigned char* password,
               int32_t passwordLength, unsigned char* certificates, int32_t* certificatesLength, unsigned char* full,
               int32_t* fullLength)
{
    if (bundleLength <= 0 || bundleLength > kMaxTransferBytes) {
        return QVIKE_BAD_LENGTH;
    }
    if (bundle == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
    if (passwordLength < 0 || passwordLength > QVIKE_MAX_PASSWORD) {
        return QVIKE_BAD_LENGTH;
    }
    if (passwordLength != 0 && password == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
    if (certificates == nullptr || certificatesLength == nullptr || full == nullptr || fullLength == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
    *certificatesLength = 0;
    *fullLength = 0;
    if (!PasswordCanBePassedOn(password, passwordLength)) {
        return QVIKE_BAD_LENGTH;
    }
    // A folder that cannot keep the call's files to the caller gets none.
    if (!CurrentFolderQualifies()) {
        return QVIKE_OK;
    }
    // The runner first: no working file is made for a run that cannot be.
    if (!ToolRunnerReady()) {
        return QVIKE_TOOL_FAILED;
    }
    // Held from before the first working file is touched until after the
    // last one is removed.
    const CallLock lock;
    if (!lock.held()) {
        return QVIKE_OK;
    }
    // Files left at any name by a call that was killed go first: a stale
    // output must never pass for this call's, nor a stale secret stay. A
    // name that stays taken (by another account's file, or one held open)
    // is never written into or read from.
    //
    // Every name this conversion uses is all six: the clean-up is the same
    // clearing, on every path out of the call; the password files go first,
    // also after a failed run, wiped first.
    const WorkFilesRemoved removed({kDiagnosticsFile, kInputFile, kPasswordInFile, kPasswordOutFile,
                                    kFirstOutputFile, kSecondOutputFile});
    SecretFileHold inputHold;
    PasswordHolds holds;
    return ClearWorkNames() ? SplitBundle(bundle, bundleLength, password, passwordLength, inputHold, holds,
                                          certificates, certificatesLength, full, fullLength)
                            : QVIKE_OK;
}

}  // namespace

// The contract is in trn46ce.h.
extern "C" TRN46CE_API int32_t TRN46_CALL QVIKE_Pkcs12(const unsigned char* bundle, int32_t bundleLength,
                                                        const unsigned char* password, int32_t passwordLength,
                                                        unsigned char* certificates, int32_t* certificatesLength,
                                                        unsigned char* full, int32_t* fullLength)
{
    return CaughtAtBoundary(
        QVIKE_TOOL_FAILED,
        [&] {
            return Pkcs12(bundle, bundleLength, password, passwordLength, certificates, certificatesLength, full,
                          fullLength);
        },
        certificatesLength, fullLength);
}
