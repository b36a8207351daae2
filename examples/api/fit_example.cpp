// Explains every sample of a sample table as a mixture of reference populations
// through the tesmar library: the settings resolved from options, the reference read
// (and grouped, when asked), the samples fitted in a run that hands back each window's
// fits as records, and the notes about what was read.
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

// Prints each sample's answer as its window's fits arrive, and the notes.
class Printer final : public tesmar::RunOutput {
public:
    explicit Printer(std::vector<std::string> names) : names_(std::move(names)) {}
    void fits(std::span<const tesmar::SampleFit> fits) override {
        for (const tesmar::SampleFit& fit : fits) {
            std::printf("%s:", fit.sample.c_str());
            for (const tesmar::FitEntry& e : tesmar::fitEntries(fit)) {
                std::printf(" %s %.1f%%", names_[static_cast<std::size_t>(e.pop)].c_str(), e.share * 100.0);
            }
            std::printf("  (score %s)\n", tesmar::numberText(fit.fine.score).c_str());
        }
    }
    void note(const tesmar::Message& note) override { std::fprintf(stderr, "%s\n", note.text().c_str()); }

private:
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
        const tesmar::RunSettings settings = tesmar::resolveOptions(options, tesmar::Required{});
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
