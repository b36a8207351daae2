// A picture of the final fits: one horizontal stacked bar per fitted sample, written
// directly as SVG text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver.hpp"

namespace tesmar {

// One bar per sample (its final fit) in the order added, one colour per reference
// population, a legend of the populations that appear in some bar (in population
// order), the sample name left of the bar and the score right of it. Bars have a
// fixed height, so the document grows with the number of samples.
class SvgChart {
public:
    explicit SvgChart(const std::vector<std::string>& ids);

    // Keeps what the bar needs: the name, the entries of the result line (pop[i] with
    // a proportion above 0) and the fine score.
    void add(const std::string& sampleId, const SampleFit& fit);

    std::size_t size() const { return bars_.size(); }

    // The whole SVG document (UTF-8, ending in a line feed).
    std::string render() const;

private:
    struct Segment {
        int pop;
        float share;
    };
    struct Bar {
        std::string name;
        Segment segments[3];
        int count;
        float score;
    };
    std::vector<std::string> ids_;
    std::vector<Bar> bars_;
};

// A name as SVG character data or attribute value: valid UTF-8 is kept, a byte that
// is not (a name in a legacy 8-bit encoding) is read as Latin-1 from 0xA0 up and as
// U+FFFD below; tab, CR and LF become spaces and the other control characters, which
// XML does not allow, U+FFFD; & < > " ' become entities. At most `maxChars`
// characters are kept, the last of them "…" when the name is cut (0: no limit).
std::string svgText(std::string_view text, std::size_t maxChars = 0);

}  // namespace tesmar
