// A picture of the fits: one horizontal stacked bar per fitted sample, written as SVG
// text block by block while the samples come, so that its memory does not grow with
// them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver.hpp"
#include "tesmar/records.hpp"
#include "tesmar/writers.hpp"

namespace tesmar {

// The colours of populationStyles.
std::vector<std::string> populationColours(const std::vector<std::string>& names);

// One bar per sample in the order added: the sample name left of the bar, the score
// right of it, the segments largest share first, each showing its percentage with one
// decimal (and the population's name when there is room); shares under 2 % drawn
// together as one grey "other" part (chartParts). A bar of a best mixture with
// intervals (SampleFit::intervals, from a run with replicates) shows each part's
// interval as a whisker around the part's end (chartWhiskers), drawn under the bar in
// two lanes by turns (the rows of such a block are taller), and its block's legend
// explains the whisker; without intervals nothing of this is drawn. Every population has the style
// populationStyles gives it among all the reference's populations: a colour (from its
// name, or from its place in the reference) and, in a reference of more than 12, a
// pattern over some colours. The rows come in blocks of kBlockRows, each under a header with the axis
// and beside a legend of the populations in that block, so that a legend is always
// next to the bars it explains. Names too long for their column are shortened in the
// middle; hovering shows them in full.
//
// The layout of a block depends on nothing that comes after it: the columns have
// fixed places (room for the longest name the chart shortens to, bars of the full
// width, the widest score), so each block is written as soon as the bar after it
// arrives. The document's head, which holds its size, its title with the number of
// bars and the patterns' definitions, is made last.
class SvgChart {
public:
    explicit SvgChart(const std::vector<std::string>& ids, ChartAnswer answer = ChartAnswer::Band);
    // With the given style for each population (populationStyles(table), one per id).
    SvgChart(const std::vector<std::string>& ids, std::vector<PopulationStyle> styles,
             ChartAnswer answer = ChartAnswer::Band);

    // Adds the bar of one fitted sample: the chart's answer (its entries and score).
    // When the bar opens a new block, the block before it is appended to `body` first.
    void add(std::string& body, const std::string& sampleId, const SampleFit& fit);
    // Adds a bar of the given entries (shown largest share first) and score, with the
    // whiskers of the given intervals.
    void add(std::string& body, const std::string& sampleId, std::vector<FitEntry> entries, float score,
             std::vector<ShareInterval> intervals = {});
    // Appends the last block and the document's end. Nothing may be added after it.
    void finish(std::string& body);
    bool finished() const { return finished_; }
    // The document's start, to be put before everything appended to `body`; complete
    // after finish().
    std::string head() const;

    std::size_t size() const { return count_; }

    // Bars per block: 800 px, so that every bar is within a screen of its legend.
    static constexpr std::size_t kBlockRows = 40;

private:
    struct Bar {
        std::string name;
        std::vector<FitEntry> entries;
        float score;
        std::vector<ShareInterval> intervals;
    };
    void block(std::string& s, bool last);
    void axis(std::string& s, double top, double barsEnd) const;
    double legend(std::string& s, const std::vector<int>& pops, bool other, bool whiskers, const std::string& heading,
                  double top);
    void bar(std::string& s, const Bar& bar, std::size_t row, double rowY, double pitch);
    void segment(std::string& s, const FitEntry& e, double x, double y, double w);
    void otherSegment(std::string& s, const ChartParts& parts, double x, double y, double w);
    void whisker(std::string& s, const ChartWhisker& w, const Bar& bar, double y);
    void swatch(std::string& s, int pop, double x, double y, double w, double h, const char* extra);

    std::vector<std::string> ids_;
    ChartAnswer answer_;
    std::vector<PopulationStyle> styles_;  // by population
    std::vector<Bar> bars_;                // the block being filled
    std::size_t count_ = 0;                // bars added
    std::size_t blocks_ = 0;               // blocks written
    bool finished_ = false;
    // Fixed columns.
    double barX_ = 0, scoreX_ = 0, legendX_ = 0, entryW_ = 0;
    // What the written blocks reached: their bottom, the widest sample name (the
    // document leaves out the room that no name took), the right end.
    double y_ = 0;
    std::size_t nameChars_ = 0;
    double right_ = 0;
    bool usedPatterns_[5][2] = {};  // by ChartPattern and tone (dark, light): the head defines these
};

// The number of colours populationColours chooses from.
inline constexpr std::size_t kPaletteSize = 64;

// The colour of a palette slot, 0 to kPaletteSize - 1: the slots come in the order
// they were chosen, each as far as possible from those before it.
const char* paletteColour(std::size_t slot);

// The palette slots drawn in plain colour; in a reference of more than this many
// populations, a colour beyond them carries a pattern.
inline constexpr std::size_t kPlainSlots = 12;

// A name as SVG character data or attribute value: valid UTF-8 is kept, a byte that
// is not (a name in a legacy 8-bit encoding) is read as Latin-1 from 0xA0 up and as
// U+FFFD below; tab, CR and LF become spaces and the other control characters, which
// XML does not allow, U+FFFD; & < > " ' become entities. A name of more than
// `maxChars` characters (0: no limit) is shortened in the middle to `maxChars`
// characters: its start, "…", its end (the end gets the odd character).
std::string svgText(std::string_view text, std::size_t maxChars = 0);

}  // namespace tesmar
