/*
 * TRN46CE: certificate conversions for the host software of a card printer.
 *
 * Two exported functions turn certificate material that the host holds in
 * memory into PEM text in buffers that the host owns:
 *
 *   QVIKE_DerToPem  one X.509 certificate in DER encoding to PEM text.
 *   QVIKE_Pkcs12    a PKCS#12 bundle, with or without a password, to two PEM
 *                   texts: its certificates, and its certificates together
 *                   with the private key.
 *
 * How a call works. The library writes its input to working files with fixed
 * names in the current directory, has the tool runner of "TRN46SL.dll" carry
 * out an OpenSSL command line on them, reads the output back into the host's
 * buffer, and removes every working file before it returns. It keeps no
 * state between calls. The current directory must be writable.
 *
 * Overlapping calls. Calls may come from several threads at once, and from
 * several processes that share a current directory: they are serialised,
 * and take their turns in the order in which they came. The lock is a file
 * of the caller's own account in the current directory, "TRN46CE.lck",
 * that only this account may open; it stands there while calls are made in
 * the folder, and the last call out removes it. Natively each call appends
 * one byte to it and locks that byte (an open file description lock): its
 * turn comes when no byte before its own is locked. On Windows the file
 * holds 16 random bytes, and the calls wait for a mutex named
 * "Global\TRN46CE-" followed by those bytes in 32 lower-case hexadecimal
 * digits, made with an access list for the account alone: an account that
 * cannot open the file cannot find the mutex. A call waits at most
 * QVIKE_LOCK_TIMEOUT_MS in all. A call that does not get its turn in that
 * time returns QVIKE_OK with its output lengths at 0 and touches no working
 * file; so does, at once, a call that finds at the lock file's name anything
 * but a plain file of its own account that nobody else may open (a folder, a
 * link, another account's file), or at the mutex's name anything but a
 * mutex it may use: it never goes ahead on another lock. Calls of two
 * accounts in one folder therefore do not wait for each other: the one that
 * finds the other's lock file returns at once. The turn of a process that
 * died passes on at once; a killed call leaves the lock file, which the next
 * call takes over, and every call first removes whatever a killed call left
 * at any working name.
 *
 * Working files. Natively they are created readable by their owner only; on
 * Windows they take the access rights of the folder they are in. The files
 * that carry a secret (the password, twice, and the text with the private
 * key) are created new by the call, so that no other process can hold them
 * open, and are emptied where they cannot be removed. When something that
 * cannot be removed stands at one of their names, the call returns QVIKE_OK
 * with both lengths at 0 and writes no secret.
 *
 * Buffers. Every output buffer must have room for QVIKE_MAX_BYTES (8190)
 * bytes; no size is passed. A call stores at most that many bytes, appends no
 * terminator, and stores the byte count in the output length beside it. An
 * output longer than the limit comes back cut to its first 8190 bytes, with
 * no other sign: an output length of exactly QVIKE_MAX_BYTES means that the
 * text may have been cut, and a cut full text of a bundle may hold no
 * private key at all. The same bound limits every input. The library keeps
 * no pointer after a call.
 *
 * Result codes. A result of QVIKE_OK alone does not show that output was
 * produced: only an output length above 0 does.
 */
#ifndef TRN46CE_H
#define TRN46CE_H

#include <stdint.h>

/* TRN46CE_VERSION_MAJOR, _MINOR, _PATCH (numbers) and TRN46CE_VERSION_STRING
 * ("1.2.0"): the version of the library this header belongs to. */
#include "trn46ce_version.h"

#if defined(_WIN32)
#  define TRN46_CALL __stdcall
#  if defined(TRN46CE_BUILDING)
#    define TRN46CE_API
#  else
#    define TRN46CE_API __declspec(dllimport)
#  endif
#else
#  define TRN46_CALL
#  define TRN46CE_API __attribute__((visibility("default")))
#endif

/* The most bytes that any input may hold and any output receives. */
#define QVIKE_MAX_BYTES 8190
/* The longest password QVIKE_Pkcs12 takes. */
#define QVIKE_MAX_PASSWORD 256
/* The longest a call waits for the calls before it, in milliseconds. */
#define QVIKE_LOCK_TIMEOUT_MS 30000

/* No argument error and no failed tool run; see the output length(s). */
#define QVIKE_OK 0
/* A length argument lies outside its range, or a password holds a byte
 * that cannot be passed on (see QVIKE_Pkcs12). */
#define QVIKE_BAD_LENGTH 3
/* A required pointer argument is null. */
#define QVIKE_NULL_ARGUMENT 4
/* The tool run failed: most often the input is not what it should be, or
 * (for a PKCS#12 bundle) the password does not fit; also when the tool could
 * not read or write its files. */
#define QVIKE_TOOL_FAILED 5

/*
 * QVIKE_ResultText(result): a short English text for a result code, for
 * messages and logs ("no error" for QVIKE_OK, which alone does not show that
 * output came back), "unknown result code" for any other value. It is defined
 * here, in the header, and needs nothing from the library. The texts are
 * constant and must not be freed.
 */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#  define TRN46CE_HEADER_FUNCTION static inline
#elif defined(__GNUC__)
#  define TRN46CE_HEADER_FUNCTION static __inline__
#elif defined(_MSC_VER)
#  define TRN46CE_HEADER_FUNCTION static __inline
#else
#  define TRN46CE_HEADER_FUNCTION static
#endif

TRN46CE_HEADER_FUNCTION const char* QVIKE_ResultText(int32_t result)
{
    switch (result) {
    case QVIKE_OK:
        return "no error";
    case QVIKE_BAD_LENGTH:
        return "length out of range or unusable password";
    case QVIKE_NULL_ARGUMENT:
        return "required pointer is null";
    case QVIKE_TOOL_FAILED:
        return "conversion failed: invalid input or wrong password";
    default:
        return "unknown result code";
    }
}

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Converts one DER-encoded X.509 certificate to PEM text.
 *
 *   input         the DER bytes; must not be null.
 *   inputLength   1 to QVIKE_MAX_BYTES, else QVIKE_BAD_LENGTH.
 *   output        receives the PEM text; room for QVIKE_MAX_BYTES bytes.
 *   outputLength  receives the number of bytes placed in output.
 *
 * The length is tested before the pointers, in the order above. On
 * QVIKE_BAD_LENGTH and QVIKE_NULL_ARGUMENT nothing has been touched. Else
 * *outputLength is set to 0 first and stays 0 unless PEM text was produced;
 * QVIKE_TOOL_FAILED most often means the input is no certificate.
 */
TRN46CE_API int32_t TRN46_CALL QVIKE_DerToPem(const unsigned char* input, int32_t inputLength,
                                               unsigned char* output, int32_t* outputLength);

/*
 * Opens a PKCS#12 bundle and returns two PEM texts: its certificates alone,
 * and its certificates together with its private key.
 *
 *   bundle              the PKCS#12 bytes; must not be null.
 *   bundleLength        1 to QVIKE_MAX_BYTES, else QVIKE_BAD_LENGTH.
 *   password            the password as a counted run of bytes (no
 *                       terminator expected); may be null when
 *                       passwordLength is 0.
 *   passwordLength      0 to QVIKE_MAX_PASSWORD, else QVIKE_BAD_LENGTH; 0
 *                       opens the bundle with the empty password.
 *   certificates        receives the certificates as PEM text; room for
 *                       QVIKE_MAX_BYTES bytes.
 *   certificatesLength  receives the number of bytes placed there.
 *   full                receives the certificates and the private key as
 *                       PEM text; room for QVIKE_MAX_BYTES bytes.
 *   fullLength          receives the number of bytes placed there.
 *
 * The arguments are tested in the order above. On QVIKE_BAD_LENGTH and
 * QVIKE_NULL_ARGUMENT nothing has been touched. Else both lengths are set
 * to 0 first, and each stays 0 unless its text was produced.
 *
 * A password that holds a line feed (0x0A), a zero byte or the byte 0x1A
 * returns QVIKE_BAD_LENGTH, with both lengths set to 0 and no file touched:
 * the tool reads its password up to the first line end or zero byte, and
 * under Windows as text, where 0x1A ends it, so such a password would
 * silently become a shorter one. A carriage return is a byte like any other.
 * QVIKE_TOOL_FAILED most often means a wrong password; it also comes back
 * for data that is no PKCS#12 bundle.
 *
 * With a password, the private key in the full text is encrypted under that
 * same password ("ENCRYPTED PRIVATE KEY"); without one, it is written
 * unencrypted ("PRIVATE KEY"). The password is held in two working files
 * for the time of the call.
 */
TRN46CE_API int32_t TRN46_CALL QVIKE_Pkcs12(const unsigned char* bundle, int32_t bundleLength,
                                             const unsigned char* password, int32_t passwordLength,
                                             unsigned char* certificates, int32_t* certificatesLength,
                                             unsigned char* full, int32_t* fullLength);

#ifdef __cplusplus
}
#endif

#endif /* TRN46CE_H */
