// trn46ce on bad days: killed part-way through a run, and out of memory.
// What it may leave is its outputs, whole or not at all.
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr char kNewFilePrefix[] = ".trn46ce-";

// A command of the front end and the files it writes.
struct Command {
    std::vector<std::string> arguments;
    std::vector<std::string> outputs;
};

std::vector<Command> Commands()
{
    return {
        {{"der2pem", TestData("rsa2048.der").string(), "-o", "cert.pem"}, {"cert.pem"}},
        // Without a password the full text holds the key in clear, the same
        // bytes on every run.
        {{"pkcs12", TestData("empty-password.p12").string(), "--certs", "certs.pem", "--full", "full.pem"},
         {"certs.pem", "full.pem"}},
    };
}

// A bundle with a password: the key in the full text is encrypted anew on
// each run, under a fresh salt.
Command Pkcs12WithPassword()
{
    return {{"pkcs12", TestData("chain.p12").string(), "--password-file", "password", "--certs", "certs.pem",
             "--full", "full.pem"},
            {"certs.pem", "full.pem"}};
}

class FrontEndOnBadDays : public WorkDirTest {
protected:
    // Starts trn46ce with standard input on /dev/null, standard output and
    // error in the files "out" and "err", and the given words before the program in its environment (LD_PRELOAD=...).
    pid_t Start(const Command& command, const std::vector<std::string>& environment = {},
                const std::string& tool = TRN46CE_TOOL)
    {
        std::vector<std::string> words = {tool};
        words.insert(words.end(), command.arguments.begin(), command.arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment;
        variables.push_back("TMPDIR=tmp");
        for (char** variable = environ; *variable != nullptr; ++variable) {
            variables.emplace_back(*variable);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Its exit status, or 128 and the signal that ended it.
    static int Wait(pid_t pid)
    {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The texts of a run that was left to finish, checked to be there.
    std::vector<std::string> Finish(const Command& command, const std::vector<std::string>& environment = {},
                                    const std::string& tool = TRN46CE_TOOL)
    {
        EXPECT_EQ(Wait(Start(command, environment, tool)), 0) << ReadFile("err");
        std::vector<std::string> texts;
        for (const std::string& output : command.outputs) {
            texts.push_back(fs::exists(output) ? ReadFile(output) : "");
            EXPECT_FALSE(texts.back().empty()) << output;
        }
        return texts;
    }

    void SetUp() override
    {
        WorkDirTest::SetUp();
        fs::create_directory("tmp");
    }

    void FailAllocations(const std::string& tool, const std::vector<struct FailedAllocations>& cases);
};

// The names of the new files of a run that stand in the folder.
std::vector<std::string> NewFilesLeft()
{
    std::vector<std::string> left;
    for (const std::string& name : DirectoryEntries()) {
        if (name.rfind(kNewFilePrefix, 0) == 0) {
            left.push_back(name);
        }
    }
    return left;
}

bool IsOneOf(const std::string& text, const std::vector<std::string>& texts)
{
    for (const std::string& one : texts) {
        if (text == one) {
            return true;
        }
    }
    return false;
}

// Kills are spread over the whole run, from its start to a little past its
// usual end, with the targets there before (to be replaced) or not. Where
// the folder's file system makes unnamed files, a kill leaves no new file,
// but for one that fell between its naming and its rename: that one is
// whole, and the next run removes it. Where it makes none (the named new
// files of a file system without O_TMPFILE, stood in for by a preloaded
// library), the next run removes what a kill left.
TEST_F(FrontEndOnBadDays, AKilledRunLeavesNothingBesideItsOutputs)
{
    constexpr int kKills = 150;
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    struct Mode {
        const char* name;
        std::vector<std::string> environment;
        bool unnamed;
    };
    const std::vector<Mode> modes = {
        {"unnamed new files", {}, true},
        {"named new files", {"LD_PRELOAD=" NO_TMPFILE_PRELOAD}, false},
    };
    for (const Mode& mode : modes) {
        for (const Command& command : Commands()) {
            const std::string what = std::string(mode.name) + ", " + command.arguments[0] + " (seed " +
                                     std::to_string(seed) + ")";
            std::vector<double> durations;
            for (int i = 0; i < 5; ++i) {
                const auto start = std::chrono::steady_clock::now();
                Finish(command, mode.environment);
                durations.push_back(SecondsSince(start));
            }
            const std::vector<std::string> texts = Finish(command, mode.environment);
            std::uniform_real_distribution<double> when(0, 1.2 * Median(durations));
            std::set<std::string> leftBehind;
            for (int kill = 0; kill < kKills; ++kill) {
                const bool replacing = kill % 2 == 1;
                for (const std::string& output : command.outputs) {
                    if (replacing) {
                        WriteFile(output, "old\n");
                    } else {
                        fs::remove(output);
                    }
                }
                const pid_t pid = Start(command, mode.environment);
                std::this_thread::sleep_for(std::chrono::duration<double>(when(random)));
                ::kill(pid, SIGKILL);
                Wait(pid);
                for (std::size_t i = 0; i < command.outputs.size(); ++i) {
                    const std::string& output = command.outputs[i];
                    if (fs::exists(output)) {
                        const std::string text = ReadFile(output);
                        EXPECT_TRUE(text == texts[i] || (replacing && text == "old\n")) << what << ": " << output;
                    }
                }
                for (const std::string& left : NewFilesLeft()) {
                    if (leftBehind.insert(left).second && mode.unnamed) {
                        EXPECT_TRUE(IsOneOf(ReadFile(left), texts)) << what << ": " << left << " is not whole";
                    }
                }
            }
            std::printf("%s: %zu new files left by %d kills\n", what.c_str(), leftBehind.size(), kKills);
            EXPECT_EQ(Finish(command, mode.environment), texts) << what;
            EXPECT_EQ(NewFilesLeft(), std::vector<std::string>()) << what << ": the next run removes them";
            EXPECT_TRUE(fs::is_empty("tmp")) << what;
        }
    }
}

// A run removes the new files that another run left: those of its own
// account, of the new files' pattern, that no running process holds. A file
// a running process holds, one of another account and one of another
// pattern stay.
TEST_F(FrontEndOnBadDays, ARunRemovesOnlyWhatAKilledRunOfItsOwnLeft)
{
    const Command command = Commands().front();
    struct Planted {
        std::string name;
        bool removed;
    };
    const std::vector<Planted> planted = {
        {".trn46ce-0badf00d.tmp", true},
        {".trn46ce-1badf00d.tmp", false},  // held
        {".trn46ce-2badf00d.tmp", false},  // of another account, when this test may make one
        {".trn46ce-notes.tmp", false},
        {".trn46ce-3badf00d.txt", false},
    };
    for (const Planted& file : planted) {
        WriteFile(file.name, "text\n");
    }
    const int held = open(planted[1].name.c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    const bool otherAccount = chown(planted[2].name.c_str(), 65534, 65534) == 0;
    Finish(command);
    for (const Planted& file : planted) {
        if (file.name != planted[2].name || otherAccount) {
            EXPECT_EQ(fs::exists(file.name), !file.removed) << file.name;
        }
    }
    close(held);
    Finish(command);
    EXPECT_FALSE(fs::exists(planted[1].name)) << "once no process holds it, the next run removes it";
    if (!otherAccount) {
        GTEST_SKIP() << "a file of another account needs root: not tried";
    }
}

// The texts of a run to compare: the full text's key decrypted.
std::vector<std::string> Comparable(std::vector<std::string> texts, const std::string& password)
{
    for (std::string& text : texts) {
        text = DecryptKeys(text, password);
    }
    return texts;
}

// A command whose runs have allocations failed, how many runs, and how.
struct FailedAllocations {
    Command command;
    std::string password;  // of the bundle: its key is decrypted to compare
    int points;
    const char* mode;  // "once" or "from"
};

std::vector<FailedAllocations> EveryCommand(int once, int from)
{
    return {
        {Commands()[0], "", once, "once"},
        {Commands()[1], "", once, "once"},
        {Pkcs12WithPassword(), "Secret-123", once, "once"},
        {Commands()[0], "", from, "from"},
        {Commands()[1], "", from, "from"},
        {Pkcs12WithPassword(), "Secret-123", from, "from"},
    };
}

// Each run of the program has one allocation fail (the Nth, counted from
// its start by the allocation-failure shim), or every one from the Nth on;
// the points are spread over all its allocations (beside the sheltered
// library, those of the front end: all of them when there are no more than
// points), from a random start. A
// run either gives exactly the texts of a run without failures (exit 0), or
// fails in one line that blames no input (exit 1), and leaves no output and
// no new file either way.
void FrontEndOnBadDays::FailAllocations(const std::string& tool, const std::vector<FailedAllocations>& cases)
{
    // The start is fixed unless TRN46_TEST_SEED sets another: on the
    // system's libcrypto 3.0.22, which has not the project's patches, two
    // points of a process's first bundle call crash inside its set-up of the
    // legacy provider (docs/reliability.md), and a random start would land
    // on one in a few runs of a hundred.
    const char* given = std::getenv("TRN46_TEST_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : 1;
    std::mt19937 random(seed);
    WriteFile("password", "Secret-123\n");
    const std::vector<std::string> counting = {"LD_PRELOAD=" ALLOCATION_FAILURE_SHIM, "TRN46_FAIL_ALLOC_START=load",
                                               "TRN46_ALLOC_REPORT=" + (dir_ / "report").string(),
                                               "TRN46_SHELTERED_REPORT=" + (dir_ / "sheltered-report").string()};
    for (const FailedAllocations& c : cases) {
        const std::vector<std::string> texts = Comparable(Finish(c.command, counting, tool), c.password);
        long allocations = 0;
        long skipped = 0;
        ASSERT_EQ(std::sscanf(ReadFile("report").c_str(), "counted %ld", &allocations), 1);
        if (fs::exists("sheltered-report")) {
            ASSERT_EQ(std::sscanf(ReadFile("sheltered-report").c_str(), "skipped %ld", &skipped), 1);
            allocations -= skipped;
        }
        const int points = static_cast<int>(std::min<long>(c.points, allocations));
        const double stride = static_cast<double>(allocations) / points;
        const double offset = std::uniform_real_distribution<double>(0, stride)(random);
        int failed = 0;
        for (int point = 0; point < points; ++point) {
            const long n = 1 + static_cast<long>(offset + point * stride);
            const std::string what = c.command.arguments[0] + " " + c.command.arguments[1] + ", allocation " +
                                     std::to_string(n) + " of " + std::to_string(allocations) + " failed (" +
                                     c.mode + ", seed " + std::to_string(seed) + ")";
            for (const std::string& output : c.command.outputs) {
                fs::remove(output);
            }
            std::vector<std::string> environment = counting;
            environment.push_back("TRN46_FAIL_ALLOC=" + std::to_string(n));
            environment.push_back(std::string("TRN46_FAIL_ALLOC_MODE=") + c.mode);
            const int status = Wait(Start(c.command, environment, tool));
            const std::string err = ReadFile("err");
            if (status == 0) {
                std::vector<std::string> written;
                for (const std::string& output : c.command.outputs) {
                    written.push_back(fs::exists(output) ? ReadFile(output) : "");
                }
                EXPECT_EQ(Comparable(written, c.password), texts) << what;
                EXPECT_EQ(err, "") << what;
            } else {
                ++failed;
                EXPECT_EQ(status, 1) << what << ": " << err;
                EXPECT_TRUE(err.rfind("trn46ce: ", 0) == 0 && err.find('\n') == err.size() - 1) << what << ": " << err;
                EXPECT_EQ(err.find(" is not a "), std::string::npos) << what << ": " << err;
                EXPECT_EQ(err.find("password does not open"), std::string::npos) << what << ": " << err;
                for (const std::string& output : c.command.outputs) {
                    EXPECT_FALSE(fs::exists(output)) << what << ": " << output;
                }
            }
            EXPECT_EQ(ReadFile("out"), "") << what;
            EXPECT_EQ(NewFilesLeft(), std::vector<std::string>()) << what;
            EXPECT_TRUE(fs::is_empty("tmp")) << what;
            if (HasFailure()) {
                return;
            }
        }
        std::printf("%s %s: %d of %d runs with a failed allocation (%s, of %ld) failed\n",
                    c.command.arguments[0].c_str(), c.command.arguments[1].c_str(), failed, points, c.mode,
                    allocations);
    }
}

// Beside a library that lets no allocation fail during its calls, only the
// front end's own fail: its reading, its buffers, its messages, its output
// files, and the loading of the library.
TEST_F(FrontEndOnBadDays, AFailedAllocationOfTheFrontEndFailsInOneLineOrGivesTheRightTexts)
{
    fs::create_directory("sheltered");
    for (const char* file : {TRN46CE_TOOL, SHELTERED_LIBRARY}) {
        fs::copy_file(file, "sheltered" / fs::path(file).filename());
    }
    FailAllocations((dir_ / "sheltered" / "trn46ce").string(), EveryCommand(600, 600));
}

// The same with the library's own allocations failing too: a resource
// failure in the library is said as one, never as a bad input.
TEST_F(FrontEndOnBadDays, AFailedAllocationAnywhereFailsInOneLineOrGivesTheRightTexts)
{
    FailAllocations(TRN46CE_TOOL, EveryCommand(600, 100));
}

}  // namespace
