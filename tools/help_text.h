// trn46ce's help: the whole of it (trn46ce --help), and each command's own
// usage and description with the rules it shares (trn46ce der2pem --help,
// trn46ce pkcs12 --help).
#pragma once

extern const char kHelp[];
extern const char kDerToPemHelp[];
extern const char kPkcs12Help[];
