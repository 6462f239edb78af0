// The mix of conversions that the concurrency suites make at once from
// several threads or processes: two certificates and three bundles, each
// with the texts it must give. The bundles differ where a text taken from
// another call would show: chain.p12 holds three certificates with friendly
// names, unicode-password.p12 one under another password, and
// empty-password.p12 gives its key unencrypted.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"

struct MixJob {
    std::string name;
    bool bundle = false;
    std::string input;
    std::string password;
    std::string pem;   // a certificate's PEM text, or a bundle's certificates
    std::string full;  // a bundle's full text, its keys decrypted
};

// The jobs, their texts not yet known.
inline std::vector<MixJob> MixJobs()
{
    std::vector<MixJob> jobs;
    for (const char* name : {"rsa2048.der", "ec-p256.der"}) {
        jobs.push_back({name, false, ReadFile(TestData(name)), "", "", ""});
    }
    for (const std::string name : {"chain", "unicode-password", "empty-password"}) {
        jobs.push_back({name, true, ReadFile(TestData(name + ".p12")), BundlePassword(name), "", ""});
    }
    return jobs;
}

// The job of the named test data file.
inline const MixJob& JobOf(const std::vector<MixJob>& jobs, const std::string& name)
{
    for (const MixJob& job : jobs) {
        if (job.name == name) {
            return job;
        }
    }
    ADD_FAILURE() << "no job " << name;
    return jobs.front();
}

// Each job's texts, from one call made while nothing else runs.
inline void TakeTextsFromOneCall(std::vector<MixJob>& jobs)
{
    for (MixJob& job : jobs) {
        if (!job.bundle) {
            const Converted c = CallDerToPem(job.input);
            EXPECT_EQ(c.result, QVIKE_OK) << job.name;
            job.pem = c.pem;
        } else {
            const Split s = CallPkcs12(job.input, job.password);
            EXPECT_EQ(s.result, QVIKE_OK) << job.name;
            job.pem = s.certs;
            int keys = 0;
            job.full = DecryptKeys(s.full, job.password, &keys);
            EXPECT_EQ(keys, job.password.empty() ? 0 : 1) << job.name;
            EXPECT_NE(job.full.find("PRIVATE KEY-----"), std::string::npos) << job.name;
        }
        EXPECT_NE(job.pem.find("-----END CERTIFICATE-----"), std::string::npos) << job.name;
    }
}

// Each job's texts, as the OpenSSL command line writes them.
inline void TakeTextsFromOracle(std::vector<MixJob>& jobs)
{
    for (MixJob& job : jobs) {
        if (!job.bundle) {
            job.pem = OracleDerToPem(TestData(job.name));
        } else {
            const std::string bundle = TestData(job.name + ".p12").string();
            job.pem = OraclePkcs12(bundle, job.password, true);
            job.full = DecryptKeys(OraclePkcs12(bundle, job.password, false), job.password);
        }
        EXPECT_NE(job.pem.find("-----END CERTIFICATE-----"), std::string::npos) << job.name;
    }
}

// What is wrong with one call of the job; empty when it gave its texts.
inline std::string CallOnce(const MixJob& job)
{
    if (!job.bundle) {
        const Converted c = CallDerToPem(job.input);
        if (c.result != QVIKE_OK || c.pem != job.pem) {
            return job.name + ": result " + std::to_string(c.result) + " and " + std::to_string(c.length) +
                   " bytes, not the certificate's text";
        }
        return {};
    }
    const Split s = CallPkcs12(job.input, job.password);
    if (s.result != QVIKE_OK || s.certs != job.pem) {
        return job.name + ": result " + std::to_string(s.result) + " and " + std::to_string(s.certsLength) +
               " bytes, not the bundle's certificates";
    }
    if (DecryptKeys(s.full, job.password) != job.full) {
        return job.name + ": " + std::to_string(s.fullLength) + " bytes, not the bundle's full text";
    }
    return {};
}

struct MixOutcome {
    int wrong = 0;      // calls that did not give their texts
    std::string first;  // what the first of them gave
};

// Makes `calls` calls, through the jobs in turn from job `start`.
inline MixOutcome RunMix(const std::vector<MixJob>& jobs, int calls, int start)
{
    MixOutcome outcome;
    for (int i = 0; i < calls; ++i) {
        const std::string fault = CallOnce(jobs[static_cast<std::size_t>(start + i) % jobs.size()]);
        if (!fault.empty() && outcome.wrong++ == 0) {
            outcome.first = "call " + std::to_string(i) + ": " + fault;
        }
    }
    return outcome;
}

// Runs `threads` threads at once, thread t making `calls` calls of the mix
// from job t on: the calls that did not give their texts, in all; each
// thread's first is told on the standard error.
inline int RunMixInThreads(const std::vector<MixJob>& jobs, int threads, int calls)
{
    std::vector<MixOutcome> outcomes(static_cast<std::size_t>(threads));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] { outcomes[static_cast<std::size_t>(t)] = RunMix(jobs, calls, t); });
    }
    int wrong = 0;
    for (int t = 0; t < threads; ++t) {
        running[static_cast<std::size_t>(t)].join();
        const MixOutcome& outcome = outcomes[static_cast<std::size_t>(t)];
        if (outcome.wrong != 0) {
            std::fprintf(stderr, "thread %d: %d wrong, first %s\n", t, outcome.wrong, outcome.first.c_str());
        }
        wrong += outcome.wrong;
    }
    return wrong;
}

// The times of a run's calls (-1 for one that came back without its texts),
// every caller calling all along: each call has its texts, and none took
// longer than its own turn and one of every other caller's, twice over for
// the noise of a shared machine. A turn is the run's time over its calls,
// which are made one at a time.
inline void ExpectTurnsInOrderOfArrival(const std::vector<double>& times, double runSeconds, int callers)
{
    EXPECT_EQ(std::count(times.begin(), times.end(), -1.0), 0) << "calls that came back without their texts";
    const double turn = runSeconds / static_cast<double>(times.size());
    const double longest = *std::max_element(times.begin(), times.end());
    std::printf("longest call %.4f s, one turn %.4f s: %.1f turns with %d callers\n", longest, turn,
                longest / turn, callers);
    EXPECT_LE(longest / turn, 2.0 * callers);
}
