// Explains every sample of a sample table as a mixture of reference populations
// through the tesmar library: the settings resolved from options, one run over the two
// tables, each window's fits printed as they arrive (the best mixture, then the band
// answer of the result line), and the notes about what was read.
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

class Printer final : public tesmar::RunOutput {
public:
    const tesmar::Reference* reference = nullptr;
    void fits(std::span<const tesmar::SampleFit> fits) override {
        for (const tesmar::SampleFit& fit : fits) {
            std::printf("%s\n  best:", tesmar::sampleLabel(fit).c_str());
            if (fit.best) {
                for (const tesmar::FitEntry& e : tesmar::largestFirst(tesmar::bestEntries(*fit.best))) print(e);
                std::printf("  (score %s)\n", tesmar::numberText(fit.best->score).c_str());
            }
            std::printf("  band:");
            const tesmar::FitEntries band = tesmar::fitEntries(fit);
            for (const tesmar::FitEntry& e : tesmar::largestFirst({band.begin(), band.end()})) print(e);
            std::printf("  (score %s)\n", tesmar::numberText(fit.fine.score).c_str());
        }
    }
    void note(const tesmar::Message& note) override { std::fprintf(stderr, "%s\n", note.text().c_str()); }

private:
    void print(const tesmar::FitEntry& e) const {
        std::printf(" %s %.1f%%", reference->ids[static_cast<std::size_t>(e.pop)].c_str(), e.share * 100.0);
    }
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

        Printer printer;
        for (const tesmar::Message& note : settings.notes) printer.note(note);
        tesmar::Run run(settings, tesmar::TableInput::file(argv[1]), tesmar::TableInput::file(argv[2]));
        run.prepare(printer);
        printer.reference = &run.reference();
        tesmar::RunOptions output;
        output.results = false;  // the fits are printed as records, not as the result file
        run.fit(printer, output);
        for (const tesmar::Message& note : run.closingNotes()) printer.note(note);
    } catch (const tesmar::Error& e) {
        std::fprintf(stderr, "fit_example: %s\n", e.what());
        return 1;
    }
    return 0;
}
