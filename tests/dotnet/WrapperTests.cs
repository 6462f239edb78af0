// The .NET wrapper against the native library, compared with the OpenSSL
// command line. Usage: mono WrapperTests.exe TEST_DATA_DIR HEADER [--older-runner | --no-library]
// With --older-runner, the library found stands beside a runner without the
// in-memory entry, and the checks are those of the fall-back to the original
// exports; with --no-library there is none to find; with --no-runner the
// library stands without its runner, which was looked for at RUNNER_PATH. Runs in a fresh directory of its own; prints one line per check
// and exits with 1 when any failed.
using System;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using Trn46ce;

static class WrapperTests
{
    static string data;
    static string header;
    static int failures;

    static int Main(string[] args)
    {
        data = Path.GetFullPath(args[0]);
        header = File.ReadAllText(args[1]);
        string mode = args.Length > 2 ? args[2] : "";
        string work = Path.Combine(Path.GetTempPath(), "trn46-dotnet-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(work);
        Environment.CurrentDirectory = work;
        try {
            if (mode == "--no-library") {
                SaysWhereTheLibraryWasLookedFor();
            } else if (mode == "--no-runner") {
                SaysWhereTheRunnerWasLookedFor(args[3]);
            } else {
                ConvertsCertificates();
                SplitsBundles();
            }
            if (mode == "--older-runner") {
                RaisesTheOriginalResultCodes();
                RaisesNoOutputAndCutTexts();
            } else if (mode == "") {
                HasTheHeadersTexts();
                GivesTheRawBytes();
                RaisesTheResultCodes();
                GivesLongTextsWholeAndUsesNoFile();
            }
        } finally {
            Environment.CurrentDirectory = Path.GetTempPath();
            Directory.Delete(work, true);
        }
        Console.WriteLine(failures == 0 ? "all passed" : failures + " failed");
        return failures == 0 ? 0 : 1;
    }

    static void ConvertsCertificates()
    {
        foreach (string name in new[] { "rsa2048.der", "ec-p256.der" }) {
            string der = Path.Combine(data, name);
            Expect(name, Converter.DerToPem(File.ReadAllBytes(der)),
                   OpenSsl("x509 -inform DER -in " + Quote(der)));
        }
    }

    static void SplitsBundles()
    {
        var cases = new[] {
            new { Name = "modern.p12", Password = "Secret-123" },
            new { Name = "legacy.p12", Password = "Secret-123" },
            new { Name = "chain.p12", Password = "Secret-123" },
            new { Name = "no-certificates.p12", Password = "Secret-123" },
            new { Name = "unicode-password.p12", Password = "Kennwort-Straße" },
            new { Name = "empty-password.p12", Password = "" },
        };
        foreach (var c in cases) {
            string bundle = Path.Combine(data, c.Name);
            byte[] bytes = File.ReadAllBytes(bundle);
            File.WriteAllBytes("password", Encoding.UTF8.GetBytes(c.Password));
            string passin = c.Password == "" ? " -passin pass:" : " -passin file:password";
            string certificates = OpenSsl("pkcs12 -legacy -nokeys -in " + Quote(bundle) + passin);
            string plainFull = OpenSsl("pkcs12 -legacy -nodes -in " + Quote(bundle) + passin);

            foreach (var form in new[] { "string", "bytes" }) {
                string what = c.Name + " (password as " + form + ")";
                Pkcs12Texts texts = form == "string"
                    ? Converter.Pkcs12(bytes, c.Password)
                    : Converter.Pkcs12(bytes, Encoding.UTF8.GetBytes(c.Password));
                Expect(what + ": certificates", texts.Certificates, certificates);
                if (c.Password == "") {
                    Expect(what + ": full", texts.Full, plainFull);
                    continue;
                }
                // The key is encrypted under a random salt: compare the rest
                // of the text, and the key once decrypted.
                File.WriteAllText("full.pem", texts.Full);
                Expect(what + ": full, key encrypted", texts.Full.Contains("-----BEGIN ENCRYPTED PRIVATE KEY-----"), true);
                Expect(what + ": full without the key", WithoutKeys(texts.Full), WithoutKeys(plainFull));
                Expect(what + ": the key", OpenSsl("pkey -in full.pem -passin file:password"),
                       Regex.Match(plainFull, KeyBlock).Value);
            }
        }
    }

    static void SaysWhereTheLibraryWasLookedFor()
    {
        var calls = new[] {
            new { What = "no library: certificate", Call = (Action)(() => Converter.DerToPem(new byte[] { 0x30 })) },
            new { What = "no library: bundle", Call = (Action)(() => Converter.Pkcs12(new byte[] { 0x30 }, "x")) },
        };
        foreach (var c in calls) {
            try {
                c.Call();
                Fail(c.What + ": no exception");
            } catch (LibraryNotFoundException e) {
                Expect(c.What + ": result code", e.ResultCode, -1);
                Expect(c.What + ": the loader's exception", e.InnerException is DllNotFoundException, true);
                Expect(c.What + ": the hint", e.Message.StartsWith("TRN46CE result -1: the TRN46CE library was not found ("), true);
                Expect(c.What + ": where", e.Message.EndsWith("libTRN46CE.so is looked for through LD_LIBRARY_PATH and "
                                                              + "the system's folders: set LD_LIBRARY_PATH to its folder, "
                                                              + "or point a dllmap in the program's .exe.config at it "
                                                              + "(see Trn46ce.cs)"), true);
            }
        }
    }

    static void SaysWhereTheRunnerWasLookedFor(string runner)
    {
        var calls = new[] {
            new { What = "no runner: certificate", Call = (Action)(() => Converter.DerToPem(File.ReadAllBytes(Path.Combine(data, "rsa2048.der")))) },
            new { What = "no runner: bundle", Call = (Action)(() => Converter.Pkcs12(File.ReadAllBytes(Path.Combine(data, "modern.p12")), "Secret-123")) },
        };
        foreach (var c in calls) {
            try {
                c.Call();
                Fail(c.What + ": no exception");
            } catch (RunnerNotFoundException e) {
                Expect(c.What + ": result code", e.ResultCode, 8);
                Expect(c.What + ": where", e.RunnerPath, runner);
                Expect(c.What + ": message", e.Message, "TRN46CE result 8: the tool runner TRN46SL is missing: it was "
                                                        + "looked for at " + runner + ", beside the TRN46CE library; "
                                                        + "install both libraries of one package side by side");
            } catch (Exception e) {
                Fail(c.What + ": " + e.GetType().Name + ": " + e.Message);
            }
        }
    }

    // Every result code's text is the header's QVIKE_ResultText, word for word.
    static void HasTheHeadersTexts()
    {
        MatchCollection texts = Regex.Matches(header, "case (QVIKE_\\w+):\\s+return \"([^\"]*)\";");
        Expect("texts in the header", texts.Count, 10);
        foreach (Match text in texts) {
            int code = int.Parse(Regex.Match(header, "#define " + text.Groups[1].Value + " (\\d+)\n").Groups[1].Value);
            Expect("the text of " + text.Groups[1].Value, Trn46ceException.ResultText(code), text.Groups[2].Value);
        }
        Expect("the text of another code", Trn46ceException.ResultText(10), "unknown result code");
        // A host retries on memory run out, and tells its user of a bad
        // input or password only on 2 and 1.
        Expect("the exception of result 9", Trn46ceException.For(9).GetType().Name, "OutOfResourcesException");
        Expect("the exception of result 2", Trn46ceException.For(2).GetType().Name, "InvalidInputException");
        Expect("the largest input", Converter.MaxInput,
               int.Parse(Regex.Match(header, "#define QVIKE_MAX_INPUT_EX (\\d+)").Groups[1].Value));
    }

    // The texts as the library wrote them, beside the strings decoded from them.
    static void GivesTheRawBytes()
    {
        string bundle = Path.Combine(data, "attributes.p12");
        Pkcs12Texts texts = Converter.Pkcs12(File.ReadAllBytes(bundle), "Secret-123");
        byte[] expected = OpenSslBytes("pkcs12 -legacy -nokeys -in " + Quote(bundle) + " -passin pass:Secret-123");
        Expect("certificates as bytes", Convert.ToBase64String(texts.CertificatesBytes), Convert.ToBase64String(expected));
        Expect("certificates as a string", texts.Certificates, Encoding.UTF8.GetString(expected));
        Expect("full as a string", texts.Full, Encoding.UTF8.GetString(texts.FullBytes));
        byte[] der = File.ReadAllBytes(Path.Combine(data, "rsa2048.der"));
        Expect("PEM as bytes", Encoding.UTF8.GetString(Converter.DerToPemBytes(der)), Converter.DerToPem(der));
    }

    static void GivesLongTextsWholeAndUsesNoFile()
    {
        // A folder at the input's working name would stop the original exports.
        Directory.CreateDirectory("TRN46CE0.tmp");
        string largeDer = Path.Combine(data, "large.der");
        string largeBundle = Path.Combine(data, "large.p12");
        string pem = Converter.DerToPem(File.ReadAllBytes(largeDer));
        Expect("a long PEM text, whole", pem, OpenSsl("x509 -inform DER -in " + Quote(largeDer)));
        Expect("a long PEM text is over 8190 bytes", pem.Length > Converter.MaxBytes, true);
        Pkcs12Texts texts = Converter.Pkcs12(File.ReadAllBytes(largeBundle), "Secret-123");
        Expect("long certificates, whole", texts.Certificates,
               OpenSsl("pkcs12 -legacy -nokeys -in " + Quote(largeBundle) + " -passin pass:Secret-123"));
        Expect("no working file but the folder", string.Join(",", Directory.GetFileSystemEntries(".", "TRN46*")),
               "./TRN46CE0.tmp");
        Directory.Delete("TRN46CE0.tmp");
    }

    static void RaisesTheResultCodes()
    {
        byte[] modern = File.ReadAllBytes(Path.Combine(data, "modern.p12"));
        byte[] rsa = File.ReadAllBytes(Path.Combine(data, "rsa2048.der"));
        var cases = new[] {
            new { What = "empty certificate", Code = 3, Call = (Action)(() => Converter.DerToPem(new byte[0])) },
            new { What = "certificate over the largest input", Code = 3, Call = (Action)(() => Converter.DerToPem(new byte[Converter.MaxInput + 1])) },
            new { What = "bundle over the largest input", Code = 3, Call = (Action)(() => Converter.Pkcs12(new byte[Converter.MaxInput + 1], "")) },
            new { What = "password over 256 bytes", Code = 3, Call = (Action)(() => Converter.Pkcs12(modern, new string('p', 257))) },
            new { What = "password with a zero byte", Code = 3, Call = (Action)(() => Converter.Pkcs12(modern, new byte[] { 0x53, 0, 0x53 })) },
            // Passed on whole: only a wrong password for this bundle.
            new { What = "password with a line feed", Code = 1, Call = (Action)(() => Converter.Pkcs12(modern, "Secret\n-123")) },
            new { What = "password with 0x1A", Code = 1, Call = (Action)(() => Converter.Pkcs12(modern, "Secret\x1a-123")) },
            new { What = "wrong password", Code = 1, Call = (Action)(() => Converter.Pkcs12(modern, "Secret-999")) },
            new { What = "zeros over 8190 bytes", Code = 2, Call = (Action)(() => Converter.DerToPem(new byte[8191])) },
            new { What = "no certificate", Code = 2, Call = (Action)(() => Converter.DerToPem(Encoding.ASCII.GetBytes("not a certificate"))) },
            new { What = "a bundle as certificate", Code = 2, Call = (Action)(() => Converter.DerToPem(modern)) },
            new { What = "no bundle", Code = 2, Call = (Action)(() => Converter.Pkcs12(rsa, "Secret-123")) },
        };
        foreach (var c in cases) {
            try {
                c.Call();
                Fail(c.What + ": no exception");
            } catch (Trn46ceException e) {
                Expect(c.What + ": result code", e.ResultCode, c.Code);
                Expect(c.What + ": message", e.Message, "TRN46CE result " + c.Code + ": " + Trn46ceException.ResultText(c.Code));
                Expect(c.What + ": kind", e.GetType().Name,
                       c.Code == 1 ? "WrongPasswordException" : c.Code == 2 ? "InvalidInputException" : "Trn46ceException");
            }
        }
        RaisesForNulls(rsa);
    }

    static void RaisesTheOriginalResultCodes()
    {
        byte[] modern = File.ReadAllBytes(Path.Combine(data, "modern.p12"));
        byte[] rsa = File.ReadAllBytes(Path.Combine(data, "rsa2048.der"));
        var cases = new[] {
            new { What = "empty certificate", Code = 3, Call = (Action)(() => Converter.DerToPem(new byte[0])) },
            new { What = "certificate over 8190 bytes", Code = 3, Call = (Action)(() => Converter.DerToPem(new byte[8191])) },
            new { What = "bundle over 8190 bytes", Code = 3, Call = (Action)(() => Converter.Pkcs12(new byte[8191], "")) },
            new { What = "password over 256 bytes", Code = 3, Call = (Action)(() => Converter.Pkcs12(modern, new string('p', 257))) },
            new { What = "password with a line feed", Code = 3, Call = (Action)(() => Converter.Pkcs12(modern, "Secret\n-123")) },
            new { What = "password with a zero byte", Code = 3, Call = (Action)(() => Converter.Pkcs12(modern, new byte[] { 0x53, 0, 0x53 })) },
            new { What = "password with 0x1A", Code = 3, Call = (Action)(() => Converter.Pkcs12(modern, "Secret\x1a-123")) },
            new { What = "no certificate", Code = 5, Call = (Action)(() => Converter.DerToPem(Encoding.ASCII.GetBytes("not a certificate"))) },
            new { What = "a bundle as certificate", Code = 5, Call = (Action)(() => Converter.DerToPem(modern)) },
            new { What = "wrong password", Code = 5, Call = (Action)(() => Converter.Pkcs12(modern, "Secret-999")) },
            new { What = "no bundle", Code = 5, Call = (Action)(() => Converter.Pkcs12(rsa, "Secret-123")) },
        };
        foreach (var c in cases) {
            try {
                c.Call();
                Fail(c.What + ": no exception");
            } catch (Trn46ceException e) {
                Expect(c.What + ": result code", e.ResultCode, c.Code);
                Expect(c.What + ": message", e.Message, "TRN46CE result " + c.Code + ": " + Trn46ceException.ResultText(c.Code));
                Expect(c.What + ": kind", e.GetType().Name, "Trn46ceException");
            }
        }
    }

    static void RaisesForNulls(byte[] rsa)
    {
        // A null argument never reaches the library; were one to, the library
        // answers 4, which the wrapper raises with its text.
        foreach (var call in new Action[] { () => Converter.DerToPem(null), () => Converter.Pkcs12(null, "x") }) {
            try {
                call();
                Fail("null argument: no exception");
            } catch (ArgumentNullException) {
                Pass("null argument: ArgumentNullException");
            }
        }
        int length = -1;
        Expect("the library's 4", NullInput(null, rsa.Length, new byte[Converter.MaxBytes], ref length), 4);
        Expect("the library's 4 touches no length", length, -1);
        var four = new Trn46ceException(4);
        Expect("the exception for 4", four.ResultCode + " " + four.Message,
               "4 TRN46CE result 4: required pointer is null");
    }

    static void RaisesNoOutputAndCutTexts()
    {
        byte[] rsa = File.ReadAllBytes(Path.Combine(data, "rsa2048.der"));
        byte[] modern = File.ReadAllBytes(Path.Combine(data, "modern.p12"));
        // A folder at the input's working name: the input cannot be written.
        Directory.CreateDirectory("TRN46CE0.tmp");
        var noOutput = new[] {
            new { What = "no output: certificate", Call = (Action)(() => Converter.DerToPem(rsa)) },
            new { What = "no output: bundle", Call = (Action)(() => Converter.Pkcs12(modern, "Secret-123")) },
        };
        foreach (var c in noOutput) {
            try {
                c.Call();
                Fail(c.What + ": no exception");
            } catch (NoOutputException e) {
                Expect(c.What, e.ResultCode, 0);
                foreach (string cause in new[] { "no output came back", "\"Working files\"", "working name",
                                                 "within 30 seconds" }) {
                    Expect(c.What + ": the message names " + cause, e.Message.Contains(cause), true);
                }
            }
        }
        Directory.Delete("TRN46CE0.tmp");
        // A folder at the key's working name: the certificates come back, the
        // full text does not, and no empty text passes for one.
        Directory.CreateDirectory("TRN46CE2.tmp");
        try {
            Pkcs12Texts texts = Converter.Pkcs12(modern, "Secret-123");
            Fail("no full text: returned Full = \"" + texts.Full + "\"");
        } catch (NoOutputException e) {
            Expect("no full text", e.ResultCode, 0);
        }
        Directory.Delete("TRN46CE2.tmp");

        byte[] largeDer = File.ReadAllBytes(Path.Combine(data, "large.der"));
        byte[] largeBundle = File.ReadAllBytes(Path.Combine(data, "large.p12"));
        var cut = new[] {
            new { What = "cut PEM", Name = "PEM", Call = (Action)(() => Converter.DerToPem(largeDer)) },
            new { What = "cut certificates", Name = "Certificates", Call = (Action)(() => Converter.Pkcs12(largeBundle, "Secret-123")) },
        };
        foreach (var c in cut) {
            try {
                c.Call();
                Fail(c.What + ": no exception");
            } catch (TextMayBeCutException e) {
                Expect(c.What, e.Name, c.Name);
                Expect(c.What + ": message", e.Message,
                       "TRN46CE result 0: the " + c.Name + " text is 8190 bytes, the library's limit, and may have been cut short");
            }
        }
    }

    [DllImport("TRN46CE", EntryPoint = "QVIKE_DerToPem")]
    static extern int NullInput(byte[] input, int inputLength, [Out] byte[] output, ref int outputLength);

    const string KeyBlock = @"-----BEGIN (ENCRYPTED )?PRIVATE KEY-----\n[^-]*-----END (ENCRYPTED )?PRIVATE KEY-----\n";

    static string WithoutKeys(string text)
    {
        return Regex.Replace(text, KeyBlock, "KEY\n");
    }

    // The same as bytes.
    static byte[] OpenSslBytes(string arguments)
    {
        var start = new ProcessStartInfo("openssl", arguments) {
            UseShellExecute = false,
            RedirectStandardOutput = true,
        };
        using (Process run = Process.Start(start)) {
            var bytes = new MemoryStream();
            run.StandardOutput.BaseStream.CopyTo(bytes);
            run.WaitForExit();
            return bytes.ToArray();
        }
    }

    // What the OpenSSL command line writes to standard output.
    static string OpenSsl(string arguments)
    {
        var start = new ProcessStartInfo("openssl", arguments) {
            UseShellExecute = false,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
            StandardOutputEncoding = Encoding.UTF8,
        };
        using (Process run = Process.Start(start)) {
            string output = run.StandardOutput.ReadToEnd();
            run.StandardError.ReadToEnd();
            run.WaitForExit();
            if (run.ExitCode != 0) {
                Fail("openssl " + arguments + " exited with " + run.ExitCode);
            }
            return output;
        }
    }

    static string Quote(string path)
    {
        return "\"" + path + "\"";
    }

    static void Expect<T>(string what, T actual, T expected)
    {
        if (Equals(actual, expected)) {
            Pass(what);
        } else {
            Fail(what + ":\n  expected: " + expected + "\n  actual:   " + actual);
        }
    }

    static void Pass(string what)
    {
        Console.WriteLine("ok: " + what);
    }

    static void Fail(string what)
    {
        Console.WriteLine("FAIL: " + what);
        failures++;
    }
}
