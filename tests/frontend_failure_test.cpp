// trn46ce on bad days: killed part-way through a run, and out of memory.
// What it may leave is its outputs, whole or not at all.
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

class FrontEndOnBadDays : public WorkDirTest {
protected:
    // Starts trn46ce with standard input, output and error on /dev/null and
    // the given words before the program in its environment (LD_PRELOAD=...).
    pid_t Start(const Command& command, const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> words = {TRN46CE_TOOL};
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
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, TRN46CE_TOOL, &actions, nullptr, argv.data(), envp.data()), 0);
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
    std::vector<std::string> Finish(const Command& command, const std::vector<std::string>& environment = {})
    {
        EXPECT_EQ(Wait(Start(command, environment)), 0) << ReadFile("err");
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

}  // namespace
