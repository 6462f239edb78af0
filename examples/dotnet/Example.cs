// Converts a DER certificate to PEM and prints the certificates of a
// PKCS#12 bundle, through the TRN46CE wrapper.
//
//   Example CERT.der BUNDLE.p12 < PASSWORD
//
// From the repository's folder, with the kit installed to /opt/trn46ce (on
// Windows, Example.exe beside TRN46CE.dll and TRN46SL.dll, with no mono):
//   $ mcs -out:build/Example.exe bindings/dotnet/Trn46ce*.cs examples/dotnet/Example.cs
//   $ printf 'demo-password\n' | LD_LIBRARY_PATH=/opt/trn46ce/lib mono build/Example.exe samples/sample-cert.der samples/sample-bundle.p12
//
// The password is the first line of standard input, so that it never stands
// on a command line.
using System;
using System.IO;
using Trn46ce;

static class Example
{
    static int Main(string[] args)
    {
        if (args.Length != 2) {
            Console.Error.WriteLine("usage: Example CERT.der BUNDLE.p12 < PASSWORD");
            return 2;
        }
        try {
            Console.Write(Converter.DerToPem(File.ReadAllBytes(args[0])));
            Pkcs12Texts texts = Converter.Pkcs12(File.ReadAllBytes(args[1]), Console.In.ReadLine());
            Console.Write(texts.Certificates);
            // texts.Full holds the private key too, encrypted under the password.
            return 0;
        } catch (Trn46ceException e) {
            Console.Error.WriteLine(e.Message);
            return 1;
        }
    }
}
