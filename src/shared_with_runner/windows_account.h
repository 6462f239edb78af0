// Windows only: the account the working files and the lock file belong to,
// and the access lists that keep them to it.
#pragma once

#include <windows.h>

// The account of this process, for which every working file and the lock
// file are made, asked of the system until it is found, then kept; null
// when it cannot be found now. A thread that impersonates another account
// could not read those files.
PSID ProcessAccount();

// Security attributes whose descriptor gives this process's account, and
// nobody else, all access, and takes nothing from the folder (protected):
// the Windows form of mode 0600. The account that creates the object owns
// it. Made once per process, once it can be; null while the account cannot
// be found, and then nothing is to be created.
SECURITY_ATTRIBUTES* OwnerOnlyAttributes();

// Whether the open file (opened with READ_CONTROL) is owned by this
// process's account and its access list lets nobody else in: every entry
// allows or denies, and allows only the account or the system (which Wine
// adds to every list it reports, as Windows lets the system in anyway).
bool IsOwnedByAccountAlone(HANDLE file);

// Whether the open file (opened with READ_CONTROL) is owned by this
// process's account, whatever its access list says.
bool IsOwnedByAccount(HANDLE file);

// Whether the account is one that may always reach the caller's files: the
// caller's own, the system, or the Administrators group.
bool IsTrustedAccount(PSID sid);
