// Where the pkcs12 command's password comes from: a file, standard input,
// the terminal, or nowhere (the empty password).
#pragma once

#include <string>

#include "command_line.h"
#include "password_input.h"

// Gets the password from where the arguments say and checks that the
// library can take it. Returns an empty string, else the message.
std::string GetPassword(const Pkcs12Arguments& arguments, Password& password);
