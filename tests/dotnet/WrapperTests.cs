// The .NET wrapper against the native library, compared with the OpenSSL
// command line. Usage: mono WrapperTests.exe TEST_DATA_DIR
// Runs in a fresh directory of its own; prints one line per check and exits
// with 1 when any failed.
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
    static int failures;

    static int Main(string[] args)
    {
        data = Path.GetFullPath(args[0]);
        string work = Path.Combine(Path.GetTempPath(), "trn46-dotnet-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(work);
        Environment.CurrentDirectory = work;
        try {
            ConvertsCertificates();
            SplitsBundles();
            RaisesTheResultCodes();
            RaisesNoOutputAndCutTexts();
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

    static void RaisesTheResultCodes()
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
                Expect(c.What + ": message", e.Message, "TRN46CE result " + c.Code + ": " + Trn46ceException.Describe(c.Code));
            }
        }
        Expect("the text for 3", Trn46ceException.Describe(3),
               "a length is outside its range (input: 1 to 8190 bytes; password: 0 to 256 bytes), "
               + "or the password holds a line feed, a zero byte or 0x1A");
        Expect("the text for 5", Trn46ceException.Describe(5).StartsWith("the tool run failed"), true);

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
               "4 TRN46CE result 4: a required pointer argument is null");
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
                Expect(c.What + ": message", e.Message.Contains("no output came back"), true);
            }
        }
        Directory.Delete("TRN46CE0.tmp");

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
