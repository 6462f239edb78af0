// TRN46CE for .NET: the exceptions of a call that did not succeed, one for
// each result code a host tells apart, with the header's texts for the
// codes. (The wrapper's calls are in Trn46ce.cs.)
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Trn46ce
{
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
}
