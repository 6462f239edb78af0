// Opening, emptying and removing the files at the fixed names so that what
// they hold stays with its owner and nothing else at a name is ever touched.
#pragma once

#include <cstdio>

enum class PrivateFileMode {
    Truncate,   // created, or emptied if it exists ("wb")
    Append,     // created, or written at its end if it exists ("ab")
    CreateNew,  // created by this open, or refused: for files that carry a secret
};

// Opens the named file for binary writing, created readable by its owner only.
// Refuses (returns null) when anything but a plain file of this user's stands
// at the name: a symbolic link, a second hard link to another file, a
// directory, a device or a pipe, another user's file. Nothing that stands at
// the name is written or emptied before these checks pass, so a link never
// leads a secret to, or truncates, another file. Natively the owner-only
// mode is read back from the file: a volume that does not keep it (a share
// mounted with fixed modes, a FAT stick) gets no file. CreateNew refuses whatever
// stands at the name, so no other process can hold the file open already;
// under Windows nobody else may open it until it is closed. Under Windows a
// file this open creates gets a security descriptor that lets in its
// owner's account alone (read back for CreateNew), one that stood there is
// used only when its descriptor is so too, and links are refused there too:
// a reparse point opened itself, and under Wine, which opens what a Unix
// link points to in its place, a file whose open path is not the name in
// the current folder. (A file that may exist is created new first there,
// so that a link pointing nowhere never makes a file elsewhere.)
// No descriptor or handle of these opens is inherited by a program started
// meanwhile. Under Windows, where another process holds the name for a
// moment (a virus scanner, a removal that waits for its handle), each of
// these routines waits for it, for about half a second at most, before it
// gives up.
std::FILE* OpenPrivateFile(const char* name, PrivateFileMode mode);

// Opens the named file for binary reading, or returns null when it is not a
// plain file of this user's with one name: a link at the name is not
// followed, a pipe must not hold the call, and a file that another account
// put at the name is never read as this call's. Under Windows, where the
// working files were written through OpenPrivateFile in a folder that
// qualifies, nobody else reads the file while it is open.
std::FILE* OpenPlainFileForReading(const char* name);

// Removes whatever stands at the name but a directory: a plain file, and
// natively also a pipe or a link (removed itself, never what it points to),
// so that nothing left at a name keeps later calls from working; under
// Windows a read-only file of this user's is made writable first, and under
// Wine a Unix link, which opens as what it points to, is left with that
// file. False when something is still at the name afterwards.
bool RemovePlainFile(const char* name);

// Overwrites the named file with zeros and empties it, in place, if it is a
// plain file of this user's: for a file that holds a secret and cannot be
// removed (another process holds it, the folder lets files be made but not
// removed).
void WipePlainFile(const char* name);

// A hold on a file that holds a secret, taken while the file is still open
// for its writing (CreateNew) and kept until the call ends. Under Windows it
// is a handle with the rights to write and remove the file that shares
// everything: while it is open, Windows lets another process open the file
// only if that open shares writing and removal too, so a scanner or sync
// agent that shares neither cannot hold the file past the call. Release
// overwrites the file with zeros and has it removed, also while such a
// process still holds it. Natively no open keeps a file from being written
// or removed: there is nothing to hold, and the hold is null.
void* HoldSecretFile(const char* name);
void ReleaseSecretFile(void* hold);

// Makes the named file new, empty and owner-only, and holds it as
// HoldSecretFile does; null where it could not be made. Natively, where
// nothing is held, nothing is made either: null.
void* MakeHeldEmptyFile(const char* name);

// Whether nothing at all stands at the name.
bool NameIsFree(const char* name);
