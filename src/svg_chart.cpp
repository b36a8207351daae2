#include "svg_chart.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "numbers.hpp"
#include "text.hpp"

namespace tesmar {

namespace {

// Decodes UTF-8 into code points, with the substitutions svgText documents.
std::vector<char32_t> decodeName(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const Utf8Char u = decodeUtf8(text, i);
        const auto b0 = static_cast<unsigned char>(text[i]);
        // A byte that is not UTF-8 is read as Latin-1 from 0xA0 up.
        char32_t cp = u.valid ? u.code : b0 >= 0xA0 ? char32_t{b0} : char32_t{0xFFFD};
        const std::size_t len = u.valid ? u.length : 1;
        if (cp == '\t' || cp == '\r' || cp == '\n')
            cp = ' ';
        else if (cp < 0x20 || cp == 0x7F || cp == 0xFFFE || cp == 0xFFFF)
            cp = 0xFFFD;
        out.push_back(cp);
        i += len;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    switch (cp) {
        case '&': out += "&amp;"; return;
        case '<': out += "&lt;"; return;
        case '>': out += "&gt;"; return;
        case '"': out += "&quot;"; return;
        case '\'': out += "&apos;"; return;
        default: break;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A coordinate with at most one decimal, independent of the locale.
std::string num(double v) {
    char buf[32];
    const double rounded = std::round(v * 10.0) / 10.0;
    const auto res = std::to_chars(buf, buf + sizeof buf, rounded == 0.0 ? 0.0 : rounded, std::chars_format::fixed,
                                   rounded == std::floor(rounded) ? 0 : 1);
    return std::string(buf, res.ptr);
}

// Sixty-four colours as far apart as possible: chosen greedily, each the sRGB colour
// (channels in steps of 5) farthest in CIEDE2000 from white, black and the colours
// before it, among those of CIELAB lightness 35 to 85 and chroma 20 to 70 (no greys to
// mix up with the background, nothing glaring). Every colour is dark or light enough
// for black or white text to reach a contrast of 4.5:1.
constexpr const char* kPalette[kPaletteSize] = {
    "#1e78b4", "#dc2d78", "#418700", "#c36e00", "#00beb4", "#c39bff", "#d7c83c", "#693ca5", "#005f55", "#ffa59b",
    "#a51e0f", "#645532", "#73eb82", "#7dc8ff", "#9b916e", "#8c7396", "#ffb973", "#aa6e64", "#ff87c3", "#7d4150",
    "#5f8c73", "#cdd7af", "#786ee1", "#008c9b", "#e6c8eb", "#8c7300", "#f56e41", "#8caf55", "#415f2d", "#c85ac8",
    "#874600", "#a0007d", "#c89600", "#00b473", "#23e6ff", "#555f82", "#1e5a6e", "#fa5a69", "#c39b82", "#6996eb",
    "#96e1c3", "#c3d2ff", "#be8c9b", "#6eafbe", "#967350", "#004bb9", "#b4003c", "#785041", "#9696be", "#b95528",
    "#694b73", "#9b9600", "#007d46", "#737846", "#009bd2", "#b9e15a", "#91af91", "#d2be9b", "#d23c3c", "#a05582",
    "#f5c8b4", "#ffaaff", "#b987be", "#ffb4c8"};

std::uint32_t fnv1a(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// Black or white, whichever contrasts more with the colour (relative luminance as for
// the WCAG contrast ratio).
const char* inkOn(const std::string& colour) {
    unsigned v = 0;
    std::from_chars(colour.data() + 1, colour.data() + 7, v, 16);
    auto linear = [](unsigned c) {
        const double s = c / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    const double lum = 0.2126 * linear((v >> 16) & 0xFF) + 0.7152 * linear((v >> 8) & 0xFF) + 0.0722 * linear(v & 0xFF);
    return (lum + 0.05) / 0.05 >= 1.05 / (lum + 0.05) ? "#000000" : "#ffffff";
}

// The name shortened in the middle to at most `maxChars` characters (0: no limit).
std::vector<char32_t> shortened(std::vector<char32_t> cps, std::size_t maxChars) {
    if (maxChars == 0 || cps.size() <= maxChars) return cps;
    const std::size_t head = (maxChars - 1) / 2, tail = maxChars - 1 - head;
    std::vector<char32_t> out(cps.begin(), cps.begin() + static_cast<std::ptrdiff_t>(head));
    out.push_back(0x2026);
    out.insert(out.end(), cps.end() - static_cast<std::ptrdiff_t>(tail), cps.end());
    return out;
}

std::string encoded(const std::vector<char32_t>& cps) {
    std::string out;
    out.reserve(cps.size());
    for (const char32_t cp : cps) appendUtf8(out, cp);
    return out;
}

// A proportion as a percentage with one decimal: "62.0%".
std::string percent(float share) {
    char buf[48];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(share) * 100.0, std::chars_format::fixed, 1);
    return std::string(buf, res.ptr) + "%";
}

// Layout, in pixels. Text is 12 px (at most about 7.6 px for most characters), segment
// labels 11 px (about 7 px).
constexpr double kMargin = 16;
constexpr double kCharW = 7.6;
constexpr double kLabelCharW = 7.0;
constexpr double kBarW = 600;  // a proportion of 1
constexpr double kPitch = 20;  // one bar per row
constexpr double kBarH = 16;
constexpr double kHeaderH = 26;   // a block's header: axis, column and legend headings
constexpr double kBlockGap = 14;  // between blocks
constexpr double kLegendPitch = 16;
constexpr double kLegendGap = 28;             // between the score column and the legend
constexpr std::size_t kLegendPerColumn = 60;  // about one screen: 960 px
constexpr std::size_t kNameChars = 28;        // sample names longer than this are shortened
constexpr std::size_t kLegendChars = 24;      // population names likewise
constexpr std::size_t kMinLabelName = 8;      // a name in a segment, shortened to no less
constexpr double kMaxExtent = 4;              // bars are cut beyond four times the full width

void rect(std::string& s, double x, double y, double w, double h, const std::string& fill, const char* extra = "") {
    s += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" + num(h) + "\" fill=\"" +
         fill + "\"" + extra + "/>";
}

void text(std::string& s, double x, double y, const char* anchor, const std::string& body,
          const std::string& extra = {}) {
    s += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"";
    if (anchor != nullptr) s += std::string(" text-anchor=\"") + anchor + "\"";
    s += extra + ">" + body + "</text>";
}

}  // namespace

std::string svgText(std::string_view text, std::size_t maxChars) {
    return encoded(shortened(decodeName(text), maxChars));
}

std::vector<std::string> populationColours(const std::vector<std::string>& names) {
    // The distinct names in byte order (`same`: the first index of each name), each with
    // its own slot.
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    std::vector<std::size_t> distinct, same(names.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || names[order[k]] != names[order[k - 1]]) distinct.push_back(order[k]);
        same[order[k]] = distinct.back();
    }
    std::vector<std::uint32_t> hash(names.size());
    std::vector<std::size_t> slotOf(names.size());
    for (const std::size_t i : distinct) {
        hash[i] = fnv1a(names[i]);
        slotOf[i] = hash[i] % kPaletteSize;
    }
    // First every name that is the first on its own slot keeps it; then the others, in
    // byte order, take the first free slot along their own probe sequence (an odd step,
    // so it meets every slot) while any slot is free.
    bool taken[kPaletteSize] = {};
    std::vector<std::size_t> moved;
    for (const std::size_t i : distinct) {
        if (taken[slotOf[i]])
            moved.push_back(i);
        else
            taken[slotOf[i]] = true;
    }
    std::size_t used = distinct.size() - moved.size();
    for (const std::size_t i : moved) {
        if (used == kPaletteSize) break;
        const std::size_t step = ((hash[i] >> 16) % kPaletteSize) | 1;
        std::size_t slot = slotOf[i];
        while (taken[slot]) slot = (slot + step) % kPaletteSize;
        taken[slot] = true;
        slotOf[i] = slot;
        ++used;
    }
    std::vector<std::string> colours;
    colours.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) colours.emplace_back(kPalette[slotOf[same[i]]]);
    return colours;
}

AnswerColours::AnswerColours(std::size_t populations) : shown_(populations, false) {}

void AnswerColours::add(const SampleFit& fit) {
    for (const FitEntry& e : fitEntries(fit)) {
        if (e.pop >= 0 && static_cast<std::size_t>(e.pop) < shown_.size())
            shown_[static_cast<std::size_t>(e.pop)] = true;
    }
}

std::vector<std::string> AnswerColours::colours(const std::vector<std::string>& ids) const {
    std::vector<std::string> names;
    for (std::size_t p = 0; p < ids.size() && p < shown_.size(); ++p)
        if (shown_[p]) names.push_back(ids[p]);
    const std::vector<std::string> chosen = populationColours(names);
    std::vector<std::string> colours(ids.size());
    std::size_t k = 0;
    for (std::size_t p = 0; p < ids.size() && p < shown_.size(); ++p)
        if (shown_[p]) colours[p] = chosen[k++];
    return colours;
}

SvgChart::SvgChart(const std::vector<std::string>& ids) : ids_(ids), shown_(ids.size()) {}

void SvgChart::add(const std::string& sampleId, const SampleFit& fit) {
    const FitEntries entries = fitEntries(fit);
    bars_.push_back(Bar{sampleId, std::vector<FitEntry>(entries.begin(), entries.end()), fit.fine.score});
    shown_.add(fit);
}

// Draws the chart: measures the columns once, then writes block after block.
class SvgChart::Renderer {
public:
    explicit Renderer(const SvgChart& chart) : ids_(chart.ids_), bars_(chart.bars_), shown_(chart.shown_) {
        chooseColours();
        measureColumns();
        measureLegend();
    }

    std::string document() {
        const std::size_t blocks = std::max<std::size_t>(1, (bars_.size() + kBlockRows - 1) / kBlockRows);
        std::string body;
        double y = kMargin;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t first = b * kBlockRows, last = std::min(bars_.size(), first + kBlockRows);
            y = block(body, first, last, y) + kBlockGap;
        }
        const double height = y - kBlockGap + kMargin;
        std::string s;
        s.reserve(body.size() + 1024);
        s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        s += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(width_) + "\" height=\"" +
             num(height) + "\" viewBox=\"0 0 " + num(width_) + " " + num(height) +
             "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\" font-size=\"12\">\n";
        s += "<title>Final fits of " + std::to_string(bars_.size()) + " sample" + (bars_.size() == 1 ? "" : "s") +
             "</title>\n";
        rect(s, 0, 0, width_, height, "#ffffff");
        s += "\n" + body + "</svg>\n";
        return s;
    }

private:
    // A colour for every population that appears in some bar.
    void chooseColours() { colour_ = shown_.colours(ids_); }

    // The x positions of the columns (sample names, bars, scores, legend), the same for
    // every block.
    void measureColumns() {
        std::size_t nameChars = 6;   // the heading "sample"
        std::size_t scoreChars = 5;  // "score"
        for (const Bar& bar : bars_) {
            nameChars = std::max(nameChars, std::min(decodeName(bar.name).size(), kNameChars));
            scoreChars = std::max(scoreChars, formatFloat(bar.score).size());
            double sum = 0;
            for (const FitEntry& e : bar.entries) sum += static_cast<double>(e.share);
            extent_ = std::max(extent_, std::min(sum, kMaxExtent));
        }
        barX_ = kMargin + static_cast<double>(nameChars) * kCharW + 10;
        scoreX_ = barX_ + kBarW * extent_ + 10;
        legendX_ = scoreX_ + static_cast<double>(scoreChars) * kCharW + kLegendGap;
    }

    // The legend's columns, the same for every block, and the width of the document.
    // Columns hold at most kLegendPerColumn entries, filled evenly; a block's legend may
    // reach below its bars, and the next block then starts below the legend.
    void measureLegend() {
        std::size_t legendChars = 0, legendRows = 1;
        for (std::size_t first = 0; first < bars_.size(); first += kBlockRows) {
            const std::vector<int> pops = populationsIn(first, std::min(bars_.size(), first + kBlockRows));
            legendRows = std::max(legendRows, pops.size());
            for (const int p : pops)
                legendChars =
                    std::max(legendChars, std::min(decodeName(ids_[static_cast<std::size_t>(p)]).size(), kLegendChars));
        }
        legendCols_ = (legendRows + kLegendPerColumn - 1) / kLegendPerColumn;
        legendPerColumn_ = (legendRows + legendCols_ - 1) / legendCols_;
        entryW_ = 14 + 6 + static_cast<double>(legendChars) * kCharW + 14;
        // The longest heading is the last block's (the most digits) or the one without.
        const std::size_t lastFirst = bars_.empty() ? 0 : (bars_.size() - 1) / kBlockRows * kBlockRows;
        const std::size_t headingChars = std::max(decodeName(legendHeading(lastFirst, bars_.size(), true)).size(),
                                                  decodeName(legendHeading(0, 0, false)).size());
        width_ = legendX_ +
                 std::max(static_cast<double>(headingChars) * kCharW, static_cast<double>(legendCols_) * entryW_) +
                 kMargin;
    }

    std::string legendHeading(std::size_t first, std::size_t last, bool anyPopulation) const {
        if (!anyPopulation) return "No population to show";
        if (bars_.size() <= kBlockRows) return "Populations";
        return "Populations in rows " + std::to_string(first + 1) + "\xe2\x80\x93" + std::to_string(last);
    }

    // The populations that appear in bars [first, last), in population order.
    std::vector<int> populationsIn(std::size_t first, std::size_t last) const {
        std::vector<bool> seen(ids_.size(), false);
        for (std::size_t b = first; b < last; ++b)
            for (const FitEntry& e : bars_[b].entries) seen[static_cast<std::size_t>(e.pop)] = true;
        std::vector<int> pops;
        for (std::size_t p = 0; p < seen.size(); ++p)
            if (seen[p]) pops.push_back(static_cast<int>(p));
        return pops;
    }

    // Bars [first, last) under their header, beside their legend; returns the bottom.
    double block(std::string& s, std::size_t first, std::size_t last, double top) {
        const double barsY = top + kHeaderH;
        const double barsEnd = barsY + static_cast<double>(last - first) * kPitch;
        s += "<g class=\"block\">\n";
        axis(s, top, barsEnd);
        s += "<g class=\"bars\">\n";
        for (std::size_t b = first; b < last; ++b) bar(s, b, barsY + static_cast<double>(b - first) * kPitch);
        s += "</g>\n";
        const double legendEnd = legend(s, populationsIn(first, last), first, last, top);
        s += "</g>\n";
        return std::max(barsEnd, legendEnd);
    }

    // Column headings, tick labels in percent and light grid lines down the block.
    void axis(std::string& s, double top, double barsEnd) {
        const double baseline = top + kHeaderH - 9;
        const int quarters = static_cast<int>(std::floor(extent_ * 4 + 1e-9));
        s += "<g class=\"axis\" fill=\"#555555\">";
        for (int q = 0; q <= quarters; ++q) {
            const double x = barX_ + kBarW * q / 4.0;
            s += "<line x1=\"" + num(x) + "\" y1=\"" + num(top + kHeaderH - 3) + "\" x2=\"" + num(x) + "\" y2=\"" +
                 num(barsEnd + 1) + "\" stroke=\"" + (q % 4 == 0 ? "#999999" : "#dddddd") + "\" stroke-width=\"1\"/>";
            // The end labels stay inside the bar area, clear of the column headings.
            const char* anchor = q == 0 ? "start" : 4.0 * extent_ - q < 0.5 ? "end" : "middle";
            text(s, x, baseline, anchor, std::to_string(q * 25) + "%");
        }
        text(s, barX_ - 8, baseline, "end", "sample", " font-weight=\"bold\"");
        text(s, scoreX_, baseline, nullptr, "score", " font-weight=\"bold\"");
        s += "</g>\n";
    }

    // The legend of one block, in columns of legendPerColumn_ entries; returns its bottom.
    double legend(std::string& s, const std::vector<int>& pops, std::size_t first, std::size_t last, double top) {
        const double entriesY = top + kHeaderH;
        s += "<g class=\"legend\">";
        text(s, legendX_, top + kHeaderH - 9, nullptr, legendHeading(first, last, !pops.empty()),
             " font-weight=\"bold\"");
        s += "\n";
        for (std::size_t k = 0; k < pops.size(); ++k) {
            const std::string& id = ids_[static_cast<std::size_t>(pops[k])];
            const double x = legendX_ + static_cast<double>(k / legendPerColumn_) * entryW_;
            const double y = entriesY + static_cast<double>(k % legendPerColumn_) * kLegendPitch;
            s += "<g><title>" + svgText(id) + "</title>";
            rect(s, x, y + 1, 14, 12, colour_[static_cast<std::size_t>(pops[k])]);
            text(s, x + 20, y + 11.5, nullptr, svgText(id, kLegendChars));
            s += "</g>\n";
        }
        s += "</g>\n";
        return entriesY + static_cast<double>(std::min(pops.size(), legendPerColumn_)) * kLegendPitch;
    }

    // One row: a light band on every other row, the name, the segments, the score.
    void bar(std::string& s, std::size_t row, double rowY) {
        const Bar& bar = bars_[row];
        const double y = rowY + (kPitch - kBarH) / 2;
        s += "<g>";
        if (row % 2 == 1)
            rect(s, kMargin / 2, rowY, legendX_ - kLegendGap / 2 - kMargin / 2, kPitch, "#000000",
                 " fill-opacity=\"0.045\"");
        const std::vector<char32_t> name = decodeName(bar.name);
        std::string label = encoded(shortened(name, kNameChars));
        if (name.size() > kNameChars) label = "<title>" + encoded(name) + "</title>" + label;
        text(s, barX_ - 8, y + 12, "end", label);
        double x = barX_;
        for (const FitEntry& e : bar.entries) {
            const double w = std::min(kBarW * static_cast<double>(e.share), barX_ + kBarW * kMaxExtent - x);
            if (w <= 0) break;
            segment(s, e, x, y, w);
            x += w;
        }
        text(s, scoreX_, y + 12, nullptr, formatFloat(bar.score));
        s += "</g>\n";
    }

    // A segment: the colour with a white edge (neighbours of similar colour stay apart),
    // the percentage and, with room to spare, the population's name.
    void segment(std::string& s, const FitEntry& e, double x, double y, double w) {
        const std::string& id = ids_[static_cast<std::size_t>(e.pop)];
        const std::string& colour = colour_[static_cast<std::size_t>(e.pop)];
        const std::string pct = percent(e.share);
        s += "<g><title>" + svgText(id) + " " + pct + "</title>";
        rect(s, x, y, w, kBarH, colour, " stroke=\"#ffffff\" stroke-width=\"1\"");
        const double room = w - 8;
        const double pctW = static_cast<double>(pct.size()) * kLabelCharW;
        if (pctW <= room) {
            std::string label = pct;
            const std::vector<char32_t> name = decodeName(id);
            const auto fits = static_cast<std::size_t>(std::max(0.0, (room - pctW) / kLabelCharW - 1));
            const std::size_t chars = std::min({fits, name.size(), kLegendChars});
            if (!name.empty() && (chars == name.size() || chars >= kMinLabelName))
                label = encoded(shortened(name, chars)) + " " + pct;
            text(s, x + w / 2, y + 12, "middle", label,
                 std::string(" font-size=\"11\" fill=\"") + inkOn(colour) + "\"");
        }
        s += "</g>";
    }

    const std::vector<std::string>& ids_;
    const std::vector<Bar>& bars_;
    const AnswerColours& shown_;
    std::vector<std::string> colour_;  // by population; empty for one that is not shown
    double extent_ = 1;                // the longest bar, in proportions (at least 1)
    double barX_ = 0, scoreX_ = 0, legendX_ = 0, entryW_ = 0, width_ = 0;
    std::size_t legendCols_ = 1, legendPerColumn_ = 1;
};

std::string SvgChart::render() const { return Renderer(*this).document(); }

}  // namespace tesmar
