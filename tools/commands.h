// trn46ce's two commands; each returns the exit status.
#pragma once

#include "command_line.h"

// der2pem IN [-o OUT]: one DER certificate to PEM text.
int DerToPem(const DerToPemArguments& arguments);

// pkcs12 IN [--certs OUT] [--full OUT] [password source]: a bundle's
// certificates, and with --full its certificates and private key.
int Pkcs12(const Pkcs12Arguments& arguments);
