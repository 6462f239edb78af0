// TRN46CE for .NET: the two conversions of TRN46CE.dll (natively
// libTRN46CE.so) as safe static methods. Compile this one file into your
// assembly; it needs nothing beyond the base class library.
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
using System.Runtime.InteropServices;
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

    // A call that did not succeed. ResultCode is the library's result code
    // (1 to 9), 0 when it returned no usable text (see the derived
    // exceptions), -1 when the library could not be loaded. Message holds the
    // code's text from the header, QVIKE_ResultText.
    public class Trn46ceException : Exception
    {
        public const int WrongPassword = 1;
        public const int InvalidInput = 2;
        public const int BadLength = 3;
        public const int NullArgument = 4;
        public const int ToolFailed = 5;
        public const int BufferTooSmall = 6;
        public const int RunnerTooOld = 7;
        public const int RunnerMissing = 8;
        public const int OutOfResources = 9;

        public Trn46ceException(int resultCode)
            : this(resultCode, ResultText(resultCode))
        {
        }

        protected Trn46ceException(int resultCode, string message)
            : this(resultCode, message, null)
        {
        }

        protected Trn46ceException(int resultCode, string message, Exception inner)
            : base("TRN46CE result " + resultCode + ": " + message, inner)
        {
            ResultCode = resultCode;
        }

        public int ResultCode { get; private set; }

        // The header's text for a result code: QVIKE_ResultText, word for word.
        public static string ResultText(int resultCode)
        {
            switch (resultCode) {
            case 0:
                return "no error";
            case WrongPassword:
                return "the password does not open the bundle";
            case InvalidInput:
                return "not a certificate or bundle that can be converted";
            case BadLength:
                return "length out of range or unusable password";
            case NullArgument:
                return "required pointer is null";
            case ToolFailed:
                return "conversion failed: invalid input or wrong password";
            case BufferTooSmall:
                return "buffer too small: the lengths tell the sizes needed";
            case RunnerTooOld:
                return "TRN46SL is too old for this function: it has no in-memory entry";
            case RunnerMissing:
                return "TRN46SL is missing: it is not beside the TRN46CE library";
            case OutOfResources:
                return "out of memory or another resource: the call may be tried again";
            default:
                return "unknown result code";
            }
        }

        // The exception for a result code other than 0.
        internal static Trn46ceException For(int resultCode)
        {
            switch (resultCode) {
            case WrongPassword:
                return new WrongPasswordException();
            case InvalidInput:
                return new InvalidInputException();
            case RunnerMissing:
                return new RunnerNotFoundException(RunnerNotFoundException.BesideLoadedLibrary());
            case OutOfResources:
                return new OutOfResourcesException();
            default:
                return new Trn46ceException(resultCode);
            }
        }
    }

    // The password does not open the bundle.
    public sealed class WrongPasswordException : Trn46ceException
    {
        public WrongPasswordException()
            : base(WrongPassword)
        {
        }
    }

    // The input is no certificate or bundle that can be converted.
    public sealed class InvalidInputException : Trn46ceException
    {
        public InvalidInputException()
            : base(InvalidInput)
        {
        }
    }

    // Memory or another resource ran out during the call: nothing is said
    // about the input, and the same call may be made again later.
    public sealed class OutOfResourcesException : Trn46ceException
    {
        public OutOfResourcesException()
            : base(OutOfResources)
        {
        }
    }

    // Result 0 with no output from the original exports, which is no
    // conversion: they work through files in the current folder and give
    // nothing back when that folder does not qualify for them (another
    // account may remove or rename files in it, or its volume keeps no
    // access rights: "Working files" in docs/working-files.md), when a working name is
    // taken by something the call cannot remove, when the call did not get
    // the folder's lock within Converter.LockTimeoutMs, or when the tool produced
    // nothing; also a bundle that gave no full text at all.
    public sealed class NoOutputException : Trn46ceException
    {
        public NoOutputException()
            : base(0, "no output came back (result 0 with no text), so nothing was converted: the "
                      + "current folder may not qualify for the working files (another account may "
                      + "remove or rename files in it, or its volume keeps no access rights; see "
                      + "\"Working files\" in docs/working-files.md), a working name (TRN46CE0.tmp and the "
                      + "others) may be taken by something the call cannot remove, or the call did "
                      + "not get the folder's lock within " + Converter.LockTimeoutMs / 1000 + " seconds")
        {
        }
    }

    // An output of the original exports reached their limit of MaxBytes and
    // may have been cut short. Name says which text: "PEM", "Certificates" or
    // "Full".
    public sealed class TextMayBeCutException : Trn46ceException
    {
        public TextMayBeCutException(string name)
            : base(0, "the " + name + " text is " + Converter.MaxBytes
                      + " bytes, the library's limit, and may have been cut short")
        {
            Name = name;
        }

        public string Name { get; private set; }
    }

    // The library could not be loaded: the message says where it was looked
    // for and how to put it there; InnerException is the loader's own.
    public sealed class LibraryNotFoundException : Trn46ceException
    {
        public LibraryNotFoundException(DllNotFoundException inner)
            : base(-1, Hint(inner), inner)
        {
        }

        static string Hint(DllNotFoundException inner)
        {
            return "the TRN46CE library was not found (" + inner.Message + "). "
                   + (Environment.OSVersion.Platform == PlatformID.Win32NT
                          ? "TRN46CE.dll is looked for beside the program (" + AppDomain.CurrentDomain.BaseDirectory
                                + ") and in System32: put it there with TRN46SL.dll beside it, and build the "
                                + "program for x86"
                          : "libTRN46CE.so is looked for through LD_LIBRARY_PATH and the system's folders: "
                                + "set LD_LIBRARY_PATH to its folder, or point a dllmap in the program's "
                                + ".exe.config at it (see Trn46ce.cs)");
        }
    }

    // The library was found, but not its tool runner beside it (result 8):
    // the message names the runner's file and where it was looked for.
    public sealed class RunnerNotFoundException : Trn46ceException
    {
        public RunnerNotFoundException(string runnerPath)
            : base(RunnerMissing, "the tool runner TRN46SL is missing: it was looked for at " + runnerPath
                                      + ", beside the TRN46CE library; install both libraries of one package "
                                      + "side by side")
        {
            RunnerPath = runnerPath;
        }

        public string RunnerPath { get; private set; }

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode)]
        static extern IntPtr GetModuleHandleW(string name);

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode)]
        static extern int GetModuleFileNameW(IntPtr module, StringBuilder path, int size);

        // TRN46SL.dll in the folder of the TRN46CE.dll that is loaded, where
        // TRN46CE.dll looks for it.
        internal static string BesideLoadedLibrary()
        {
            var path = new StringBuilder(32768);
            int length = GetModuleFileNameW(GetModuleHandleW("TRN46CE.dll"), path, path.Capacity);
            string library = length > 0 ? path.ToString(0, length) : "TRN46CE.dll";
            return System.IO.Path.Combine(System.IO.Path.GetDirectoryName(library) ?? "", "TRN46SL.dll");
        }

        // Natively the library is linked against its runner, and the loader
        // refuses it when the runner is not beside it: the runner's path
        // where a libTRN46CE.so stands without it along LD_LIBRARY_PATH, else
        // null.
        internal static string MissingBesideLibraryOnLinux()
        {
            if (Environment.OSVersion.Platform == PlatformID.Win32NT) {
                return null;
            }
            string folders = Environment.GetEnvironmentVariable("LD_LIBRARY_PATH") ?? "";
            foreach (string folder in folders.Split(':')) {
                if (folder.Length == 0 || !System.IO.File.Exists(System.IO.Path.Combine(folder, "libTRN46CE.so"))) {
                    continue;
                }
                string runner = System.IO.Path.Combine(folder, "libTRN46SL.so.1");
                return System.IO.File.Exists(runner) ? null : runner;
            }
            return null;
        }
    }

    public static class Converter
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

        // The exports of the platform's library.
        static class Exports
        {
            static readonly bool Windows = Environment.OSVersion.Platform == PlatformID.Win32NT;

            public static int DerToPem(byte[] input, byte[] output, ref int outputLength)
            {
                return Windows ? WindowsExports.QVIKE_DerToPem(input, input.Length, output, ref outputLength)
                               : NativeExports.QVIKE_DerToPem(input, input.Length, output, ref outputLength);
            }

            public static int Pkcs12(byte[] bundle, byte[] password, byte[] certificates, ref int certificatesLength,
                                     byte[] full, ref int fullLength)
            {
                return Windows
                    ? WindowsExports.QVIKE_Pkcs12(bundle, bundle.Length, password, password.Length, certificates,
                                                  ref certificatesLength, full, ref fullLength)
                    : NativeExports.QVIKE_Pkcs12(bundle, bundle.Length, password, password.Length, certificates,
                                                 ref certificatesLength, full, ref fullLength);
            }

            // An older library without the export answers as an older runner does.
            public static int DerToPemEx(byte[] input, byte[] output, ref int outputLength)
            {
                try {
                    return Windows
                        ? WindowsExports.QVIKE_DerToPemEx(input, input.Length, output, output.Length, out outputLength)
                        : NativeExports.QVIKE_DerToPemEx(input, input.Length, output, output.Length, out outputLength);
                } catch (EntryPointNotFoundException) {
                    hasEx = false;
                    return Trn46ceException.RunnerTooOld;
                }
            }

            public static int Pkcs12Ex(byte[] bundle, byte[] password, byte[] certificates,
                                       ref int certificatesLength, byte[] full, ref int fullLength)
            {
                try {
                    return Windows
                        ? WindowsExports.QVIKE_Pkcs12Ex(bundle, bundle.Length, password, password.Length, certificates,
                                                        certificates.Length, out certificatesLength, full, full.Length,
                                                        out fullLength)
                        : NativeExports.QVIKE_Pkcs12Ex(bundle, bundle.Length, password, password.Length, certificates,
                                                       certificates.Length, out certificatesLength, full, full.Length,
                                                       out fullLength);
                } catch (EntryPointNotFoundException) {
                    hasEx = false;
                    return Trn46ceException.RunnerTooOld;
                }
            }
        }

        // TRN46CE.dll: 32-bit, stdcall, exported under the plain names; loaded
        // from the program's folder or System32 only.
        static class WindowsExports
        {
            const DllImportSearchPath Beside = DllImportSearchPath.AssemblyDirectory | DllImportSearchPath.System32;

            [DefaultDllImportSearchPaths(Beside)]
            [DllImport("TRN46CE", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
            public static extern int QVIKE_DerToPem(byte[] input, int inputLength,
                                                    [Out] byte[] output, ref int outputLength);

            [DefaultDllImportSearchPaths(Beside)]
            [DllImport("TRN46CE", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
            public static extern int QVIKE_Pkcs12(byte[] bundle, int bundleLength, byte[] password, int passwordLength,
                                                  [Out] byte[] certificates, ref int certificatesLength,
                                                  [Out] byte[] full, ref int fullLength);

            [DefaultDllImportSearchPaths(Beside)]
            [DllImport("TRN46CE", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
            public static extern int QVIKE_DerToPemEx(byte[] input, int inputLength, [Out] byte[] output,
                                                      int outputCapacity, out int outputLength);

            [DefaultDllImportSearchPaths(Beside)]
            [DllImport("TRN46CE", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
            public static extern int QVIKE_Pkcs12Ex(byte[] bundle, int bundleLength, byte[] password, int passwordLength,
                                                    [Out] byte[] certificates, int certificatesCapacity,
                                                    out int certificatesLength, [Out] byte[] full, int fullCapacity,
                                                    out int fullLength);
        }

        // libTRN46CE.so: the platform's C calling convention.
        static class NativeExports
        {
            [DllImport("TRN46CE", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
            public static extern int QVIKE_DerToPem(byte[] input, int inputLength,
                                                    [Out] byte[] output, ref int outputLength);

            [DllImport("TRN46CE", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
            public static extern int QVIKE_Pkcs12(byte[] bundle, int bundleLength, byte[] password, int passwordLength,
                                                  [Out] byte[] certificates, ref int certificatesLength,
                                                  [Out] byte[] full, ref int fullLength);

            [DllImport("TRN46CE", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
            public static extern int QVIKE_DerToPemEx(byte[] input, int inputLength, [Out] byte[] output,
                                                      int outputCapacity, out int outputLength);

            [DllImport("TRN46CE", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
            public static extern int QVIKE_Pkcs12Ex(byte[] bundle, int bundleLength, byte[] password, int passwordLength,
                                                    [Out] byte[] certificates, int certificatesCapacity,
                                                    out int certificatesLength, [Out] byte[] full, int fullCapacity,
                                                    out int fullLength);
        }
    }
}
