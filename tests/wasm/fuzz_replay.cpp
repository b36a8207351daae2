// Runs the differential fuzzer's check (fuzz/fuzz_engines.cpp) where libFuzzer does
// not run, as in WebAssembly under Node: on every file named on the command line (a
// corpus), then on pseudo-random inputs.
//
//   fuzz_replay [--random N] [--seed S] [FILE...]
//
// An input whose kernels differ from the reference aborts, after printing the
// difference; the exit status is then not 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    long randomInputs = 300;
    unsigned long seed = 1;
    std::size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--random") == 0 && i + 1 < argc) {
            randomInputs = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoul(argv[++i], nullptr, 10);
        } else {
            std::FILE* f = std::fopen(argv[i], "rb");
            if (!f) {
                std::fprintf(stderr, "fuzz_replay: cannot read %s\n", argv[i]);
                return 2;
            }
            std::vector<std::uint8_t> bytes;
            for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
            std::fclose(f);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++files;
        }
    }
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    std::vector<std::uint8_t> bytes;
    for (long n = 0; n < randomInputs; ++n) {
        bytes.resize(std::uniform_int_distribution<std::size_t>(16, 600)(rng));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("fuzz_replay: %zu file(s) and %ld random input(s), every kernel as the reference\n", files,
                randomInputs);
    return 0;
}
