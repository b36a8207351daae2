// Fits the samples of a sample table against a reference table through the tesmar
// library and prints each fit: the populations with their proportions and the score.
//
//   fit_example REFERENCE SAMPLES [REFPOPS]
//
// Both tables are tab-separated with a header line, as the shipped example is.
#include <cstdio>
#include <string>

#include <tesmar/tesmar.hpp>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fit_example REFERENCE SAMPLES [REFPOPS]\n");
        return 2;
    }
    const int refpops = argc > 3 ? std::stoi(argv[3]) : 12;
    try {
        // The reference table: 12 populations of 12 components, a header line.
        tesmar::InputLog log;
        tesmar::LineReader refLines = tesmar::LineReader::open(argv[1], "reference file");
        const tesmar::TableFormat format{"\t", true};
        tesmar::Reference reference = tesmar::readReference(refLines, argv[1], format, refpops, refpops, log);
        for (const std::string& note : log.take()) std::fprintf(stderr, "%s\n", note.c_str());

        // The engine with the command line's default settings, and a fitter that
        // carries the band statistics from sample to sample.
        tesmar::FitSettings settings;
        settings.choosebest = 1;
        const std::vector<std::string> names = reference.ids;
        tesmar::SampleFitter fitter(tesmar::Engine(std::move(reference), settings));

        tesmar::LineReader sampleLines = tesmar::LineReader::open(argv[2], "sample file");
        tesmar::SampleReader samples(sampleLines, argv[2], format, refpops, log);
        tesmar::Sample sample;
        while (samples.next(sample)) {
            const tesmar::SampleFit fit = fitter.fit(sample);
            std::printf("%s:", fit.sample.c_str());
            for (const tesmar::FitEntry& e : tesmar::fitEntries(fit)) {
                std::printf(" %s %.1f%%", names[static_cast<std::size_t>(e.pop)].c_str(), e.share * 100.0);
            }
            std::printf("  (score %g)\n", fit.fine.score);
        }
        for (const std::string& note : log.take()) std::fprintf(stderr, "%s\n", note.c_str());
    } catch (const tesmar::Error& e) {
        std::fprintf(stderr, "fit_example: %s\n", e.what());
        return 1;
    }
    return 0;
}
