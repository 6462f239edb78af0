// The working files through which every input travels to the tool runner and
// every output comes back. Names are relative: they resolve against the
// process's current directory at the time of the call.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "trn46ce.h"
#include "work_names.h"

// The most bytes that travel through a working file in either direction:
// the header's limit of every input and output of the original exports.
constexpr int32_t kMaxTransferBytes = QVIKE_MAX_BYTES;

// File status values; a status of zero or more is a byte count.
constexpr int32_t kFileFailed = -2;     // cannot open, write in full, read or close; or no name
constexpr int32_t kFileBadRequest = -3; // no buffer, or a length or limit that is not positive

// Writes length bytes from data to the named file, created (or emptied) and
// readable by its owner only; a link or anything but a plain file at the name
// is refused. Returns length, kFileFailed or kFileBadRequest. A file that was
// not written in full is removed.
int32_t WriteWorkFile(const char* name, const void* data, int32_t length);

// Like WriteWorkFile, for bytes that are a secret, and for a call's input:
// the file must be created by this call (whatever stands at the name
// already makes it kFileFailed, so nobody can hold it open beforehand), and
// the bytes go to the file
// without passing through a stream buffer that would outlive the call.
// hold is set to the file's hold (see HoldSecretFile): the caller releases
// it with ReleaseSecretWorkFile before the clean-up, which wipes the file.
// A held file goes also when memory has run out: a removal by name opens
// the file anew, and under Windows that open needs memory of the system's
// (which a tool run may have taken), while the hold, taken when the file
// was made, needs none.
int32_t WriteSecretWorkFile(const char* name, const void* data, int32_t length, void*& hold);

// Overwrites the secret file with zeros and has it removed, through its
// hold, even while another process holds it; then lets the hold go.
void ReleaseSecretWorkFile(void*& hold);

// Makes the named file new and empty, owner-only, and holds it as a secret
// file is held (hold null where it could not be made). Natively, where
// nothing is held, nothing is made: the run makes the file itself. The diagnostics file is made so before a call's runs:
// released through its hold, it goes also when memory has run out, when a
// removal by name could not (see WriteSecretWorkFile).
void HoldEmptyWorkFile(const char* name, void*& hold);

// A secret file's hold for as long as the object lives: it is released
// (the file wiped and removed through it) when the object goes, on every
// path out of a call, before the clean-up by name.
struct SecretFileHold {
    void* hold = nullptr;
    SecretFileHold() = default;
    SecretFileHold(const SecretFileHold&) = delete;
    SecretFileHold& operator=(const SecretFileHold&) = delete;
    ~SecretFileHold() { ReleaseSecretWorkFile(hold); }
};

// Reads at most limit bytes of the named file into buffer and returns the
// count read (a longer file yields its first limit bytes), kFileFailed when
// the file cannot be opened, is not a plain file (a link at the name is not
// followed) or a read error occurs, or kFileBadRequest. No terminator is
// appended, and the bytes pass through no stream buffer.
int32_t ReadWorkFile(const char* name, void* buffer, int32_t limit);

// Deletes the named file if it is a plain file; a directory at the name is
// left alone, and a link is removed itself, never what it points to. A plain
// file of this user's that cannot be deleted is overwritten with zeros and
// emptied, so that nothing it held stays on disk. True when the name is free
// afterwards.
bool RemoveWorkFile(const char* name);

// Whether nothing at all stands at the name.
bool WorkNameIsFree(const char* name);

// Removes whatever plain files stand at every working and diagnostics name,
// as a call that was killed may have left them. True when every working name
// is free afterwards: one that another account holds in a folder where it
// may add files (a sticky one), or that a process holds open, keeps the call
// from writing anything. The diagnostics file is opened only where it is
// the caller's own, and a run goes on without it.
bool ClearWorkNames();

// Removes the named files (RemoveWorkFile) when it goes: a call's clean-up,
// run on every path out of it.
class WorkFilesRemoved {
public:
    explicit WorkFilesRemoved(std::initializer_list<const char*> names);
    ~WorkFilesRemoved();
    WorkFilesRemoved(const WorkFilesRemoved&) = delete;
    WorkFilesRemoved& operator=(const WorkFilesRemoved&) = delete;

private:
    // Every working and diagnostics name.
    std::array<const char*, 6> names_ {};
};
