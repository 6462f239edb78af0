// The original exports of FOLDER\TRN46CE.dll taking turns in the current
// folder: calls/s of 1, 2 and 8 processes and of 2 and 8 threads of one
// process, each against one process alone, how fair the turns were (the
// fewest calls of a caller over the most), and the time per call of the
// callers together.
// Usage: turns_windows.exe FOLDER CERT.der BUNDLE.p12 PASSWORD SECONDS
// The callers in other processes are this program run again, with
// "--caller" before the same arguments and then the export, the number of
// threads and the event that starts them; each prints its calls, one line
// per thread.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_windows.h"

namespace {

struct Inputs {
    Conversions conversions;
    std::string der;
    std::string bundle;
    std::string password;
};

// One call of the export; true when it gave its texts.
bool Call(const Inputs& in, bool pkcs12)
{
    static thread_local std::string first(QVIKE_MAX_BYTES, '\0');
    static thread_local std::string second(QVIKE_MAX_BYTES, '\0');
    int32_t firstLength = 0;
    int32_t secondLength = 0;
    auto* a = reinterpret_cast<unsigned char*>(first.data());
    auto* b = reinterpret_cast<unsigned char*>(second.data());
    if (!pkcs12) {
        return in.conversions.derToPem(reinterpret_cast<const unsigned char*>(in.der.data()),
                                       static_cast<int32_t>(in.der.size()), a, &firstLength) == QVIKE_OK &&
               firstLength > 0;
    }
    return in.conversions.pkcs12(reinterpret_cast<const unsigned char*>(in.bundle.data()),
                                 static_cast<int32_t>(in.bundle.size()),
                                 reinterpret_cast<const unsigned char*>(in.password.data()),
                                 static_cast<int32_t>(in.password.size()), a, &firstLength, b,
                                 &secondLength) == QVIKE_OK &&
           firstLength > 0 && secondLength > 0;
}

// The calls of `threads` threads from the start until `seconds` after it;
// -1 for a thread whose call did not give its texts.
std::vector<long long> CallAll(const Inputs& in, bool pkcs12, int threads, double seconds, HANDLE start)
{
    std::vector<long long> counts(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            WaitForSingleObject(start, INFINITE);
            const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
            long long& count = counts[static_cast<std::size_t>(t)];
            while (count >= 0 && GetTickCount64() < end) {
                count = Call(in, pkcs12) ? count + 1 : -1;
            }
        });
    }
    for (std::thread& thread : running) {
        thread.join();
    }
    return counts;
}

// This program run again as a caller, its output on a pipe.
struct Caller {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
};

Caller StartCaller(const std::string& arguments)
{
    SECURITY_ATTRIBUTES inherited {sizeof inherited, nullptr, TRUE};
    Caller caller;
    HANDLE write = nullptr;
    if (!CreatePipe(&caller.output, &write, &inherited, 0)) {
        return caller;
    }
    SetHandleInformation(caller.output, HANDLE_FLAG_INHERIT, 0);
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string command = "\"" + std::string(program) + "\" --caller " + arguments;
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info {};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        caller.process = info.hProcess;
        CloseHandle(info.hThread);
    }
    CloseHandle(write);
    return caller;
}

// The counts a caller printed, once it has ended.
std::vector<long long> Counts(Caller& caller)
{
    std::string text;
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(caller.output, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        text.append(buffer, read);
    }
    WaitForSingleObject(caller.process, INFINITE);
    CloseHandle(caller.process);
    CloseHandle(caller.output);
    std::vector<long long> counts;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        counts.push_back(std::atoll(text.substr(at, end - at).c_str()));
    }
    return counts;
}

// Every caller's calls: `callers` processes of one thread, or one process
// of `callers` threads (this one).
std::vector<long long> Run(const Inputs& in, char** argv, bool pkcs12, int callers, bool processes, double seconds)
{
    SECURITY_ATTRIBUTES inherited {sizeof inherited, nullptr, TRUE};
    HANDLE start = CreateEventA(&inherited, TRUE, FALSE, nullptr);
    std::vector<long long> counts;
    if (!processes) {
        std::thread go([start] {
            Sleep(100);
            SetEvent(start);
        });
        counts = CallAll(in, pkcs12, callers, seconds, start);
        go.join();
    } else {
        std::vector<Caller> running;
        for (int c = 0; c < callers; ++c) {
            std::string arguments;
            for (int i = 1; i <= 5; ++i) {
                arguments += std::string("\"") + argv[i] + "\" ";
            }
            arguments += std::string(pkcs12 ? "p12" : "der") + " 1 " +
                         std::to_string(reinterpret_cast<uintptr_t>(start));
            running.push_back(StartCaller(arguments));
        }
        Sleep(1500);  // every caller has loaded the DLL and waits
        SetEvent(start);
        for (Caller& caller : running) {
            const std::vector<long long> told = Counts(caller);
            counts.insert(counts.end(), told.begin(), told.end());
        }
    }
    CloseHandle(start);
    return counts;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool caller = argc == 10 && std::string(argv[1]) == "--caller";
    if (caller) {
        ++argv;
    } else if (argc != 6) {
        std::fprintf(stderr, "usage: turns_windows FOLDER CERT.der BUNDLE.p12 PASSWORD SECONDS\n");
        return 2;
    }
    Inputs in;
    if (!LoadConversions(argv[1], in.conversions)) {
        return 1;
    }
    in.der = ReadAll(argv[2]);
    in.bundle = ReadAll(argv[3]);
    in.password = argv[4];
    const double seconds = std::atof(argv[5]);
    if (caller) {
        const bool pkcs12 = std::string(argv[6]) == "p12";
        HANDLE start = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[8], nullptr, 10)));
        for (long long count : CallAll(in, pkcs12, std::atoi(argv[7]), seconds, start)) {
            std::printf("%lld\n", count);
        }
        return 0;
    }
    std::printf("| export | callers | calls/s | x one process | fewest/most | us per call |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    for (bool pkcs12 : {false, true}) {
        double alone = 0;
        for (bool processes : {true, false}) {
            for (int callers : {1, 2, 8}) {
                if (!processes && callers == 1) {
                    continue;  // one thread is one process
                }
                const std::vector<long long> counts = Run(in, argv, pkcs12, callers, processes, seconds);
                if (counts.size() != static_cast<std::size_t>(callers) ||
                    *std::min_element(counts.begin(), counts.end()) < 0) {
                    std::printf("| %s | %d %s | a call gave no texts | | | |\n",
                                pkcs12 ? "QVIKE_Pkcs12" : "QVIKE_DerToPem", callers,
                                processes ? "processes" : "threads");
                    continue;
                }
                long long done = 0;
                for (long long count : counts) {
                    done += count;
                }
                const double perSecond = done / seconds;
                if (callers == 1) {
                    alone = perSecond;
                }
                const long long fewest = *std::min_element(counts.begin(), counts.end());
                const long long most = *std::max_element(counts.begin(), counts.end());
                std::printf("| %s | %d %s | %.0f | %.2fx | %.2f | %.0f |\n", pkcs12 ? "QVIKE_Pkcs12" : "QVIKE_DerToPem",
                            callers, processes ? (callers == 1 ? "process" : "processes") : "threads", perSecond,
                            perSecond / alone, most > 0 ? static_cast<double>(fewest) / most : 0.0,
                            1e6 / perSecond);
            }
        }
    }
    return 0;
}
