// TRN46CE for .NET: the two conversions of TRN46CE.dll (natively
// libTRN46CE.so) as safe static methods. Compile the wrapper's three files,
// Trn46ce*.cs, into your assembly; they need nothing beyond the base class
// library. This one holds the calls; Trn46ceExceptions.cs the exceptions
// for the result codes; Trn46ceExports.cs the declarations of the exports.
//
//   string pem = Trn46ce.Converter.DerToPem(File.ReadAllBytes("cert.der"));
//   Trn46ce.Pkcs12Texts texts = Trn46ce.Converter.Pkcs12(File.ReadAllBytes("bundle.p12"), "password");
//   // texts.Certificates, texts.Full; texts.CertificatesBytes, texts.FullBytes
//
// Finding the library. Every declaration names "TRN46CE". On Windows that is
// TRN46CE.dll, looked for beside the program and in System32 only, never in
// the current directory or along PATH; TRN46SL.dll must stand beside it. The
// DLL is 32-bit: build your program for x86. On Linux, mono tries
// libTRN46CE.so for the same name, through the dynamic linker's search
// (LD_LIBRARY_PATH, then the system's folders), so no configuration file is
// needed; to load it from elsewhere, put a YourProgram.exe.config beside
// your program:
//
//   <configuration>
//     <dllmap dll="TRN46CE" target="/full/path/to/libTRN46CE.so"/>
//   </configuration>
//
// A library that cannot be loaded raises LibraryNotFoundException, which
// says where it was looked for; a library found without its runner beside
// it raises RunnerNotFoundException, which names the runner's file and
// where it was looked for.
//
// What a call does. Calls go to the file-free exports QVIKE_DerToPemEx and
// QVIKE_Pkcs12Ex: no working file, no lock, any current directory, inputs up
// to MaxInput bytes, texts never cut, and a wrong password
// (WrongPasswordException) told apart from what is no certificate or bundle
// (InvalidInputException). With an older library that lacks them, or beside
// an older TRN46SL (result 7), the wrapper falls back to the original
// exports: they write working files in the current directory, which must
// then be writable, take inputs up to MaxBytes bytes, report both failures
// as result 5, and a text of exactly MaxBytes bytes, which they may have
// cut, raises TextMayBeCutException instead of coming back.
//
// Texts. Every text comes back as the library's bytes (CertificatesBytes,
// FullBytes, DerToPemBytes) and decoded as UTF-8 (Certificates, Full,
// DerToPem); attribute values that are no UTF-8 survive only in the bytes.
using System;
using System.Text;

namespace Trn46ce
{
    // The certificates of a bundle alone, and with its private key. With a
    // password, the key in Full is encrypted under that same password
    // ("ENCRYPTED PRIVATE KEY"); without one, it is not ("PRIVATE KEY").
    public sealed class Pkcs12Texts
    {
        public Pkcs12Texts(byte[] certificates, byte[] full)
        {
            CertificatesBytes = certificates;
            FullBytes = full;
        }

        // The texts as the library wrote them.
        public byte[] CertificatesBytes { get; private set; }
        public byte[] FullBytes { get; private set; }

        // The same decoded as UTF-8.
        public string Certificates { get { return Encoding.UTF8.GetString(CertificatesBytes); } }
        public string Full { get { return Encoding.UTF8.GetString(FullBytes); } }
    }

    public static partial class Converter
    {
        // The most bytes that an input of the original exports may hold, and
        // the most bytes of a text they return.
        public const int MaxBytes = 8190;
        // The most bytes that an input of the file-free exports may hold.
        public const int MaxInput = 1048576;
        // The longest password, in bytes.
        public const int MaxPassword = 256;
        // The longest a call of the original exports waits for the calls
        // before it, in milliseconds.
        public const int LockTimeoutMs = 30000;

        // One DER X.509 certificate to PEM text.
        public static string DerToPem(byte[] certificate)
        {
            return Encoding.UTF8.GetString(DerToPemBytes(certificate));
        }

        // The same, as the library's bytes.
        public static byte[] DerToPemBytes(byte[] certificate)
        {
            if (certificate == null) {
                throw new ArgumentNullException("certificate");
            }
            try {
                byte[] pem = new byte[FirstCapacity];
                int length = 0;
                int result = Trn46ceException.RunnerTooOld;
                for (int attempt = 0; attempt < 4 && hasEx; ++attempt) {
                    result = Exports.DerToPemEx(certificate, pem, ref length);
                    if (result != Trn46ceException.BufferTooSmall) {
                        break;
                    }
                    pem = new byte[Math.Max(length, pem.Length)];
                }
                if (result == 0) {
                    return Cut(pem, length);
                }
                if (result != Trn46ceException.RunnerTooOld) {
                    throw Trn46ceException.For(result);
                }
                pem = new byte[MaxBytes];
                result = Exports.DerToPem(certificate, pem, ref length);
                CheckOriginal(result, length);
                CheckNotCut(length, "PEM");
                return Cut(pem, length);
            } catch (DllNotFoundException e) {
                throw LoadFailure(e);
            }
        }

        // A PKCS#12 bundle to its two texts; the password as UTF-8. A null or
        // empty password opens the bundle with the empty one.
        public static Pkcs12Texts Pkcs12(byte[] bundle, string password)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(password ?? "");
            try {
                return Pkcs12(bundle, bytes);
            } finally {
                Array.Clear(bytes, 0, bytes.Length);
            }
        }

        // The same with the password as bytes, passed on as they are, all of
        // them (the file-free export takes a line feed or 0x1A too).
        public static Pkcs12Texts Pkcs12(byte[] bundle, byte[] password)
        {
            if (bundle == null) {
                throw new ArgumentNullException("bundle");
            }
            if (password == null) {
                password = new byte[0];
            }
            byte[] certificates = new byte[FirstCapacity];
            byte[] full = new byte[FirstCapacity];
            try {
                int certificatesLength = 0;
                int fullLength = 0;
                int result = Trn46ceException.RunnerTooOld;
                for (int attempt = 0; attempt < 4 && hasEx; ++attempt) {
                    result = Exports.Pkcs12Ex(bundle, password, certificates, ref certificatesLength, full,
                                              ref fullLength);
                    if (result != Trn46ceException.BufferTooSmall) {
                        break;
                    }
                    certificates = new byte[Math.Max(certificatesLength, certificates.Length)];
                    Array.Clear(full, 0, full.Length);
                    full = new byte[Math.Max(fullLength, full.Length)];
                }
                if (result == Trn46ceException.RunnerTooOld) {
                    certificates = new byte[MaxBytes];
                    Array.Clear(full, 0, full.Length);
                    full = new byte[MaxBytes];
                    result = Exports.Pkcs12(bundle, password, certificates, ref certificatesLength, full,
                                            ref fullLength);
                    CheckOriginal(result, fullLength);
                    CheckNotCut(certificatesLength, "Certificates");
                    CheckNotCut(fullLength, "Full");
                } else if (result != 0) {
                    throw Trn46ceException.For(result);
                }
                // A bundle without certificates gives an empty certificates
                // text; a full text always holds something.
                if (fullLength == 0) {
                    throw new NoOutputException();
                }
                return new Pkcs12Texts(Cut(certificates, certificatesLength), Cut(full, fullLength));
            } catch (DllNotFoundException e) {
                throw LoadFailure(e);
            } finally {
                Array.Clear(full, 0, full.Length);
            }
        }

        // What a library that could not be loaded is reported as.
        static Trn46ceException LoadFailure(DllNotFoundException e)
        {
            string runner = RunnerNotFoundException.MissingBesideLibraryOnLinux();
            return runner != null ? new RunnerNotFoundException(runner) : (Trn46ceException)new LibraryNotFoundException(e);
        }

        // Room for most texts at once; the library says what a longer one needs.
        const int FirstCapacity = 16384;

        // Whether the library has the file-free exports; false once a call
        // finds an older one without them.
        static bool hasEx = true;

        static void CheckOriginal(int result, int producedLength)
        {
            if (result != 0) {
                throw new Trn46ceException(result);
            }
            if (producedLength == 0) {
                throw new NoOutputException();
            }
        }

        static void CheckNotCut(int length, string name)
        {
            if (length >= MaxBytes) {
                throw new TextMayBeCutException(name);
            }
        }

        static byte[] Cut(byte[] buffer, int length)
        {
            byte[] text = new byte[length];
            Array.Copy(buffer, text, length);
            return text;
        }
    }
}
