// Explains every sample of a sample table as a mixture of reference populations
// through the tesmar library: the settings resolved from options, the reference read
// (and grouped, when asked), the samples fitted in a run that hands back each window's
// fits as records (the best mixture, then the band answer of the result line), and the
// notes about what was read.
//
//   fit_example REFERENCE SAMPLES [NAME VALUE]...
//   fit_example reference.txt samples.txt refheader yes header yes choosebest 1
//
// NAME and VALUE are the command line's options without the dash.
#include <cstdio>
#include <string>
#include <vector>

#include <tesmar/tesmar.hpp>

namespace {

// Prints each sample's best mixture, then the band answer of its result line, as its
// window's fits arrive; and the notes.
class Printer final : public tesmar::RunOutput {
public:
    explicit Printer(std::vector<std::string> names) : names_(std::move(names)) {}
    void fits(std::span<const tesmar::SampleFit> fits) override {
        for (const tesmar::SampleFit& fit : fits) {
            std::printf("%s\n  best:", tesmar::sampleLabel(fit).c_str());
            if (fit.best) {
                for (const tesmar::FitEntry& e : tesmar::largestFirst(tesmar::bestEntries(*fit.best))) print(e);
                std::printf("  (score %s)\n", tesmar::numberText(fit.best->score).c_str());
            }
            std::printf("  band:");
            for (const tesmar::FitEntry& e : tesmar::largestFirst(entries(fit))) print(e);
            std::printf("  (score %s)\n", tesmar::numberText(fit.fine.score).c_str());
        }
    }
    void note(const tesmar::Message& note) override { std::fprintf(stderr, "%s\n", note.text().c_str()); }

private:
    void print(const tesmar::FitEntry& e) const {
        std::printf(" %s %.1f%%", names_[static_cast<std::size_t>(e.pop)].c_str(), e.share * 100.0);
    }
    static std::vector<tesmar::FitEntry> entries(const tesmar::SampleFit& fit) {
        const tesmar::FitEntries band = tesmar::fitEntries(fit);
        return {band.begin(), band.end()};
    }
    std::vector<std::string> names_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: fit_example REFERENCE SAMPLES [NAME VALUE]...\n");
        return 2;
    }
    try {
        // The options by the command line's names; the first of a name counts, so the
        // defaults of this program come last.
        std::vector<tesmar::Option> options;
        for (int i = 3; i + 1 < argc; i += 2) options.push_back({argv[i], argv[i + 1], std::nullopt});
        options.push_back({"refpops", "all", std::nullopt});
        tesmar::RunSettings settings = tesmar::resolveOptions(options, tesmar::Required{});
        settings.fit.bestMixture = true;  // the mixture with the lowest score, read first
        Printer printer({});
        for (const tesmar::Message& note : settings.notes) printer.note(note);

        tesmar::InputLog log;
        tesmar::LineReader refLines = tesmar::LineReader::open(argv[1], "reference file");
        tesmar::Reference reference = tesmar::loadReference(refLines, argv[1], settings.reference, log);
        printer = Printer(reference.ids);
        tesmar::SampleFitter fitter(tesmar::Engine(std::move(reference), settings.fit));

        tesmar::LineReader sampleLines = tesmar::LineReader::open(argv[2], "sample file");
        tesmar::SampleReader samples(sampleLines, argv[2], settings.sampleFormat, fitter.engine().reference().cols,
                                     log);
        samples.expectReference(fitter.engine().reference());
        tesmar::RunOptions run;
        run.results = false;  // the fits are printed as records, not as the result file
        const tesmar::RunSummary summary = tesmar::runSamples(fitter, samples, log, run, printer);
        if (const tesmar::Message note = log.badFieldNote(); !note.empty()) printer.note(note);
        for (const tesmar::Message& note : tesmar::summaryNotes(summary)) printer.note(note);
    } catch (const tesmar::Error& e) {
        std::fprintf(stderr, "fit_example: %s\n", e.what());
        return 1;
    }
    return 0;
}
