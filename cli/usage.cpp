#include "usage.hpp"

#include <string_view>

#include "tesmar/tesmar.hpp"

namespace tesmar {

std::string versionText() { return std::string("tesmar ") + version() + "\n"; }

std::string usageText() {
    return "Usage: tesmar -file SAMPLES -ref REFERENCE -refpops R [option value]...\n"
           "       tesmar --help | --version\n"
           "\n"
           "Explains every sample of SAMPLES as a mixture of up to three of the R reference\n"
           "populations of REFERENCE and writes one result line per sample.\n"
           "\n"
           "Every option takes a value. When an option is given twice, the first counts;\n"
           "an option standing last on the command line is ignored.\n"
           "\n"
           "Required:\n"
           "  -file FILE         sample file: one line per sample, identifier first,\n"
           "                     then one value per component\n"
           "  -ref FILE          reference file: one line per population, same layout\n"
           "  -refpops R         number of reference populations, 3 or more; also the\n"
           "                     number of components unless -components says otherwise\n"
           "\n"
           "Files and format:\n"
           "  -components C      number of components (value fields) of every profile,\n"
           "                     1 or more (default: R)\n"
           "  -out FILE          result file (default: SAMPLES.out)\n"
           "  -delim D           field delimiter of both files: tab, space, colon,\n"
           "                     semicolon, comma (or upper case), or any text\n"
           "                     (default: tab)\n"
           "  -refdelim D        the reference file's delimiter, when it differs from\n"
           "                     the sample file's; same values (default: -delim's)\n"
           "  -header yes        the sample file's first line is a header (default: no)\n"
           "  -refheader yes     the reference file's first line is a header (default: no)\n"
           "  -refgroup SEP      average reference rows whose names share the text before\n"
           "                     SEP (a -delim keyword or any text) into one population\n"
           "                     (default: every row is a population)\n"
           "\n"
           "Search:\n"
           "  -choosebest N      triples searched: 0 every triple; 1 those with the best\n"
           "                     single population; 2 those with the two best; 3 only\n"
           "                     the three best (default: 0)\n"
           "  -step S            grid step of the searches, 0.001 or more (default: 0.05)\n"
           "  -a1 F              band fraction of the coarse search, 0 to 1 (default: 0.1)\n"
           "  -a2 F              band fraction of the candidate triples, 0 to 1\n"
           "                     (default: 0.1)\n"
           "  -a3 F              band fraction of the fine search, 0 to 1 (default: 0.1)\n"
           "  -combinatorics no  rank only: fit nothing, write no result line\n"
           "                     (default: yes)\n"
           "\n"
           "Reports:\n"
           "  -best FILE         also write each sample's best mixture to FILE: the\n"
           "                     mixture with the lowest score, largest share first,\n"
           "                     its score and its distance to the sample (default: none)\n"
           "  -sources N         the best mixture holds at most N populations, 1 or more,\n"
           "                     or all (default: 3; more than 3 needs the solver)\n"
           "  -report FILE       also write the alternatives behind each fit to FILE\n"
           "                     (default: none)\n"
           "  -top N             rows of each kind per sample in the report (default: 10)\n"
           "  -svg FILE          also draw a chart of the fits to FILE (default: none)\n"
           "  -draw best|band    the answer the chart draws: best, the best mixture, or\n"
           "                     band, the result line's band answer (default: best\n"
           "                     when -best is given, else band)\n"
           "\n"
           "Running:\n"
           "  -threads N         worker threads, 1 to 256, or 0 for every core\n"
           "                     (default: 0)\n"
           "  -kernel K          fast, or reference for the plain scalar searches;\n"
           "                     avx512, avx2, baseline force one instruction set\n"
           "                     (default: fast)\n"
           "  -chunk I/N         fit only piece I of N consecutive pieces of the\n"
           "                     samples; the pieces' files put together in order are\n"
           "                     the whole run's (default: the whole sample file)\n"
           "  -missing X         accepted and ignored\n"
           "  -plimit X          accepted and ignored\n"
           "\n"
           "Example (writes samples.txt.out):\n"
           "  tesmar -file samples.txt -ref reference.txt -refpops 12 \\\n"
           "         -header yes -refheader yes\n"
           "\n"
           "Exit status: 0 after a completed run, 1 after any error (reported on\n"
           "standard error). See man tesmar for the input and result formats.\n";
}

std::string usageSummary() {
    const std::string full = usageText();
    return full.substr(0, full.find("Files and format:")) + "Run tesmar --help for every option.\n";
}

std::optional<std::string> informationRequest(int argc, const char* const* argv) {
    if (argc != 2) return std::nullopt;
    const std::string_view arg(argv[1]);
    if (arg == "-h" || arg == "-help" || arg == "--help") return usageText();
    if (arg == "--version") return versionText();
    return std::nullopt;
}

}  // namespace tesmar
