// Explains every sample of a table as a mixture of reference populations through the
// tesmar library: one run over the two tables, each sample's best mixture printed as it
// arrives (largest share first), and the notes about what was read.
//
//   fit_example REFERENCE SAMPLES [NAME VALUE]...    (the command line's options without the dash)
//   fit_example reference.txt samples.txt refheader yes header yes choosebest 1
#include <cstdio>
#include <vector>

#include <tesmar/tesmar.hpp>

struct Printer final : tesmar::RunOutput {
    const tesmar::Run* run = nullptr;
    void fits(std::span<const tesmar::SampleFit> fits) override {
        for (const tesmar::SampleFit& fit : fits) {
            if (!fit.best) continue;  // ranked only (combinatorics no)
            std::printf("%s:", tesmar::sampleLabel(fit).c_str());
            for (const tesmar::FitEntry& e : tesmar::largestFirst(tesmar::bestEntries(*fit.best)))
                std::printf(" %s %s", run->reference().ids[e.pop].c_str(), tesmar::percentText(e.share).c_str());
            std::printf("  (score %s)\n", tesmar::numberText(fit.best->score).c_str());
        }
    }
    void note(const tesmar::Message& note) override { std::fprintf(stderr, "%s\n", note.text().c_str()); }
};

int main(int argc, char** argv) try {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: fit_example REFERENCE SAMPLES [NAME VALUE]...\n");
        return 2;
    }
    std::vector<tesmar::Option> options;  // the first of a name counts: this program's defaults come last
    for (int i = 3; i + 1 < argc; i += 2) options.push_back({argv[i], argv[i + 1], std::nullopt});
    options.push_back({"refpops", "all", std::nullopt});
    tesmar::RunSettings settings = tesmar::resolveOptions(options, tesmar::Required{});
    settings.fit.bestMixture = true;  // the mixture with the lowest score: what to read first

    Printer printer;
    for (const tesmar::Message& note : settings.notes) printer.note(note);
    tesmar::Run run(settings, tesmar::TableInput::file(argv[1]), tesmar::TableInput::file(argv[2]));
    printer.run = &run;
    run.fit(printer, tesmar::RunOptions{.results = false});  // records, not the result file
    for (const tesmar::Message& note : run.closingNotes()) printer.note(note);
    return 0;
} catch (const tesmar::Error& e) {
    std::fprintf(stderr, "fit_example: %s\n", e.what());
    return 1;
}
