// The fixed names of the files through which TRN46CE and its tool runner
// meet. Names are relative: they resolve against the process's current
// directory at the time of the call.
#pragma once

constexpr char kInputFile[] = "TRN46CE0.tmp";         // the caller's input bytes
constexpr char kPasswordInFile[] = "TRN46CEP.tmp";    // the password, for reading the bundle
constexpr char kPasswordOutFile[] = "TRN46CEQ.tmp";   // the password again, for the written key
constexpr char kFirstOutputFile[] = "TRN46CE1.tmp";   // the first tool output
constexpr char kSecondOutputFile[] = "TRN46CE2.tmp";  // the second tool output
// Written by the runner during a run, read by the library after a failed one.
constexpr char kDiagnosticsFile[] = "TRN46SL.err";

