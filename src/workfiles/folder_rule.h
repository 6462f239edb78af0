// Whether the current folder can keep a call's working files to the caller.
// The original exports write their input, the password and the key through
// fixed names in the current folder; those files are only as safe as the
// folder. So before a call writes or removes anything there, it asks once:
// - no account but the caller's (and the system's own administrators) can
//   remove or rename the caller's files in the folder, so that no file of
//   the call can be swapped, replayed or taken away while the call runs;
// - the volume keeps access rights, so that a file made readable by its
//   owner only stays so.
// A call in a folder that does not qualify writes nothing and produces no
// output. Hosts in such folders use the file-free exports, which need no
// folder at all.
#pragma once

// Natively: the folder is the caller's or root's, and no one else may
// write it unless it is sticky (then only a file's owner may remove or
// rename it). Under Windows: the folder is owned by the caller, the system
// or the Administrators, its access list gives delete-child, write-DAC,
// write-owner or full control to none but them, and its volume reports
// persistent access lists. One status or descriptor read.
bool CurrentFolderQualifies();
