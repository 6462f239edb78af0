#!/usr/bin/env python3
"""A mutation pass over the library's own code (src/) and the runner's option
handling: each mutant is one exact text replacement in one file. The tree is
copied once to a temporary folder and built there with the native settings;
then, for each mutant, the copy is patched, rebuilt incrementally, the fast
native tests run, and the file put back. A mutant that no test notices
survives; it is listed at the end unless the table says why it cannot be
noticed (it behaves like the original).

    bash scripts/mutate.sh                 # every mutant
    bash scripts/mutate.sh --only NAME...  # just these
    bash scripts/mutate.sh --check         # only check that every original still matches
    bash scripts/mutate.sh --list          # print the table

Only the native code is mutated: the parts of src/ built for Windows alone
are not compiled here, and the Windows suites run under Wine elsewhere.

Exit status 0 when every mutant was killed or is explained, 1 otherwise.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from typing import NamedTuple, Optional

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Mutant(NamedTuple):
    file: str
    original: str
    replacement: str
    name: str
    # Why no test can notice it, for a mutant that behaves like the original.
    equivalent: Optional[str] = None


def M(file, original, replacement, name, equivalent=None):
    return Mutant(file, original, replacement, name, equivalent)


DER = "src/exports/der_to_pem.cpp"
P12 = "src/exports/pkcs12.cpp"
WF = "src/workfiles/workfiles.cpp"
WFH = "src/workfiles/workfiles.h"
TR = "src/toolrun/toolrun.cpp"
TL = "src/toolrun/text_line.cpp"
PF = "src/shared_with_runner/private_file_posix.cpp"
FR = "src/workfiles/folder_rule_posix.cpp"
CL = "src/calllock/call_lock_posix.cpp"
CMD = "runner/tool_arguments.cpp"
X509 = "runner/x509_tool_command.cpp"
PKC = "runner/pkcs12_tool_command.cpp"

# The failure classification decides nothing a host sees: FailedRunResult
# returns QVIKE_TOOL_FAILED whatever it says. Its own tests (classify_test)
# kill what changes its outcome; a mutant of it that no test can notice is
# equivalent for that reason, and not chased further.
CLASSIFICATION = "the classification's outcome does not change the result code"

DER_LENGTH_CHECK = """    if (inputLength <= 0 || inputLength > kMaxTransferBytes) {
        return QVIKE_BAD_LENGTH;
    }
"""
DER_NULL_CHECK = """    if (input == nullptr || output == nullptr || outputLength == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
"""
P12_BUNDLE_NULL = """    if (bundle == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
"""
P12_PASSWORD_LENGTH = """    if (passwordLength < 0 || passwordLength > QVIKE_MAX_PASSWORD) {
        return QVIKE_BAD_LENGTH;
    }
"""
P12_PASSWORD_NULL = """    if (passwordLength != 0 && password == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
"""
P12_OUTPUTS_NULL = """    if (certificates == nullptr || certificatesLength == nullptr || full == nullptr || fullLength == nullptr) {
        return QVIKE_NULL_ARGUMENT;
    }
"""
P12_ZERO = """    *certificatesLength = 0;
    *fullLength = 0;
"""
P12_PASSWORD_CHECK = """    if (!PasswordCanBePassedOn(password, passwordLength)) {
        return QVIKE_BAD_LENGTH;
    }
"""

MUTANTS = [
    # QVIKE_DerToPem: bounds, the order and codes of the argument checks.
    M(DER, "inputLength <= 0 ||", "inputLength < 0 ||", "der-length-0-allowed"),
    M(DER, "inputLength > kMaxTransferBytes", "inputLength >= kMaxTransferBytes", "der-length-8190-refused"),
    M(DER, "inputLength > kMaxTransferBytes", "inputLength > 8191", "der-length-8191-allowed"),
    M(DER, DER_LENGTH_CHECK + DER_NULL_CHECK, DER_NULL_CHECK + DER_LENGTH_CHECK, "der-pointers-before-length"),
    M(DER, "        return QVIKE_BAD_LENGTH;", "        return QVIKE_NULL_ARGUMENT;", "der-length-code"),
    M(DER, "        return QVIKE_NULL_ARGUMENT;", "        return QVIKE_BAD_LENGTH;", "der-null-code"),
    M(DER, "input == nullptr || output", "output", "der-null-input-allowed"),
    M(DER, "output == nullptr || outputLength", "outputLength", "der-null-output-allowed"),
    M(DER, " || outputLength == nullptr", "", "der-null-length-allowed"),
    M(DER, "    *outputLength = 0;\n", "", "der-length-not-zeroed"),
    # The lock, the clearing at the start, the clean-up.
    M(DER, "    if (!lock.held()) {\n        return QVIKE_OK;\n    }\n", "", "der-lock-not-checked"),
    M(DER, "ClearWorkNames() ? ConvertDerCertificate", "true ? ConvertDerCertificate", "der-names-not-cleared"),
    M(DER, "    if (!CurrentFolderQualifies()) {\n        return QVIKE_OK;\n    }\n", "", "der-folder-rule-skipped"),
    M(DER, "removed({kDiagnosticsFile, kInputFile, kFirstOutputFile});", "removed({kInputFile, kFirstOutputFile});",
      "der-diagnostics-kept"),
    M(DER, "removed({kDiagnosticsFile, kInputFile, kFirstOutputFile});", "removed({kDiagnosticsFile, kFirstOutputFile});",
      "der-input-kept"),
    M(DER, "removed({kDiagnosticsFile, kInputFile, kFirstOutputFile});", "removed({kDiagnosticsFile, kInputFile});",
      "der-output-kept"),
    # The conversion's early returns, their codes, the length store.
    M(DER, "    if (WriteSecretWorkFile(kInputFile, input, inputLength, inputHold.hold) != inputLength) {\n"
           "        return QVIKE_OK;\n    }",
      "    WriteSecretWorkFile(kInputFile, input, inputLength, inputHold.hold);", "der-input-write-unchecked"),
    M(DER, "!= inputLength) {\n        return QVIKE_OK;", "!= inputLength) {\n        return QVIKE_TOOL_FAILED;",
      "der-input-write-code"),
    M(DER, "    if (RunToolCommand(CountEntries(kDerToPemVector), kDerToPemVector) != 0) {\n"
           "        return FailedRunResult();\n    }",
      "    RunToolCommand(CountEntries(kDerToPemVector), kDerToPemVector);", "der-run-unchecked"),
    M(DER, "        return FailedRunResult();", "        return QVIKE_OK;", "der-run-failure-code"),
    M(DER, "    if (count > 0) {\n        *outputLength = count;\n    }", "    *outputLength = count;",
      "der-length-store-unguarded"),
    M(DER, "        *outputLength = count;\n", "", "der-length-not-stored"),
    M(DER, "    if (count > 0) {", "    if (count >= 0) {", "der-length-store-0",
      "storing a count of 0 stores the 0 that is there already"),
    M(DER, "ReadWorkFile(kFirstOutputFile, output, kMaxTransferBytes)",
      "ReadWorkFile(kFirstOutputFile, output, kMaxTransferBytes + 1)", "der-read-8191"),

    # QVIKE_Pkcs12: bounds, order and codes of the argument checks.
    M(P12, "bundleLength <= 0 ||", "bundleLength < 0 ||", "p12-bundle-0-allowed"),
    M(P12, "bundleLength > kMaxTransferBytes", "bundleLength >= kMaxTransferBytes", "p12-bundle-8190-refused"),
    M(P12, "bundleLength > kMaxTransferBytes", "bundleLength > 8191", "p12-bundle-8191-allowed"),
    M(P12, P12_BUNDLE_NULL + P12_PASSWORD_LENGTH, P12_PASSWORD_LENGTH + P12_BUNDLE_NULL,
      "p12-password-length-before-bundle"),
    M(P12, P12_PASSWORD_LENGTH + P12_PASSWORD_NULL, P12_PASSWORD_NULL + P12_PASSWORD_LENGTH,
      "p12-null-password-before-its-length"),
    M(P12, P12_PASSWORD_LENGTH + P12_PASSWORD_NULL + P12_OUTPUTS_NULL,
      P12_OUTPUTS_NULL + P12_PASSWORD_LENGTH + P12_PASSWORD_NULL, "p12-outputs-before-password"),
    M(P12, P12_PASSWORD_NULL + P12_OUTPUTS_NULL, P12_OUTPUTS_NULL + P12_PASSWORD_NULL,
      "p12-null-outputs-before-null-password",
      "both checks give QVIKE_NULL_ARGUMENT, so their order cannot show"),
    M(P12, "passwordLength < 0 ||", "passwordLength <= 0 ||", "p12-password-0-refused"),
    M(P12, "passwordLength > QVIKE_MAX_PASSWORD", "passwordLength >= QVIKE_MAX_PASSWORD", "p12-password-256-refused"),
    M(P12, "passwordLength > QVIKE_MAX_PASSWORD", "passwordLength > 257", "p12-password-257-allowed"),
    M(P12, "passwordLength != 0 && password == nullptr", "password == nullptr", "p12-null-password-refused-at-0"),
    M(P12, "passwordLength != 0 && password == nullptr", "false", "p12-null-password-allowed"),
    M(P12, "        return QVIKE_NULL_ARGUMENT;\n    }\n    if (passwordLength < 0",
      "        return QVIKE_BAD_LENGTH;\n    }\n    if (passwordLength < 0", "p12-null-bundle-code"),
    M(P12, "> QVIKE_MAX_PASSWORD) {\n        return QVIKE_BAD_LENGTH;",
      "> QVIKE_MAX_PASSWORD) {\n        return QVIKE_NULL_ARGUMENT;", "p12-password-length-code"),
    M(P12, "certificates == nullptr || ", "", "p12-null-certificates-allowed"),
    M(P12, " || full == nullptr", "", "p12-null-full-allowed"),
    M(P12, "    *certificatesLength = 0;\n", "", "p12-certificates-length-not-zeroed"),
    M(P12, "    *fullLength = 0;\n", "", "p12-full-length-not-zeroed"),
    M(P12, P12_ZERO + P12_PASSWORD_CHECK, P12_PASSWORD_CHECK + P12_ZERO, "p12-refused-password-lengths-untouched"),
    # The password byte refusal.
    M(P12, "password[i] == '\\n' || ", "", "p12-password-lf-allowed"),
    M(P12, "password[i] == '\\0' || ", "", "p12-password-nul-allowed"),
    M(P12, " || password[i] == 0x1A", "", "p12-password-1a-allowed"),
    M(P12, "for (int32_t i = 0; i < passwordLength; ++i)", "for (int32_t i = 0; i + 1 < passwordLength; ++i)",
      "p12-password-last-byte-unchecked"),
    M(P12, "for (int32_t i = 0; i < passwordLength; ++i)", "for (int32_t i = 1; i < passwordLength; ++i)",
      "p12-password-first-byte-unchecked"),
    M(P12, P12_PASSWORD_CHECK, "", "p12-password-not-checked"),
    M(P12, "passwordLength)) {\n        return QVIKE_BAD_LENGTH;", "passwordLength)) {\n        return QVIKE_OK;",
      "p12-refused-password-code"),
    # The lock, the clearing at the start, the clean-up.
    M(P12, "    if (!lock.held()) {\n        return QVIKE_OK;\n    }\n", "", "p12-lock-not-checked"),
    M(P12, "ClearWorkNames() ? SplitBundle", "true ? SplitBundle", "p12-names-not-cleared"),
    M(P12, "    if (!CurrentFolderQualifies()) {\n        return QVIKE_OK;\n    }\n", "", "p12-folder-rule-skipped"),
    M(P12, "    const WorkFilesRemoved removed({kDiagnosticsFile, kInputFile, kPasswordInFile, kPasswordOutFile,\n"
           "                                    kFirstOutputFile, kSecondOutputFile});\n", "",
      "p12-clean-up-dropped"),
    # The conversion's early returns, the secret files, the runs, the length stores.
    M(P12, "    if (WriteSecretWorkFile(kInputFile, bundle, bundleLength, inputHold.hold) != bundleLength) {\n"
           "        return QVIKE_OK;\n    }",
      "    WriteSecretWorkFile(kInputFile, bundle, bundleLength, inputHold.hold);", "p12-bundle-write-unchecked"),
    M(P12, "    if (withPassword && !WritePasswordFiles(password, passwordLength, holds)) {\n        return QVIKE_OK;\n    }",
      "    if (withPassword) {\n        WritePasswordFiles(password, passwordLength, holds);\n    }",
      "p12-password-write-unchecked"),
    M(P12, "const bool withPassword = passwordLength != 0;", "const bool withPassword = true;",
      "p12-always-with-password"),
    M(P12, "WriteSecretWorkFile(kPasswordInFile, password", "WriteWorkFile(kPasswordInFile, password",
      "p12-password-in-not-created-new"),
    M(P12, "WriteSecretWorkFile(kPasswordOutFile, password", "WriteWorkFile(kPasswordOutFile, password",
      "p12-password-out-not-created-new"),
    M(P12, " &&\n           WriteSecretWorkFile(kPasswordOutFile, password, passwordLength, holds.out) == passwordLength;", ";",
      "p12-second-password-file-not-written"),
    M(P12, "withPassword ? kCertificatesWithPassword : kCertificatesWithoutPassword",
      "withPassword ? kCertificatesWithoutPassword : kCertificatesWithPassword", "p12-first-vector-swapped"),
    M(P12, "withPassword ? kFullWithPassword : kFullWithoutPassword",
      "withPassword ? kFullWithoutPassword : kFullWithPassword", "p12-second-vector-swapped"),
    M(P12, "    if (RunToolCommand(CountEntries(first), first) != 0) {\n        return FailedRunResult();\n    }",
      "    RunToolCommand(CountEntries(first), first);", "p12-first-run-unchecked"),
    M(P12, "    if (status != 0) {\n        return FailedRunResult();\n    }\n", "", "p12-second-run-unchecked"),
    M(P12, "first) != 0) {\n        return FailedRunResult();", "first) != 0) {\n        return QVIKE_OK;",
      "p12-first-run-failure-code"),
    M(P12, "status != 0) {\n        return FailedRunResult();", "status != 0) {\n        return QVIKE_OK;",
      "p12-second-run-failure-code"),
    # Both texts or neither: the lengths are stored only when both files were read.
    M(P12, "if (certificatesCount >= 0 && fullCount >= 0) {", "if (true) {", "p12-length-store-unguarded"),
    M(P12, "        *certificatesLength = certificatesCount;\n        *fullLength = fullCount;\n", "",
      "p12-length-not-stored"),
    M(P12, "certificatesCount = ReadWorkFile(kFirstOutputFile, certificates, kMaxTransferBytes);",
      "certificatesCount = 0;", "p12-certificates-not-taken"),
    M(P12, "fullCount = certificatesCount >= 0 ? ReadWorkFile(kSecondOutputFile, full, kMaxTransferBytes) : 0;",
      "fullCount = 0;", "p12-full-not-taken"),
    M(P12, "certificates, kMaxTransferBytes);\n"
           "    const int32_t fullCount = certificatesCount >= 0 ? ReadWorkFile(kSecondOutputFile, full, kMaxTransferBytes)",
      "certificates, kMaxTransferBytes + 1);\n"
      "    const int32_t fullCount = certificatesCount >= 0 ? ReadWorkFile(kSecondOutputFile, full, kMaxTransferBytes + 1)",
      "p12-read-8191"),

    # Working files.
    M(WFH, "constexpr int32_t kMaxTransferBytes = QVIKE_MAX_BYTES;", "constexpr int32_t kMaxTransferBytes = QVIKE_MAX_BYTES + 1;",
      "limit-8191"),
    M(WF, "    if (name == nullptr) {\n        return kFileFailed;\n    }\n    // A negative",
      "    if (name == nullptr) {\n        return kFileBadRequest;\n    }\n    // A negative", "wf-write-no-name-code"),
    M(WF, "if (data == nullptr || length <= 0)", "if (data == nullptr || length < 0)", "wf-write-0-bytes"),
    M(WF, "if (data == nullptr || length <= 0)", "if (length <= 0)", "wf-write-null-data"),
    M(WF, "    std::setvbuf(file, nullptr, _IONBF, 0);\n    const auto wanted", "    const auto wanted",
      "wf-write-buffered",
      "the stream's buffer changes only where the bytes pass through memory, not what reaches the file "
      "(checked by review)"),
    M(WF, "if (std::fclose(file) != 0 || !written)", "if (std::fclose(file) != 0)", "wf-short-write-passes"),
    M(WF, "        RemovePlainFile(name);\n        return kFileFailed;", "        return kFileFailed;",
      "wf-short-write-kept"),
    M(WF, "return WriteFile(name, data, length, PrivateFileMode::CreateNew, &hold);",
      "return WriteFile(name, data, length, PrivateFileMode::Truncate, &hold);", "wf-secret-not-created-new"),
    M(WF, "if (buffer == nullptr || limit <= 0)", "if (buffer == nullptr || limit < 0)", "wf-read-0-limit"),
    M(WF, "const bool failed = std::ferror(file) != 0;", "const bool failed = false;", "wf-read-error-passes"),
    M(WF, "    std::fclose(file);\n    return failed", "    return failed", "wf-read-not-closed"),
    M(WF, "    WipePlainFile(name);\n    return false;", "    return false;", "wf-not-emptied"),
    M(WF, "    if (RemovePlainFile(name)) {\n        return true;\n    }", "", "wf-remove-nothing"),
    M(WF, "    return NameIsFree(name);", "    return true;", "wf-name-always-free"),
    M(WF, "    RemoveWorkFile(kDiagnosticsFile);\n", "", "clear-diagnostics-kept"),
    M(WF, "{kInputFile, kPasswordInFile,", "{kPasswordInFile,", "clear-input-kept"),
    M(WF, "kInputFile, kPasswordInFile, kPasswordOutFile,", "kInputFile, kPasswordOutFile,", "clear-password-in-kept"),
    M(WF, "kPasswordInFile, kPasswordOutFile, kFirstOutputFile,", "kPasswordInFile, kFirstOutputFile,",
      "clear-password-out-kept"),
    M(WF, "kPasswordOutFile, kFirstOutputFile, kSecondOutputFile}", "kPasswordOutFile, kSecondOutputFile}",
      "clear-certificates-kept"),
    M(WF, "kFirstOutputFile, kSecondOutputFile}", "kFirstOutputFile}", "clear-full-kept"),
    M(WF, "        free = RemoveWorkFile(name) && free;", "        RemoveWorkFile(name);", "clear-taken-name-ignored"),

    # Tool runs and the failure classification.
    M(TR, "OpenPrivateFile(kDiagnosticsFile, PrivateFileMode::Truncate)",
      "OpenPrivateFile(kDiagnosticsFile, PrivateFileMode::Append)", "run-diagnostics-not-emptied"),
    M(TR, "    if (diagnostics != nullptr) {\n        std::fclose(diagnostics);\n    }\n", "",
      "run-diagnostics-not-closed"),
    M(TR, "    return QVIKE_TOOL_FAILED;", "    return QVIKE_OK;", "run-failure-code"),
    M(TR, "    ClassifyToolFailure();\n    return QVIKE_TOOL_FAILED;", "    return QVIKE_TOOL_FAILED;",
      "run-not-classified", CLASSIFICATION),
    M(TR, "== 0 ? kWrongPassword : kOtherText", "!= 0 ? kWrongPassword : kOtherText", "classify-line-compare"),
    M(TR, "    if (readError) {\n        return kOtherText;\n    }\n", "", "classify-read-error"),
    M(TR, "    if (line[0] == '\\0') {\n        return kNoText;", "    if (line[0] == '\\0') {\n        return kOtherText;",
      "classify-no-text"),
    M(TR, "ReadTextLine(file, line, 511);", "ReadTextLine(file, line, 512);", "classify-line-512",
      CLASSIFICATION + "; a first line of 511 characters is other text read either way"),
    M(TL, "    if (c == kEndOfText) {\n        return EOF;\n    }\n", "", "text-line-1a-kept"),
    M(TL, "        if (next == '\\n') {\n            return '\\n';\n        }\n", "", "text-line-crlf-kept"),

    # Opening, emptying and removing files (native).
    M(PF, "int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;",
      "int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;", "pf-write-follows-link"),
    M(PF, "int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;",
      "int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;", "pf-write-waits-on-pipe"),
    M(PF, "        flags |= O_APPEND;\n", "", "pf-append-not-appending",
      "fdopen with \"ab\" sets O_APPEND itself (glibc)"),
    M(PF, "        flags |= O_EXCL;\n", "", "pf-create-new-not-exclusive"),
    M(PF, "return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid();",
      "return info.st_nlink == 1 && info.st_uid == geteuid();", "pf-own-file-not-plain"),
    M(PF, "return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid();",
      "return S_ISREG(info.st_mode) && info.st_uid == geteuid();", "pf-own-file-hard-link"),
    M(PF, "return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid();",
      "return S_ISREG(info.st_mode) && info.st_nlink == 1;", "pf-own-file-other-user"),
    # The folder rule.
    M(FR, "return trustedOwner && (!othersCanWrite || (folder.st_mode & S_ISVTX) != 0);", "return true;",
      "folder-rule-always-passes"),
    M(FR, "(!othersCanWrite || (folder.st_mode & S_ISVTX) != 0)", "!othersCanWrite", "folder-rule-sticky-refused"),
    M(FR, "folder.st_uid == geteuid() || folder.st_uid == 0;", "true;", "folder-rule-any-owner"),
    M(FR, "!KeepsOwnersAndModes(volume.f_type)", "false", "folder-rule-any-file-system"),
    M(PF, "return fchmod(fd, S_IRUSR | S_IWUSR) == 0 && fstat(fd, &info) == 0 && IsOwnerOnly(info);", "return true;",
      "pf-mode-not-narrowed"),
    M(PF, "return fchmod(fd, S_IRUSR | S_IWUSR) == 0 && fstat(fd, &info) == 0 && IsOwnerOnly(info);",
      "return fchmod(fd, S_IRUSR | S_IWUSR) == 0;", "pf-mode-not-read-back"),
    M(PF, "mode == PrivateFileMode::Append || info.st_size == 0 || ftruncate(fd, 0) == 0",
      "mode == PrivateFileMode::Append || true", "pf-not-emptied"),
    M(PF, "mode == PrivateFileMode::Append || info.st_size == 0 || ftruncate(fd, 0) == 0",
      "info.st_size == 0 || ftruncate(fd, 0) == 0", "pf-append-empties"),
    M(PF, "open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)", "open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC)",
      "pf-read-follows-link"),
    M(PF, "open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)", "open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)",
      "pf-read-waits-on-pipe"),
    M(PF, "fstat(fd, &info) == 0 && IsOwnPlainFile(info) ? fdopen(fd, \"rb\")", "fstat(fd, &info) == 0 ? fdopen(fd, \"rb\")",
      "pf-read-not-plain"),
    M(PF, "        return errno == ENOENT;", "        return false;", "pf-remove-missing-false",
      "a name with nothing at it has nothing to empty either"),
    M(PF, "return !S_ISDIR(info.st_mode) && unlink(name) == 0;", "return S_ISREG(info.st_mode) && unlink(name) == 0;",
      "pf-remove-leaves-pipes"),
    M(PF, "IsOwnPlainFile(info) && info.st_size != 0", "info.st_size != 0", "pf-empty-not-own"),
    M(PF, "IsOwnPlainFile(info) && info.st_size != 0", "IsOwnPlainFile(info)", "pf-empty-empty-file",
      "emptying an empty file changes nothing but when the file system writes it out"),
    M(PF, "        (void)ftruncate(fd, 0);\n", "", "pf-empty-nothing"),
    M(PF, "return lstat(name, &info) != 0 && errno == ENOENT;", "return lstat(name, &info) != 0;",
      "pf-name-free-on-any-error",
      "lstat of a name in the current directory fails otherwise only where the directory cannot be searched, "
      "and then no working file can be written either"),

    # The lock.
    M(CL, "    if (place_ == 0) {\n        return true;\n    }\n    // Until the call two ahead",
      "    if (true) {\n        return true;\n    }\n    // Until the call two ahead", "lock-no-wait"),
    M(CL, "S_ISREG(info.st_mode) && info.st_uid == geteuid() &&", "S_ISREG(info.st_mode) &&", "lock-any-owner"),
    M(CL, "            own = (info.st_mode & 07777) == (S_IRUSR | S_IWUSR);", "            own = true;",
      "lock-others-may-open"),
    M(CL, "open(kLockFileName, O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)",
      "open(kLockFileName, O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC)", "lock-follows-link"),
    M(CL, "StillAtTheName(file_) && unlink(kLockFileName) != 0) {", "StillAtTheName(file_) && true) {",
      "lock-file-stays"),
    M(CL, "[ticket] { return serving == ticket; }", "[] { return true; }", "lock-no-process-queue",
      "every thread locks its own place on the lock file, so the folder's queue keeps the threads of one "
      "process apart too, in the same order; the process's queue keeps them to one folder at a time"),

    # The runner's option handling.
    M(CMD, "if (std::strcmp(specs.begin()[s].name, argument) == 0) {",
      "if (std::strcmp(specs.begin()[s].name, argument) != 0) {", "cmd-match-inverted"),
    M(CMD, "            if (argument[0] == '-') {", "            if (argument[0] != '-') {", "cmd-unknown-vs-extra"),
    # Passed over as if it were not there (going on would index past the specs).
    M(CMD, "            return false;\n        }\n        const OptionSpec& option",
      "            continue;\n        }\n        const OptionSpec& option", "cmd-unknown-accepted"),
    M(CMD, "            if (i + 1 >= argc) {", "            if (i + 1 > argc) {", "cmd-missing-value-bound"),
    M(CMD, "                return false;\n            }\n            value", "                return true;\n            }\n            value",
      "cmd-missing-value-accepted"),
    M(CMD, "            value = argv[++i];", "            value = argv[i + 1];", "cmd-value-parsed-again"),
    M(CMD, "        given_[known] = {option.name, value};\n", "", "cmd-option-not-kept"),
    M(CMD, "    return Find(name) != nullptr;", "    return Find(name) == nullptr;", "cmd-has-inverted"),
    M(CMD, "given != nullptr ? given->value : nullptr", "given != nullptr ? given->value : \"\"",
      "cmd-missing-value-empty"),
    M(X509, "{{\"-inform\", true}, {\"-in\", true}, {\"-out\", true}})) {\n        return 1;",
      "{{\"-inform\", true}, {\"-in\", true}, {\"-out\", true}})) {\n        return 0;", "x509-bad-options-succeed"),
    M(X509, "{\"-inform\", true}, {\"-in\", true}", "{\"-inform\", false}, {\"-in\", true}", "x509-inform-no-value"),
    M(X509, "options.Value(\"-inform\") : \"PEM\"", "options.Value(\"-inform\") : \"DER\"", "x509-default-der"),
    M(X509, "if (!der && std::strcmp(format, \"PEM\") != 0) {", "if (false) {", "x509-any-format"),
    M(X509, "if (inName == nullptr || outName == nullptr) {", "if (inName == nullptr) {", "x509-out-optional"),
    M(X509, "if (inName == nullptr || outName == nullptr) {", "if (outName == nullptr) {", "x509-in-optional"),
    M(PKC, "{{\"-nokeys\", false}", "{{\"-nokeys\", true}", "pkcs12-nokeys-takes-value"),
    M(PKC, "{\"-passout\", true}})) {\n        return 1;", "{\"-passout\", true}})) {\n        return 0;",
      "pkcs12-bad-options-succeed"),
    M(PKC, " || !options.Has(\"-passin\")) {", ") {", "pkcs12-passin-optional"),
    M(PKC, "if (inName == nullptr || outName == nullptr ||", "if (outName == nullptr ||", "pkcs12-in-optional"),
    M(PKC, "if (inName == nullptr || outName == nullptr ||", "if (inName == nullptr ||", "pkcs12-out-optional"),
    M(PKC, "(protectKeys && !ReadPasswordSource", "(!ReadPasswordSource", "pkcs12-passout-always-read"),
    M(PKC, "const bool noKeys = options.Has(\"-nokeys\");", "const bool noKeys = false;", "pkcs12-nokeys-ignored"),
    M(PKC, "outputs.keyPassword = protectKeys ? &keyPassword.text : nullptr;", "outputs.keyPassword = &keyPassword.text;",
      "pkcs12-key-always-encrypted"),
    M(PKC, "WriteOutputFile(kCommand, outName, pem.get(), !noKeys)",
      "WriteOutputFile(kCommand, outName, pem.get(), false)", "pkcs12-key-output-not-created-new"),
]

TARGETS = ["library_tests", "end_to_end_tests", "fault_injection_tests", "secrets_tests", "concurrency_tests",
           "hostile_folder_tests", "test_seed_bundles"]
# The fast native tests: the library's code first (it kills most mutants in
# a fraction of a second), then the rest side by side.
FIRST = [["library_tests"]]
THEN = [["end_to_end_tests"], ["fault_injection_tests"], ["secrets_tests"],
        ["concurrency_tests"],
        ["hostile_folder_tests", "--gtest_filter=*FolderRule*:*VolumeThatIgnoresModes*"]]


def log(text):
    print(text, flush=True)


def copy_tree(dest):
    def ignore(folder, names):
        if os.path.abspath(folder) == ROOT:
            return [n for n in names if n in ("build", ".git")]
        return []
    shutil.copytree(ROOT, dest, ignore=ignore, symlinks=True)


def build(src, jobs):
    done = subprocess.run(["cmake", "--build", os.path.join(src, "build", "native"), "--parallel", str(jobs),
                           "--target"] + TARGETS, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode == 0, done.stdout


def failed_tests(output):
    names = sorted(set(re.findall(r"^\[  FAILED  \] (\S+\.\S+)", output, re.M)))
    return names[:3] + (["%d more" % (len(names) - 3)] if len(names) > 3 else [])


def run_tests(src, timeout):
    """None when every test passed, else what failed."""
    bin_dir = os.path.join(src, "build", "native", "bin")
    for stage in (FIRST, THEN):
        running = []
        for command in stage:
            running.append((command[0], subprocess.Popen([os.path.join(bin_dir, command[0])] + command[1:] +
                                                         ["--gtest_brief=1"], cwd=src, stdout=subprocess.PIPE,
                                                         stderr=subprocess.STDOUT, text=True,
                                                         start_new_session=True)))
        failures = []
        for program, process in running:
            try:
                output, _ = process.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, 9)
                process.communicate()
                failures.append(program + " timed out")
                continue
            if process.returncode != 0:
                names = failed_tests(output)
                failures.append(", ".join(names) if names else "%s exit %d" % (program, process.returncode))
        if failures:
            return "; ".join(failures)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", nargs="+", metavar="NAME", help="run only the mutants of these names")
    parser.add_argument("--check", action="store_true", help="only check that every original text matches once")
    parser.add_argument("--list", action="store_true", help="print the table of mutants")
    parser.add_argument("--jobs", type=int, default=8, help="build jobs (at most 8)")
    parser.add_argument("--timeout", type=int, default=60, help="seconds each test program may take")
    parser.add_argument("--keep", action="store_true", help="keep the temporary copy")
    args = parser.parse_args()
    jobs = max(1, min(args.jobs, 8))

    names = [m.name for m in MUTANTS]
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        sys.exit("mutant names used twice: " + ", ".join(duplicates))
    chosen = MUTANTS
    if args.only:
        unknown = sorted(set(args.only) - set(names))
        if unknown:
            sys.exit("no such mutant: " + ", ".join(unknown))
        chosen = [m for m in MUTANTS if m.name in args.only]
    if args.list:
        for m in chosen:
            log("%-40s %s%s" % (m.name, m.file, "  (equivalent: %s)" % m.equivalent if m.equivalent else ""))
            log("    - " + m.original.replace("\n", "\n      "))
            log("    + " + m.replacement.replace("\n", "\n      "))
        return 0

    stale = []
    for m in chosen:
        with open(os.path.join(ROOT, m.file)) as f:
            found = f.read().count(m.original)
        if found != 1:
            stale.append((m, found))
    for m, found in stale:
        log("STALE       %-40s %s: the original text is found %d times, not once" % (m.name, m.file, found))
    if args.check:
        log("%d mutants, %d stale" % (len(chosen), len(stale)))
        return 1 if stale else 0

    work = tempfile.mkdtemp(prefix="trn46-mutate-")
    src = os.path.join(work, "src")
    started = time.monotonic()
    results = []
    try:
        log("copy in " + src)
        copy_tree(src)
        configured = subprocess.run(["cmake", "--preset", "native"], cwd=src, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
        if configured.returncode != 0:
            log(configured.stdout)
            sys.exit("the copy does not configure")
        ok, output = build(src, jobs)
        if not ok:
            log(output[-5000:])
            sys.exit("the copy does not build")
        # The seed bundles that the end-to-end tests compare both forms of
        # the exports on, as the test run writes them first.
        subprocess.run([os.path.join(src, "build", "native", "bin", "test_seed_bundles"), "corpus",
                        os.path.join(src, "build", "native", "tests", "seeds")], check=True)
        failure = run_tests(src, args.timeout)
        if failure is not None:
            sys.exit("the tests fail without any mutant: " + failure)
        log("unmutated tree built and tested (%.0f s)" % (time.monotonic() - started))

        stale_names = {m.name for m, _ in stale}
        for m in chosen:
            if m.name in stale_names:
                continue
            path = os.path.join(src, m.file)
            with open(path) as f:
                original = f.read()
            with open(path, "w") as f:
                f.write(original.replace(m.original, m.replacement))
            try:
                built, output = build(src, jobs)
                if not built:
                    outcome, detail = "NOT BUILT", output.strip().splitlines()[-1] if output.strip() else ""
                else:
                    failure = run_tests(src, args.timeout)
                    if failure is not None:
                        outcome, detail = ("KILLED?" if m.equivalent else "killed"), failure
                    elif m.equivalent:
                        outcome, detail = "equivalent", m.equivalent
                    else:
                        outcome, detail = "SURVIVED", ""
            finally:
                with open(path, "w") as f:
                    f.write(original)
            results.append((m, outcome))
            log("%-11s %-40s %s" % (outcome, m.name, detail))
    finally:
        if args.keep:
            log("the copy stays in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)

    count = lambda what: sum(1 for _, outcome in results if outcome == what)
    log("")
    log("%d mutants tried in %.0f s: %d killed, %d explained as equivalent, %d survived, %d not built, %d stale; "
        "%d marked equivalent but killed" % (len(results), time.monotonic() - started, count("killed"),
                                             count("equivalent"), count("SURVIVED"), count("NOT BUILT"),
                                             len(stale), count("KILLED?")))
    for m, outcome in results:
        if outcome in ("SURVIVED", "NOT BUILT", "KILLED?"):
            log("  %-11s %s (%s)" % (outcome, m.name, m.file))
    return 0 if count("SURVIVED") + count("NOT BUILT") + len(stale) == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
