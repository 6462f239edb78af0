// The OpenSSL commands the runner carries out. Each takes the options after
// the command name, reports its failures as diagnostics lines, and returns
// 0 on success, else non-zero.
#pragma once

int RunX509Command(int argc, const char* const* argv);
int RunPkcs12Command(int argc, const char* const* argv);
