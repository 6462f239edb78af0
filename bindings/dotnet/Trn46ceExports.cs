// TRN46CE for .NET: the exports of TRN46CE.dll and libTRN46CE.so as the
// wrapper's calls (Trn46ce.cs) reach them, declared for each platform's
// calling convention.
using System;
using System.Runtime.InteropServices;

namespace Trn46ce
{
    public static partial class Converter
    {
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
