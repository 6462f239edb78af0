/*
 * TRN46CE: certificate conversions for the host software of a card printer.
 *
 * The library turns certificate material that the host holds in memory into
 * PEM text in buffers that the host owns. Each conversion comes in two forms:
 *
 *   QVIKE_DerToPemEx / QVIKE_DerToPem  one X.509 certificate in DER encoding
 *                                      to PEM text.
 *   QVIKE_Pkcs12Ex / QVIKE_Pkcs12      a PKCS#12 bundle, with or without a
 *                                      password, to two PEM texts: its
 *                                      certificates, and its certificates
 *                                      together with the private key.
 *
 * Which to use. New hosts use the Ex functions: they use no file and no
 * folder, take no lock (any number of threads may call them at once, from
 * any current directory, a read-only or removed one too), take the size of
 * every buffer and never cut a text, accept inputs up to QVIKE_MAX_INPUT_EX
 * bytes, and tell a wrong password (QVIKE_WRONG_PASSWORD) from an input that
 * cannot be converted (QVIKE_INVALID_INPUT). Their texts are byte for byte
 * those of the original functions, only never cut. The original functions
 * QVIKE_DerToPem and QVIKE_Pkcs12 stay as they are, for the hosts built
 * against them.
 *
 * Whether the Ex functions are there: at compile time TRN46CE_HAS_EX_EXPORTS
 * is defined (to 1) by this header; at run time a host that loads the
 * library itself finds them by name or by ordinal (3 and 4) with
 * GetProcAddress or dlsym. Beside an older TRN46SL.dll, which has no
 * in-memory entry, they return QVIKE_RUNNER_TOO_OLD, and the original
 * functions still work. With no TRN46SL.dll beside it they return
 * QVIKE_RUNNER_MISSING, and the original functions QVIKE_TOOL_FAILED.
 * No failure to load TRN46SL or to set up a call is kept: the next call
 * tries again, so a call that failed for want of memory does not make the
 * later ones fail once memory is back.
 *
 * How a call of the original functions works. The library writes its input
 * to working files with fixed names in the current directory, has the tool
 * runner of "TRN46SL.dll" carry out an OpenSSL command line on them, reads
 * the output back into the host's buffer, and removes every working file
 * before it returns. It keeps no state between calls. The current directory
 * must be writable, and it must be able to keep the call's files to the
 * caller (the folder rule): no account but the caller's and the system's
 * administrators may remove or rename files in it, and its volume keeps
 * access rights. Natively the folder is the caller's or root's and writable
 * by no one else, or sticky (as /tmp is), and it lies on a file system
 * whose owners and modes the kernel itself keeps (ext2/3/4, XFS, Btrfs,
 * tmpfs and the other local ones that docs/working-files.md lists): FUSE,
 * SMB/CIFS, NFS, 9p, a virtual machine's shared folder, FAT, exFAT and NTFS
 * do not qualify, whatever owner and mode they show. On Windows the
 * folder's owner and every entry of its access list that gives
 * delete-child, write-DAC, write-owner or full control are the caller,
 * SYSTEM or Administrators, and the volume keeps access lists (NTFS, not FAT
 * or exFAT). A call in a folder that does not qualify returns QVIKE_OK with
 * its output lengths at 0 at once, and writes nothing there. The Ex
 * functions need no folder at all.
 *
 * Overlapping calls of the original functions. Calls may come from several
 * threads at once, and from several processes that share a current
 * directory: they are serialised, and take their turns in the order in which
 * they came (between machines that share a folder, the freed turn goes to
 * whichever asks first). The lock is a file of the caller's own account in the current
 * directory, "TRN46CE.lck", that only this account may open; it stands there
 * while calls are made in the folder, and the last call out removes it.
 * Natively each call appends one byte to it and locks that byte (an open
 * file description lock): its turn comes when no byte before its own is
 * locked. On Windows the file holds 16 random bytes, and the calls of one
 * machine wait for a mutex named "Global\TRN46CE-" followed by those bytes
 * in 32 lower-case hexadecimal digits, made with an access list for the
 * account alone: an account that cannot open the file cannot find the
 * mutex. The mutex exists per machine; the turn itself is an exclusive lock
 * on one byte of the lock file, which a file server enforces for all its
 * clients, so calls of two machines that share a network folder take turns
 * too. Natively no folder that machines share (NFS, SMB) qualifies, so
 * the turns are those of one machine (docs/working-files.md tells why).
 * A call waits at most QVIKE_LOCK_TIMEOUT_MS in all. A call that does not
 * get its turn in that time returns QVIKE_OK with its output lengths at 0
 * and touches no working file; so does, at once, a call that finds at the lock file's name
 * anything but a plain file of its own account that nobody else may open (a
 * folder, a link, another account's file), or at the mutex's name anything
 * but a mutex it may use: it never goes ahead on another lock. Calls of two
 * accounts in one folder therefore do not wait for each other: the one that
 * finds the other's lock file returns at once. The turn of a process that
 * died passes on at once; a killed call leaves the lock file, which the next
 * call takes over, and every call first removes whatever a killed call left
 * at any working name.
 *
 * Working files. They are created readable by their owner only: natively
 * mode 0600, on Windows an access list for the caller's account alone, and
 * the rights are read back from each file (a volume that does not keep them
 * gets no file). The files that carry a secret (the password, twice, and the
 * text with the private key) are created new by the call, so that no other
 * process can hold them open. On Windows the password files are held by
 * the call until the tool's last run has read them, so that only a process
 * that lets them be written and removed can open them. The password files
 * are removed (wiped first on Windows) as soon as that run has ended, before
 * the outputs are read back. On Windows the input and the diagnostics file
 * are held likewise until the call ends (a program that writes the
 * diagnostics file must share its removal), and removed through that hold,
 * which needs no memory when memory has run out. A working file that
 * cannot be removed is overwritten with zeros and emptied. When something
 * that cannot be removed stands at any working name (another account's
 * file, a folder),
 * the call returns QVIKE_OK with its output lengths at 0 and writes nothing:
 * a file at a name is never written into or read from unless it is the
 * caller's own, open to nobody else. A link at a working name is never
 * followed: not to write, read, empty or remove (under Wine, which opens
 * what a Unix link points to, the open file's path shows it, and the call
 * returns QVIKE_OK with its output lengths at 0).
 *
 * A host killed in mid-call. What a call of the original functions had
 * written stays in the folder, owner-only, until the next call there
 * removes it first: the lock file, the input (TRN46CE0.tmp: the bundle with
 * its encrypted key, or the certificate), "TRN46SL.err", the outputs
 * (TRN46CE1.tmp, TRN46CE2.tmp: the full text, with the key under the
 * bundle's password, or unencrypted for a bundle without one), and, killed
 * before the tool's second run ended, the password files TRN46CEP.tmp and
 * TRN46CEQ.tmp, in clear. The Ex functions write no file and leave
 * nothing.
 *
 * Resources. No function lets an exception or a crash out when memory or
 * another resource runs out: every failure is a result, and a text is whole
 * or not given (every length 0). The Ex functions return
 * QVIKE_OUT_OF_RESOURCES. In the original functions a failed allocation of
 * the tool run gives QVIKE_TOOL_FAILED; one of the call's own (a working
 * file that cannot be opened, written or read back, the lock) QVIKE_OK with
 * every length 0. On Windows the C runtime makes each thread's own data on
 * the thread's first use of it and ends the process where it finds no
 * memory then; the libraries have it made for each thread that starts
 * while they are loaded, so a host that loads TRN46CE.dll before it starts
 * its calling threads is safe from that too.
 *
 * Buffers of the original functions. Every output buffer must have room for
 * QVIKE_MAX_BYTES (8190) bytes; no size is passed. A call stores at most that
 * many bytes, appends no terminator, and stores the byte count in the output
 * length beside it. An output longer than the limit comes back cut to its
 * first 8190 bytes, with no other sign: an output length of exactly
 * QVIKE_MAX_BYTES means that the text may have been cut, and a cut full text
 * of a bundle may hold no private key at all. The same bound limits every
 * input. The library keeps no pointer after a call.
 *
 * Result codes. A result of QVIKE_OK from an original function alone does
 * not show that output was produced: only an output length above 0 does.
 * From an Ex function QVIKE_OK means done, with every length set.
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
/* The most bytes that an input of the Ex functions may hold. */
#define QVIKE_MAX_INPUT_EX 1048576
/* The longest a call of the original functions waits for the calls before
 * it, in milliseconds: 30 s in every library that ships. */
#define QVIKE_LOCK_TIMEOUT_MS 30000

/* Defined: this header declares QVIKE_DerToPemEx and QVIKE_Pkcs12Ex. */
#define TRN46CE_HAS_EX_EXPORTS 1

/* Original functions: no argument error and no failed tool run; see the
 * output length(s). Ex functions: done, every length set. */
#define QVIKE_OK 0
/* Ex functions only: the password does not open the bundle (its MAC does
 * not verify with it, or, in a bundle without a MAC, a part does not
 * decrypt with it). */
#define QVIKE_WRONG_PASSWORD 1
/* Ex functions only: the input is no certificate or bundle that can be
 * converted (damaged, of another kind, or of an algorithm that is not
 * supported). */
#define QVIKE_INVALID_INPUT 2
/* A length argument lies outside its range, or a password holds a byte
 * that cannot be passed on (see QVIKE_Pkcs12). */
#define QVIKE_BAD_LENGTH 3
/* A required pointer argument is null. */
#define QVIKE_NULL_ARGUMENT 4
/* The tool run failed: most often the input is not what it should be, or
 * (for a PKCS#12 bundle) the password does not fit; also when the tool could
 * not read or write its files. */
#define QVIKE_TOOL_FAILED 5
/* Ex functions only: a buffer is too small for its text. Nothing has been
 * written into any buffer; each length holds the bytes its text needs, so
 * the call can be made again with buffers that large. */
#define QVIKE_BUFFER_TOO_SMALL 6
/* Ex functions only: the TRN46SL library beside this one is an older one,
 * without the in-memory entry that these functions need. The original
 * functions still work. */
#define QVIKE_RUNNER_TOO_OLD 7
/* Ex functions only: there is no TRN46SL library beside this one (on
 * Windows, TRN46SL.dll in the folder of TRN46CE.dll, or one that cannot be
 * loaded from there: not found, not a DLL of this kind, an import missing,
 * no access). The original functions then return QVIKE_TOOL_FAILED.
 * Install TRN46SL.dll of the same package beside TRN46CE.dll. A load that
 * fails for want of memory, address space, quota or a DLL's own set-up is
 * QVIKE_OUT_OF_RESOURCES instead. */
#define QVIKE_RUNNER_MISSING 8
/* Ex functions only: the call ran out of memory or of another resource of
 * the process (a library could not be loaded, a context not be made).
 * Nothing is said about the input; every length is 0, and the same call
 * may be made again later: a set-up that failed so is not kept, the next
 * call tries it again. Only a failure within libcrypto's own first start in
 * the process (its first locks, its default context, its error queues, its
 * tables of algorithm names) stays for the life of the process, as
 * libcrypto keeps it; calls may then keep failing. The original functions keep their results: such a failure
 * gives QVIKE_TOOL_FAILED, or QVIKE_OK with every length 0. */
#define QVIKE_OUT_OF_RESOURCES 9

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
    case QVIKE_WRONG_PASSWORD:
        return "the password does not open the bundle";
    case QVIKE_INVALID_INPUT:
        return "not a certificate or bundle that can be converted";
    case QVIKE_BAD_LENGTH:
        return "length out of range or unusable password";
    case QVIKE_NULL_ARGUMENT:
        return "required pointer is null";
    case QVIKE_TOOL_FAILED:
        return "conversion failed: invalid input or wrong password";
    case QVIKE_BUFFER_TOO_SMALL:
        return "buffer too small: the lengths tell the sizes needed";
    case QVIKE_RUNNER_TOO_OLD:
        return "TRN46SL is too old for this function: it has no in-memory entry";
    case QVIKE_RUNNER_MISSING:
        return "TRN46SL is missing: it is not beside the TRN46CE library";
    case QVIKE_OUT_OF_RESOURCES:
        return "out of memory or another resource: the call may be tried again";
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
 * The arguments are tested in this order, each length before its pointer:
 * bundleLength, bundle, passwordLength, password (only when passwordLength
 * is above 0), then the four output pointers. So a null bundle with
 * bundleLength 0 returns QVIKE_BAD_LENGTH, not QVIKE_NULL_ARGUMENT. On
 * QVIKE_BAD_LENGTH and QVIKE_NULL_ARGUMENT nothing has been touched. Else
 * both lengths are set to 0 first, and each stays 0 unless its text was
 * produced.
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

/*
 * Converts one DER-encoded X.509 certificate to PEM text, in memory: no
 * file, no folder, no lock. The text is byte for byte what QVIKE_DerToPem
 * returns for the same input, only never cut.
 *
 *   input           the DER bytes; must not be null.
 *   inputLength     1 to QVIKE_MAX_INPUT_EX, else QVIKE_BAD_LENGTH.
 *   output          receives the PEM text (no terminator); may be null when
 *                   outputCapacity is 0.
 *   outputCapacity  the bytes output has room for, 0 or more, else
 *                   QVIKE_BAD_LENGTH.
 *   outputLength    receives the number of bytes the text takes; must not
 *                   be null.
 *
 * The arguments are tested in the order above, each length before its
 * pointer; on QVIKE_BAD_LENGTH and QVIKE_NULL_ARGUMENT nothing has been
 * touched. Returns QVIKE_OK with *outputLength set; QVIKE_INVALID_INPUT
 * (length 0) for what is no certificate; QVIKE_BUFFER_TOO_SMALL, with
 * nothing written and *outputLength the size needed; QVIKE_RUNNER_TOO_OLD;
 * QVIKE_RUNNER_MISSING; QVIKE_OUT_OF_RESOURCES (length 0).
 */
TRN46CE_API int32_t TRN46_CALL QVIKE_DerToPemEx(const uint8_t* input, int32_t inputLength, char* output,
                                                 int32_t outputCapacity, int32_t* outputLength);

/*
 * Opens a PKCS#12 bundle and returns its certificates, and its certificates
 * with the private key, as PEM text, in memory: no file, no folder, no lock.
 * The bundle's MAC is verified once and each of its parts decrypted once.
 * The texts are byte for byte what QVIKE_Pkcs12 returns for the same input,
 * only never cut (a written key differs by its random salt and IV).
 *
 *   bundle                the PKCS#12 bytes; must not be null.
 *   bundleLength          1 to QVIKE_MAX_INPUT_EX, else QVIKE_BAD_LENGTH.
 *   password              the password, all passwordLength bytes of it (no
 *                         terminator expected; a line feed, a carriage
 *                         return or the byte 0x1A are bytes like any other);
 *                         may be null when passwordLength is 0.
 *   passwordLength        0 to QVIKE_MAX_PASSWORD, else QVIKE_BAD_LENGTH; 0
 *                         opens the bundle with the empty password, and a
 *                         bundle without a MAC also under the absent one
 *                         (no password bytes at all, as .NET writes a
 *                         bundle exported without a password): the first
 *                         encrypted part chooses which, and every other
 *                         part must open under that same one.
 *   certificates          receives the certificates; may be null when
 *                         certificatesCapacity is 0.
 *   certificatesCapacity  the bytes certificates has room for, 0 or more.
 *   certificatesLength    receives the bytes that text takes; not null.
 *   full                  receives the certificates and the private key;
 *                         may be null when fullCapacity is 0.
 *   fullCapacity          the bytes full has room for, 0 or more.
 *   fullLength            receives the bytes that text takes. Null, with
 *                         full null and fullCapacity 0: only the
 *                         certificates are wanted, and the key is neither
 *                         decrypted nor written.
 *
 * The arguments are tested in the order above, each length before its
 * pointer; on QVIKE_BAD_LENGTH and QVIKE_NULL_ARGUMENT nothing has been
 * touched. Then the lengths are set to 0, and a password with a zero byte
 * (which a bundle's password cannot hold) returns QVIKE_BAD_LENGTH.
 * Returns QVIKE_OK with every length set; QVIKE_WRONG_PASSWORD, also for
 * a bundle whose parts answer to different passwords (which no exporter
 * writes, and PKCS12_parse refuses too);
 * QVIKE_INVALID_INPUT for what is no bundle that can be opened;
 * QVIKE_BUFFER_TOO_SMALL, with nothing written and each length the size its
 * text needs; QVIKE_RUNNER_TOO_OLD; QVIKE_RUNNER_MISSING;
 * QVIKE_OUT_OF_RESOURCES. Lengths are 0 on every failure but
 * QVIKE_BUFFER_TOO_SMALL.
 *
 * With a password, the private key in the full text is encrypted under that
 * same password ("ENCRYPTED PRIVATE KEY"); without one, it is written
 * unencrypted ("PRIVATE KEY").
 */
TRN46CE_API int32_t TRN46_CALL QVIKE_Pkcs12Ex(const uint8_t* bundle, int32_t bundleLength, const char* password,
                                               int32_t passwordLength, char* certificates,
                                               int32_t certificatesCapacity, int32_t* certificatesLength, char* full,
                                               int32_t fullCapacity, int32_t* fullLength);

#ifdef __cplusplus
}
#endif

#endif /* TRN46CE_H */
