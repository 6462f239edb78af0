// The original exports taking turns in one folder: calls/s of 1, 2 and 8
// processes, and of as many threads of one process, for QVIKE_DerToPem (a
// certificate of about 1 KB) and QVIKE_Pkcs12 (a bundle of one certificate
// and its key); each against one process alone, and how fair the turns were
// (the fewest calls of a caller over the most). Then the handoff: the time
// from one turn's release to the next turn's start, between processes that
// take the lock as a call does and keep it for 100 us.
// Usage: turns_bench SECONDS (at each point), in an empty folder of its own.
// The library's code is linked in, with the lock every shipped build has.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "call_lock.h"
#include "trn46ce.h"

namespace {

using Clock = std::chrono::steady_clock;

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Memory that the processes forked after it share.
template <typename T>
T* Shared(std::size_t count)
{
    void* memory = mmap(nullptr, sizeof(T) * count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<T*>(memory);
}

// What each caller counts: its calls that gave their texts, and those that
// did not.
struct Count {
    long long done = 0;
    long long lost = 0;
};

// Runs `callers` callers, each a process or a thread of this one, that call
// `call` until the end; true from call when it gave its texts.
std::vector<Count> RunCallers(int callers, bool processes, double seconds, const std::function<bool()>& call)
{
    Count* counts = Shared<Count>(callers);
    std::atomic<long long>* start = Shared<std::atomic<long long>>(1);
    new (start) std::atomic<long long>(0);
    const auto body = [&](int caller) {
        while (start->load() == 0) {
            std::this_thread::yield();
        }
        const long long end = start->load() + static_cast<long long>(seconds * 1e9);
        while (NowNs() < end) {
            ++(call() ? counts[caller].done : counts[caller].lost);
        }
    };
    std::vector<pid_t> children;
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        if (processes) {
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                body(c);
                _exit(0);
            }
            children.push_back(pid);
        } else {
            threads.emplace_back(body, c);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    start->store(NowNs());
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (pid_t pid : children) {
        waitpid(pid, nullptr, 0);
    }
    std::vector<Count> result(counts, counts + callers);
    munmap(counts, sizeof(Count) * callers);
    munmap(start, sizeof *start);
    return result;
}

void PrintThroughput(const char* name, const std::function<bool()>& call, double seconds)
{
    double alone = 0;
    for (bool processes : {true, false}) {
        for (int callers : {1, 2, 8}) {
            if (!processes && callers == 1) {
                continue;  // one thread is one process
            }
            const std::vector<Count> counts = RunCallers(callers, processes, seconds, call);
            long long done = 0;
            long long lost = 0;
            long long fewest = counts[0].done;
            long long most = counts[0].done;
            for (const Count& count : counts) {
                done += count.done;
                lost += count.lost;
                fewest = std::min(fewest, count.done);
                most = std::max(most, count.done);
            }
            const double perSecond = done / seconds;
            if (callers == 1) {
                alone = perSecond;
            }
            std::printf("| %-14s | %d %-9s | %9.0f | %5.2fx | %11.2f | %4lld |\n", name, callers,
                        processes ? (callers == 1 ? "process" : "processes") : "threads", perSecond,
                        perSecond / alone, most > 0 ? static_cast<double>(fewest) / most : 0.0, lost);
        }
    }
}

// One turn of the lock: when it started and when it was given up.
struct Turn {
    long long start = 0;
    long long release = 0;
};

// The handoffs between `processes` processes that take the lock as a call
// does and keep it for 100 us: the time from each release to the start of
// the turn after it, in microseconds, sorted.
std::vector<double> Handoffs(int processes, double seconds)
{
    constexpr std::size_t kMostTurns = 100000;
    Turn* turns = Shared<Turn>(kMostTurns * processes);
    std::atomic<std::size_t>* taken = Shared<std::atomic<std::size_t>>(1);
    new (taken) std::atomic<std::size_t>(0);
    const std::function<bool()> turn = [&] {
        const CallLock lock;
        if (!lock.held()) {
            return false;
        }
        const long long start = NowNs();
        while (NowNs() - start < 100000) {
        }
        const std::size_t at = taken->fetch_add(1);
        if (at < kMostTurns * processes) {
            turns[at].start = start;
            turns[at].release = NowNs();
        }
        return true;
    };
    RunCallers(processes, true, seconds, turn);
    std::vector<Turn> all(turns, turns + std::min(taken->load(), kMostTurns * processes));
    munmap(turns, sizeof(Turn) * kMostTurns * processes);
    munmap(taken, sizeof *taken);
    std::sort(all.begin(), all.end(), [](const Turn& a, const Turn& b) { return a.start < b.start; });
    std::vector<double> handoffs;
    for (std::size_t i = 1; i < all.size(); ++i) {
        handoffs.push_back((all[i].start - all[i - 1].release) / 1e3);
    }
    std::sort(handoffs.begin(), handoffs.end());
    return handoffs;
}

double Quantile(const std::vector<double>& sorted, double q)
{
    return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(q * (sorted.size() - 1))];
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2;
    const std::string der = ReadBytes(BenchData("der-1k.der"));
    const std::string bundle = ReadBytes(BenchData("modern-1.p12"));
    const std::string password = ReadBytes(BenchData("password.txt"));
    const auto derToPem = [&der] {
        static thread_local std::vector<unsigned char> out(QVIKE_MAX_BYTES);
        int32_t length = 0;
        return QVIKE_DerToPem(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int32_t>(der.size()),
                              out.data(), &length) == QVIKE_OK &&
               length > 0;
    };
    const auto pkcs12 = [&bundle, &password] {
        static thread_local std::vector<unsigned char> certs(QVIKE_MAX_BYTES);
        static thread_local std::vector<unsigned char> full(QVIKE_MAX_BYTES);
        int32_t certsLength = 0;
        int32_t fullLength = 0;
        return QVIKE_Pkcs12(reinterpret_cast<const unsigned char*>(bundle.data()),
                            static_cast<int32_t>(bundle.size()), reinterpret_cast<const unsigned char*>(password.data()),
                            static_cast<int32_t>(password.size()), certs.data(), &certsLength, full.data(),
                            &fullLength) == QVIKE_OK &&
               certsLength > 0 && fullLength > 0;
    };
    std::printf("Turns of the original exports in one folder, %.1f s at each point\n\n", seconds);
    std::printf("| export         | callers     |   calls/s |  x one | fewest/most | lost |\n");
    std::printf("|----------------|-------------|-----------|--------|-------------|------|\n");
    PrintThroughput("QVIKE_DerToPem", derToPem, seconds);
    PrintThroughput("QVIKE_Pkcs12", pkcs12, seconds);
    std::printf("\nHandoff between processes that keep the lock 100 us (microseconds)\n\n");
    std::printf("| processes | turns  | median |  90 %% |  99 %% |\n");
    std::printf("|-----------|--------|--------|-------|-------|\n");
    for (int processes : {2, 8}) {
        const std::vector<double> handoffs = Handoffs(processes, seconds);
        std::printf("| %9d | %6zu | %6.1f | %5.1f | %5.1f |\n", processes, handoffs.size() + 1,
                    Quantile(handoffs, 0.5), Quantile(handoffs, 0.9), Quantile(handoffs, 0.99));
    }
    return 0;
}
