// The working files through which every input travels to the tool runner and
// every output comes back. Names are relative: they resolve against the
// process's current directory at the time of the call.
#pragma once

#include <cstdint>

constexpr char kInputFile[] = "TRN46CE0.tmp";         // the caller's input bytes
constexpr char kPasswordInFile[] = "TRN46CEP.tmp";    // the password, for reading the bundle
constexpr char kPasswordOutFile[] = "TRN46CEQ.tmp";   // the password again, for the written key
constexpr char kFirstOutputFile[] = "TRN46CE1.tmp";   // the first tool output
constexpr char kSecondOutputFile[] = "TRN46CE2.tmp";  // the second tool output

// The most bytes that travel through a working file in either direction.
constexpr int32_t kMaxTransferBytes = 8190;

// File status values; a status of zero or more is a byte count.
constexpr int32_t kFileFailed = -2;     // cannot open, write in full, read or close; or no name
constexpr int32_t kFileBadRequest = -3; // no buffer, or a length or limit that is not positive

// Writes length bytes from data to the named file, created (or emptied) and
// readable by its owner only; a link or anything but a plain file at the name
// is refused. Returns length, kFileFailed or kFileBadRequest. A file that was
// not written in full is removed.
int32_t WriteWorkFile(const char* name, const void* data, int32_t length);

// Reads at most limit bytes of the named file into buffer and returns the
// count read (a longer file yields its first limit bytes), kFileFailed when
// the file cannot be opened or a read error occurs, or kFileBadRequest. No
// terminator is appended.
int32_t ReadWorkFile(const char* name, void* buffer, int32_t limit);

// Deletes the named file. A file that does not exist or cannot be deleted is
// passed over in silence.
void RemoveWorkFile(const char* name);
