// Password sources as the OpenSSL command line spells them.
#pragma once

#include "secret.h"

// Reads the password that source names: "pass:" followed by the password
// itself (empty included), or "file:" followed by a file name, whose first
// line is the password (its line end not part of it). The password ends at
// its first zero byte, as in the command line. option names the option
// ("-passin", "-passout") for the diagnostics line of a failure, which never
// shows the source's text: that may be the secret itself. False, with that
// line, also when there is no memory for the password.
bool ReadPasswordSource(const char* command, const char* option, const char* source, Secret& password);
