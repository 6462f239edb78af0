// The runner's PEM writer (its own base64) against libcrypto's
// EVP_EncodeBlock taking the same lines of 48 bytes, on 1 KB and 64 KB of
// input: the text of a certificate of that size, without its parse.
#include <cstddef>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "certificate_fast_path.h"

namespace {

std::vector<unsigned char> Input(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    return bytes;
}

void Own(benchmark::State& state)
{
    const std::vector<unsigned char> input = Input(static_cast<std::size_t>(state.range(0)));
    std::string text(PemSize(input.size()), '\0');
    for (auto _ : state) {
        WritePem(input.data(), input.size(), text.data());
        benchmark::DoNotOptimize(text.data());
    }
}

void EncodeBlock(benchmark::State& state)
{
    const std::vector<unsigned char> input = Input(static_cast<std::size_t>(state.range(0)));
    std::string text(PemSize(input.size()), '\0');
    for (auto _ : state) {
        auto* at = reinterpret_cast<unsigned char*>(text.data());
        for (std::size_t done = 0; done < input.size(); done += 48) {
            const std::size_t chunk = input.size() - done < 48 ? input.size() - done : 48;
            at += EVP_EncodeBlock(at, input.data() + done, static_cast<int>(chunk));
            *at++ = '\n';
        }
        benchmark::DoNotOptimize(text.data());
    }
}

}  // namespace

BENCHMARK(Own)->Name("PemText/own")->Arg(1024)->Arg(65536);
BENCHMARK(EncodeBlock)->Name("PemText/EVP_EncodeBlock")->Arg(1024)->Arg(65536);
BENCHMARK_MAIN();
