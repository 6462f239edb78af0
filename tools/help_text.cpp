/*
 * Assembles the three help texts at compile time from macros that hold string literals. The
 * compiler joins neighbouring literals, so a part used in several texts is worded once and a
 * change to it shows in each. The definitions at the end choose the parts and their order.
 */
#include "help_text.h"

#include "trn46ce.h"

// The help text in parts: each command's --help shows its own usage and
// description with the rules shared by both; trn46ce --help shows all.
#define TRN46CE_DER2PEM_USAGE "usage: trn46ce der2pem IN [-o OUT]\n"
// Leaves out "usage: " because kHelp shows this as its second usage line, indented by seven spaces
// to line up under the first; kPkcs12Help puts the word in front itself.
#define TRN46CE_PKCS12_USAGE \
    "trn46ce pkcs12 IN [--certs OUT] [--full OUT] [--password-file FILE | --password-stdin]\n"
#define TRN46CE_DER2PEM_TEXT \
    "  der2pem IN   converts the DER X.509 certificate in file IN to PEM text,\n" \
    "               written to standard output, or to OUT with -o OUT.\n"
#define TRN46CE_PKCS12_TEXT \
    "  pkcs12 IN    opens the PKCS#12 bundle in file IN. Its certificates go to\n" \
    "               standard output, or to OUT with --certs OUT. With --full OUT\n" \
    "               the certificates and the private key go to OUT as well,\n" \
    "               created readable by you only; when that OUT is -, the\n" \
    "               certificates are not written to standard output twice.\n" \
    "               With a password the key in OUT is encrypted under that same\n" \
    "               password; without one it is not.\n"
// Begins with an empty line, so that it stands apart from whatever part it follows. kDerToPemHelp
// does without it, since der2pem takes no password.
#define TRN46CE_PASSWORD_TEXT \
    "\n" \
    "  The password is read from the first line of FILE (--password-file), from\n" \
    "  the first line of standard input (--password-stdin, or --password-file -),\n" \
    "  or else asked for when standard input is a terminal. No password means\n" \
    "  the empty one.\n"
// A limit of the header as the text of its number.
#define TRN46CE_NUMBER(limit) TRN46CE_NUMBER_TEXT(limit)
// The # operator does not expand its argument, so the macro above has to expand the limit first;
// used directly, this one would print the limit's name. The help shows a plain number only while
// the header defines the limit as a macro for a plain number.
#define TRN46CE_NUMBER_TEXT(limit) #limit
// Describes what ReadInput, CheckTargetsApart, WriteOutputs and the fallback do, and must change
// along with them. The exit statuses 1 and 2 are kExitFailed and kExitUsage.
#define TRN46CE_FILES_TEXT \
    "\n" \
    "  An IN of - is standard input (then the password cannot come from there);\n" \
    "  an IN that is a folder is refused. An OUT of - is standard output. Every\n" \
    "  other OUT is written to a new file beside it, which replaces OUT once it\n" \
    "  is complete; an OUT that is not a regular file (a link, a folder, a\n" \
    "  device), an OUT that is the input file, and two OUTs that are the same\n" \
    "  file are refused before anything is written.\n" \
    "\n" \
    "It calls the library's file-free exports QVIKE_DerToPemEx and QVIKE_Pkcs12Ex:\n" \
    "no working file, no lock, any current folder (a read-only one too), texts\n" \
    "never cut. Inputs are limited to " TRN46CE_NUMBER(QVIKE_MAX_INPUT_EX) " bytes, passwords to " \
    TRN46CE_NUMBER(QVIKE_MAX_PASSWORD) " bytes.\n" \
    "Beside an older TRN46SL without them, it falls back to the original exports\n" \
    "QVIKE_DerToPem and QVIKE_Pkcs12 in a private folder under $TMPDIR (else\n" \
    "/tmp): inputs up to " TRN46CE_NUMBER(QVIKE_MAX_BYTES) " bytes, and an output that reaches " \
    TRN46CE_NUMBER(QVIKE_MAX_BYTES) " bytes may\n" \
    "have been cut short, so it is not written.\n" \
    "Exit status: 0 done, 1 the conversion failed, 2 wrong usage.\n"

// A const array at namespace scope is local to its source file by default; the extern declarations
// in help_text.h make these visible to others, so that include has to stay.
const char kHelp[] =
    TRN46CE_DER2PEM_USAGE
    "       " TRN46CE_PKCS12_USAGE
    "       trn46ce --help | --version\n"
    "       trn46ce der2pem --help | trn46ce pkcs12 --help\n"
    "\n"
    "Converts certificate material through the TRN46CE library.\n"
    "\n" TRN46CE_DER2PEM_TEXT TRN46CE_PKCS12_TEXT
    "  --help       shows this text.\n"
    "  --version    shows the version of the library and the OpenSSL version of\n"
    "               its tool runner.\n" TRN46CE_PASSWORD_TEXT TRN46CE_FILES_TEXT;

const char kDerToPemHelp[] = TRN46CE_DER2PEM_USAGE "\n" TRN46CE_DER2PEM_TEXT TRN46CE_FILES_TEXT;

const char kPkcs12Help[] = "usage: " TRN46CE_PKCS12_USAGE "\n" TRN46CE_PKCS12_TEXT TRN46CE_PASSWORD_TEXT TRN46CE_FILES_TEXT;
