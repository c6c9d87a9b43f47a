// Runs a fuzz entry point without libFuzzer: every seed of its corpus, then seeded mutations of
// them. Standard library only, so the ordinary and the sanitizer builds run every parser's entry
// point as a test. Every entry point is linked in; the first argument names the one to run.
//
//   fuzz_replay <subsystem>_<Name> <corpus folder or file>...
//   QUELLAR_FUZZ_SEED        the mutation seed (default 1)
//   QUELLAR_FUZZ_ITERATIONS  how many mutated inputs to run (default 2000)
//   QUELLAR_FUZZ_SECONDS     stop mutating after this many seconds (default 3)
//   QUELLAR_FUZZ_DUMP        write each input to this file before running it, so the file left
//                            after a crash is the input that caused it

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/FuzzEntries.h"

namespace {

using quellar::fuzzing::FuzzEntry;

using Bytes = std::vector<uint8_t>;

uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    return std::strtoull(text, nullptr, 10);
}

void AddSeedFile(const std::filesystem::path& path, std::vector<Bytes>& seeds)
{
    std::ifstream in(path, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const FuzzEntry* EntryNamed(const char* name)
{
    for (size_t i = 0; i < quellar::fuzzing::kFuzzEntryCount; ++i) {
        if (std::strcmp(quellar::fuzzing::kFuzzEntries[i].name, name) == 0)
            return &quellar::fuzzing::kFuzzEntries[i];
    }
    return nullptr;
}

std::vector<Bytes> LoadSeeds(int argc, char** argv)
{
    std::vector<Bytes> seeds;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end()); // the same order on every machine
            for (const auto& file : files)
                AddSeedFile(file, seeds);
        } else if (std::filesystem::is_regular_file(path)) {
            AddSeedFile(path, seeds);
        } else {
            std::fprintf(stderr, "fuzz replay: no corpus at %s\n", argv[i]);
        }
    }
    if (seeds.empty())
        seeds.emplace_back();
    return seeds;
}

class Mutator {
public:
    Mutator(uint64_t seed, const std::vector<Bytes>& seeds)
        : random_(seed)
        , seeds_(seeds)
    {
    }

    Bytes Next()
    {
        Bytes input = seeds_[Below(seeds_.size())];
        const size_t rounds = 1 + Below(4);
        for (size_t i = 0; i < rounds; ++i)
            MutateOnce(input);
        return input;
    }

private:
    size_t Below(size_t limit) { return limit ? static_cast<size_t>(random_() % limit) : 0; }

    uint8_t BoundaryByte()
    {
        static constexpr uint8_t kBytes[] = { 0x00, 0xFF, '\r', '\n', ' ', ':', '0', '1', '9', 0x7F, 0x80 };
        return kBytes[Below(sizeof kBytes)];
    }

    void SetField(Bytes& input)
    {
        static constexpr size_t kWidths[] = { 1, 2, 4 };
        const size_t width = kWidths[Below(3)];
        if (input.size() < width)
            return;
        const size_t at = Below(input.size() - width + 1);
        uint32_t value = 0;
        switch (Below(4)) {
        case 0: value = 0; break;
        case 1: value = 0xFFFFFFFFu; break;
        case 2: value = 0x7FFFFFFFu; break;
        default: value = 0x80000000u >> (8 * (4 - width)); break;
        }
        const bool bigEndian = Below(2) == 0; // formats here come in both byte orders
        for (size_t i = 0; i < width; ++i) {
            const size_t shift = 8 * (bigEndian ? width - 1 - i : i);
            input[at + i] = static_cast<uint8_t>(value >> shift);
        }
    }

    void MutateOnce(Bytes& input)
    {
        switch (Below(8)) {
        case 0: // bit flip
            if (!input.empty())
                input[Below(input.size())] ^= static_cast<uint8_t>(1u << Below(8));
            break;
        case 1: // overwritten byte
            if (!input.empty())
                input[Below(input.size())] = static_cast<uint8_t>(random_());
            break;
        case 2: // inserted bytes
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(Below(input.size() + 1)), 1 + Below(8),
                static_cast<uint8_t>(random_()));
            break;
        case 3: // deleted bytes
            if (!input.empty()) {
                const size_t at = Below(input.size());
                const size_t count = std::min(input.size() - at, 1 + Below(16));
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                    input.begin() + static_cast<std::ptrdiff_t>(at + count));
            }
            break;
        case 4: // boundary byte
            if (!input.empty())
                input[Below(input.size())] = BoundaryByte();
            break;
        case 5: { // splice: this input's head, another seed's tail
            const Bytes& other = seeds_[Below(seeds_.size())];
            const size_t head = Below(input.size() + 1);
            const size_t tail = Below(other.size() + 1);
            input.resize(head);
            input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(tail), other.end());
            break;
        }
        case 6: // truncation
            input.resize(Below(input.size() + 1));
            break;
        default: // a length-like field set to 0, -1 or a huge value
            SetField(input);
            break;
        }
    }

    std::mt19937_64 random_;
    const std::vector<Bytes>& seeds_;
};

void RunOne(const FuzzEntry& entry, const Bytes& input, const char* dumpPath)
{
    if (dumpPath) {
        std::ofstream out(dumpPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    // A heap copy of exactly the input's size, so a sanitizer sees any read past its end.
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() ? input.size() : 1]);
    std::copy(input.begin(), input.end(), copy.get());
    entry.run(copy.get(), input.size());
}

} // namespace

int main(int argc, char** argv)
{
    const FuzzEntry* entry = argc > 1 ? EntryNamed(argv[1]) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "usage: fuzz_replay <subsystem>_<Name> <corpus folder or file>...\nentry points:");
        for (size_t i = 0; i < quellar::fuzzing::kFuzzEntryCount; ++i)
            std::fprintf(stderr, " %s", quellar::fuzzing::kFuzzEntries[i].name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    const std::vector<Bytes> seeds = LoadSeeds(argc, argv);
    const uint64_t seed = EnvNumber("QUELLAR_FUZZ_SEED", 1);
    const uint64_t iterations = EnvNumber("QUELLAR_FUZZ_ITERATIONS", 2000);
    const auto budget = std::chrono::seconds(EnvNumber("QUELLAR_FUZZ_SECONDS", 3));
    const char* dumpPath = std::getenv("QUELLAR_FUZZ_DUMP");

    for (const Bytes& input : seeds)
        RunOne(*entry, input, dumpPath);

    Mutator mutator(seed, seeds);
    const auto start = std::chrono::steady_clock::now();
    uint64_t ran = 0;
    while (ran < iterations && std::chrono::steady_clock::now() - start < budget) {
        RunOne(*entry, mutator.Next(), dumpPath);
        ++ran;
    }
    std::printf("fuzz replay %s: %zu seeds, %llu of %llu mutations, seed %llu\n", entry->name, seeds.size(),
        static_cast<unsigned long long>(ran), static_cast<unsigned long long>(iterations),
        static_cast<unsigned long long>(seed));
    return 0;
}
