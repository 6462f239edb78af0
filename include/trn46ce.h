/*
 * TRN46CE: certificate conversions for the host software of a card printer.
 *
 * Two exported functions turn certificate material that the host holds in
 * memory into PEM text in buffers that the host owns:
 *
 *   QVIKE_DerToPem  one X.509 certificate in DER encoding to PEM text.
 *   QVIKE_Pkcs12    a PKCS#12 bundle to two PEM texts: its certificates, and
 *                   its certificates together with the private key.
 *
 * How a call works. The library writes its input to working files with fixed
 * names in the current directory, has the tool runner of "TRN46SL.dll" carry
 * out an OpenSSL command line on them, reads the output back into the host's
 * buffer, and removes every working file before it returns. It keeps no
 * state between calls.
 *
 * Because the file names are fixed, calls must not overlap: not from two
 * threads, and not from two processes that share a current directory. The
 * current directory must be writable.
 *
 * Buffers. Every output buffer must have room for QVIKE_MAX_BYTES (8190)
 * bytes; no size is passed. A call stores at most that many bytes, appends no
 * terminator, and stores the byte count in the output length beside it. An
 * output longer than the limit comes back cut to its first 8190 bytes. The
 * same bound limits every input. The library keeps no pointer after a call.
 *
 * Result codes. A result of QVIKE_OK alone does not show that output was
 * produced: only an output length above 0 does.
 */
#ifndef TRN46CE_H
#define TRN46CE_H

#include <stdint.h>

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

/* No argument error and no failed tool run; see the output length(s). */
#define QVIKE_OK 0
/* A length argument lies outside its range. */
#define QVIKE_BAD_LENGTH 3
/* A required pointer argument is null. */
#define QVIKE_NULL_ARGUMENT 4
/* The tool run failed: the input is not what it should be, or (for a
 * PKCS#12 bundle) the password does not fit. */
#define QVIKE_TOOL_FAILED 5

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
 * QVIKE_TOOL_FAILED means the input is no certificate.
 */
TRN46CE_API int32_t TRN46_CALL QVIKE_DerToPem(const unsigned char* input, int32_t inputLength,
                                               unsigned char* output, int32_t* outputLength);

#ifdef __cplusplus
}
#endif

#endif /* TRN46CE_H */
