// A scripted stand-in for the tool runner, linked with the library's code in
// place of the real one. It follows a script of runs and notes what it sees.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// What one run does.
struct FakeRun {
    int status = 0;
    // Written to the file named after "-out", unless nullopt.
    std::optional<std::string> output;
    // Appended to the diagnostics file.
    std::string diagnostics;
};

// A working file as the runner found it.
struct SeenFile {
    std::string content;
    unsigned mode = 0;  // permission bits
};

// What the fake saw during one run.
struct ObservedRun {
    int count = 0;
    std::vector<std::string> entries;  // the count filled entries
    bool restNull = false;             // every slot from count to the twelfth is null
    bool diagnosticsEmpty = false;     // "TRN46SL.err" existed and was empty
    bool diagnosticsOpen = false;      // this process held it open for writing
    bool diagnosticsShared = false;    // it could be opened for appending, too
    std::map<std::string, SeenFile> workFiles;  // the working files that existed
};

// Starts a new script; runs beyond it fail with status 99.
void ScriptRuns(std::vector<FakeRun> runs);
const std::vector<ObservedRun>& ObservedRuns();
