// A picture of the final fits: one horizontal stacked bar per fitted sample, written
// directly as SVG text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver.hpp"
#include "tesmar/records.hpp"

namespace tesmar {

// One bar per sample (its final fit) in the order added, the sample name left of the
// bar and the score right of it; each segment shows its percentage with one decimal
// (and the population's name when there is room). Every population has a colour that
// depends only on its name (see populationColours). The rows come in blocks of
// kBlockRows, each under a header with the axis and beside a legend of the populations
// that appear in that block, so that a legend is always next to the bars it explains.
// Names too long for their column are shortened in the middle; hovering shows them
// in full.
class SvgChart {
public:
    explicit SvgChart(const std::vector<std::string>& ids);

    // Keeps what the bar needs: the name, the entries of the result line and the fine
    // score.
    void add(const std::string& sampleId, const SampleFit& fit);

    std::size_t size() const { return bars_.size(); }

    // The whole SVG document (UTF-8, ending in a line feed).
    std::string render() const;

    // Bars per block: 800 px, so that every bar is within a screen of its legend.
    static constexpr std::size_t kBlockRows = 40;

private:
    struct Bar {
        std::string name;
        std::vector<FitEntry> entries;
        float score;
    };
    class Renderer;

    std::vector<std::string> ids_;
    std::vector<Bar> bars_;
    AnswerColours shown_;  // the populations of the bars, and their colours
};

// The number of colours populationColours chooses from.
inline constexpr std::size_t kPaletteSize = 64;

// A name as SVG character data or attribute value: valid UTF-8 is kept, a byte that
// is not (a name in a legacy 8-bit encoding) is read as Latin-1 from 0xA0 up and as
// U+FFFD below; tab, CR and LF become spaces and the other control characters, which
// XML does not allow, U+FFFD; & < > " ' become entities. A name of more than
// `maxChars` characters (0: no limit) is shortened in the middle to `maxChars`
// characters: its start, "…", its end (the end gets the odd character).
std::string svgText(std::string_view text, std::size_t maxChars = 0);

}  // namespace tesmar
