// The runner's input and output files.
#pragma once

#include "openssl_ptr.h"
#include "secret.h"

// Reads the whole named input file into content, through no stream buffer,
// so that what it holds (a bundle may hold an unencrypted key) is wiped with
// content. The file is opened as the library opens what it reads back: a
// link at the name is not followed, a pipe does not hold the run, and only
// a plain file of this user's with one name is read. False, and a
// diagnostics line, when it cannot be read.
bool ReadInputFile(const char* command, const char* name, Secret& content);

// Writes everything in content (a memory BIO) to the named output file,
// created readable by its owner only; a link at the name is refused. The
// content is text: on Windows each line end is written as CR LF. The
// output is written only once the command has succeeded, in one piece: on
// failure it is removed and a diagnostics line written, so nothing that could
// pass for a result is left. Content that holds a secret (a private key)
// goes only to a file that this run creates, which nobody else can hold
// open, and through no stream buffer.
bool WriteOutputFile(const char* command, const char* name, BIO* content, bool holdsSecret);
