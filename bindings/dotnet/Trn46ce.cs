// TRN46CE for .NET: the two conversions of TRN46CE.dll (natively
// libTRN46CE.so) as safe static methods. Compile this one file into your
// assembly; it needs nothing beyond the base class library.
//
//   string pem = Trn46ce.Converter.DerToPem(File.ReadAllBytes("cert.der"));
//   Trn46ce.Pkcs12Texts texts = Trn46ce.Converter.Pkcs12(File.ReadAllBytes("bundle.p12"), "password");
//   // texts.Certificates, texts.Full
//
// Finding the library. Every declaration names "TRN46CE". On Windows that is
// TRN46CE.dll, found the usual way (beside the program first); TRN46SL.dll
// must stand beside it. The DLL is 32-bit: build your program for x86. On
// Linux, mono tries libTRN46CE.so for the same name, through the dynamic
// linker's search (LD_LIBRARY_PATH, then the system's folders), so no
// configuration file is needed; to load it from elsewhere, put a
// YourProgram.exe.config beside your program:
//
//   <configuration>
//     <dllmap dll="TRN46CE" target="/full/path/to/libTRN46CE.so"/>
//   </configuration>
//
// What a call does. The library writes its working files in the current
// directory, which must be writable, and removes them before it returns.
// Calls from several threads or processes are serialised by the library; a
// call that does not get its turn within 30 seconds raises NoOutputException.
//
// Texts. Every output comes back as UTF-8 text. The library keeps at most
// 8190 bytes of an output: a text of exactly that length may have been cut
// short (a cut full text may lack the private key), so it is never returned
// and TextMayBeCutException is raised instead.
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
        public Pkcs12Texts(string certificates, string full)
        {
            Certificates = certificates;
            Full = full;
        }

        public string Certificates { get; private set; }
        public string Full { get; private set; }
    }

    // A call that did not succeed. ResultCode is the library's result code:
    // 3, 4 or 5 when the library refused or the tool failed, 0 when it
    // returned no usable text (see the derived exceptions).
    public class Trn46ceException : Exception
    {
        public const int BadLength = 3;
        public const int NullArgument = 4;
        public const int ToolFailed = 5;

        public Trn46ceException(int resultCode)
            : this(resultCode, Describe(resultCode))
        {
        }

        protected Trn46ceException(int resultCode, string message)
            : base("TRN46CE result " + resultCode + ": " + message)
        {
            ResultCode = resultCode;
        }

        public int ResultCode { get; private set; }

        // What a result code means.
        public static string Describe(int resultCode)
        {
            switch (resultCode) {
            case BadLength:
                return "a length is outside its range (input: 1 to 8190 bytes; password: 0 to 256 bytes), "
                       + "or the password holds a line feed, a zero byte or 0x1A";
            case NullArgument:
                return "a required pointer argument is null";
            case ToolFailed:
                return "the tool run failed: the input is no certificate, or for a bundle most often "
                       + "a wrong password (else it is no PKCS#12 bundle)";
            default:
                return "unknown result code";
            }
        }
    }

    // Result 0 with no output: the working files could not be written in the
    // current directory, the call did not get its turn within 30 seconds, or
    // the tool produced nothing.
    public sealed class NoOutputException : Trn46ceException
    {
        public NoOutputException()
            : base(0, "no output came back: the working files could not be written in the current "
                      + "directory, the call did not get its turn within 30 seconds, or the tool "
                      + "produced nothing")
        {
        }
    }

    // An output reached the library's limit of 8190 bytes and may have been
    // cut short. Name says which text: "PEM", "Certificates" or "Full".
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

    public static class Converter
    {
        // The most bytes that any input may hold and any output receives.
        public const int MaxBytes = 8190;
        // The longest password, in bytes.
        public const int MaxPassword = 256;

        // One DER X.509 certificate to PEM text.
        public static string DerToPem(byte[] certificate)
        {
            if (certificate == null) {
                throw new ArgumentNullException("certificate");
            }
            byte[] pem = new byte[MaxBytes];
            int length = 0;
            int result = Windows
                ? WindowsExports.QVIKE_DerToPem(certificate, certificate.Length, pem, ref length)
                : NativeExports.QVIKE_DerToPem(certificate, certificate.Length, pem, ref length);
            Check(result, length);
            return Text(pem, length, "PEM");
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

        // The same with the password as bytes, passed on as they are.
        public static Pkcs12Texts Pkcs12(byte[] bundle, byte[] password)
        {
            if (bundle == null) {
                throw new ArgumentNullException("bundle");
            }
            if (password == null) {
                password = new byte[0];
            }
            byte[] certificates = new byte[MaxBytes];
            byte[] full = new byte[MaxBytes];
            try {
                int certificatesLength = 0;
                int fullLength = 0;
                int result = Windows
                    ? WindowsExports.QVIKE_Pkcs12(bundle, bundle.Length, password, password.Length,
                                                  certificates, ref certificatesLength, full, ref fullLength)
                    : NativeExports.QVIKE_Pkcs12(bundle, bundle.Length, password, password.Length,
                                                 certificates, ref certificatesLength, full, ref fullLength);
                Check(result, certificatesLength + fullLength);
                // A bundle without certificates gives an empty certificates text.
                return new Pkcs12Texts(Text(certificates, certificatesLength, "Certificates"),
                                       Text(full, fullLength, "Full"));
            } finally {
                Array.Clear(full, 0, full.Length);
            }
        }

        static void Check(int result, int producedLength)
        {
            if (result != 0) {
                throw new Trn46ceException(result);
            }
            if (producedLength == 0) {
                throw new NoOutputException();
            }
        }

        static string Text(byte[] buffer, int length, string name)
        {
            if (length >= MaxBytes) {
                throw new TextMayBeCutException(name);
            }
            return Encoding.UTF8.GetString(buffer, 0, length);
        }

        static readonly bool Windows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        // TRN46CE.dll: 32-bit, stdcall, exported under the plain names.
        static class WindowsExports
        {
            [DllImport("TRN46CE", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
            public static extern int QVIKE_DerToPem(byte[] input, int inputLength,
                                                    [Out] byte[] output, ref int outputLength);

            [DllImport("TRN46CE", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
            public static extern int QVIKE_Pkcs12(byte[] bundle, int bundleLength, byte[] password, int passwordLength,
                                                  [Out] byte[] certificates, ref int certificatesLength,
                                                  [Out] byte[] full, ref int fullLength);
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
        }
    }
}
