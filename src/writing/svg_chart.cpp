#include "svg_chart.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "numbers.hpp"
#include "tesmar/error.hpp"
#include "tesmar/input.hpp"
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

// A colour's hue in degrees, 0 to 360 (0 for a grey).
double hueOf(const char* colour) {
    unsigned v = 0;
    std::from_chars(colour + 1, colour + 7, v, 16);
    const double r = ((v >> 16) & 0xFF) / 255.0, g = ((v >> 8) & 0xFF) / 255.0, b = (v & 0xFF) / 255.0;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    if (hi == lo) return 0.0;
    double h = hi == r ? (g - b) / (hi - lo) : hi == g ? 2.0 + (b - r) / (hi - lo) : 4.0 + (r - g) / (hi - lo);
    h *= 60.0;
    return h < 0.0 ? h + 360.0 : h;
}

// The palette's first `count` slots in order of hue, starting after the widest gap
// between neighbouring hues (so that the two ends of the order are far apart).
std::vector<std::size_t> slotsByHue(std::size_t count) {
    std::vector<std::size_t> slots(count);
    for (std::size_t k = 0; k < count; ++k) slots[k] = k;
    std::stable_sort(slots.begin(), slots.end(),
                     [](std::size_t a, std::size_t b) { return hueOf(kPalette[a]) < hueOf(kPalette[b]); });
    if (count < 2) return slots;
    std::size_t start = 0;
    double widest = -1.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double here = hueOf(kPalette[slots[k]]);
        const double before = hueOf(kPalette[slots[(k + count - 1) % count]]);
        const double gap = k == 0 ? here + 360.0 - before : here - before;
        if (gap > widest) {
            widest = gap;
            start = k;
        }
    }
    std::rotate(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(start), slots.end());
    return slots;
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


// Layout, in pixels. Text is 12 px (at most about 7.6 px for most characters), segment
// labels 11 px (about 7 px), the title 14 px bold (about 9 px).
constexpr double kMargin = 16;
constexpr double kCharW = 7.6;
constexpr double kLabelCharW = 7.0;
constexpr double kTitleCharW = 9.0;
constexpr double kTitleH = 28;  // the title above the first block
constexpr double kBarW = 600;   // a proportion of 1; a longer bar is cut there
constexpr double kPitch = 20;   // one bar per row
constexpr double kWhiskerBand = 9;  // added under each bar of a block with whiskers: their two lanes
constexpr double kBarH = 16;
constexpr double kHeaderH = 26;   // a block's header: axis, column and legend headings
constexpr double kBlockGap = 14;  // between blocks
constexpr double kLegendPitch = 16;
constexpr double kLegendGap = 28;             // between the score column and the legend
constexpr std::size_t kLegendPerColumn = 60;  // about one screen: 960 px
constexpr std::size_t kNameChars = 28;        // sample names longer than this are shortened
constexpr std::size_t kScoreChars = 12;       // the widest score: "-1.17549e-38"
constexpr std::size_t kLegendChars = 24;      // population names likewise
constexpr std::size_t kMinLabelName = 8;      // a name in a segment, shortened to no less
constexpr std::size_t kPatterns = 5;          // ChartPattern's values, None included
constexpr const char* kOtherLabel = "other";  // the grey part of small shares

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

// A whisker from x0 to x1 at height y: a dark line with end marks 4 px high.
void whiskerMarks(std::string& s, double x0, double x1, double y) {
    s += "<path d=\"M" + num(x0) + " " + num(y - 2) + "V" + num(y + 2) + "M" + num(x0) + " " + num(y) + "H" + num(x1) +
         "M" + num(x1) + " " + num(y - 2) + "V" + num(y + 2) + "\" fill=\"none\" stroke=\"#1a1a1a\" stroke-width=\"1.2\"/>";
}

// A pattern is drawn in white over a colour that takes black text, in black over one
// that takes white: the label on it keeps its contrast.
bool lightTone(const PopulationStyle& style) { return style.ink == "#000000"; }

std::string patternId(ChartPattern pattern, bool light) {
    return std::string("tesmar-") + chartPatternName(pattern) + (light ? "-light" : "-dark");
}

// The definition of one pattern: thin lines or dots, half transparent, on tiles of 5
// or 6 px.
std::string patternDef(ChartPattern pattern, bool light) {
    const std::string paint = light ? "#ffffff\" fill-opacity=\"0.55" : "#000000\" fill-opacity=\"0.4";
    const std::string stroke = light ? "#ffffff\" stroke-opacity=\"0.55" : "#000000\" stroke-opacity=\"0.4";
    std::string s = "<pattern id=\"" + patternId(pattern, light) + "\" patternUnits=\"userSpaceOnUse\" ";
    switch (pattern) {
        case ChartPattern::Stripes:
        case ChartPattern::BackStripes:
            s += std::string("width=\"6\" height=\"6\" patternTransform=\"rotate(") +
                 (pattern == ChartPattern::Stripes ? "45" : "-45") + ")\"><rect width=\"2\" height=\"6\" fill=\"" +
                 paint + "\"/>";
            break;
        case ChartPattern::Dots:
            s += "width=\"5\" height=\"5\"><circle cx=\"2.5\" cy=\"2.5\" r=\"1.3\" fill=\"" + paint + "\"/>";
            break;
        case ChartPattern::CrossHatch:
            s += "width=\"6\" height=\"6\" patternTransform=\"rotate(45)\"><path d=\"M0 3H6M3 0V6\" stroke=\"" +
                 stroke + "\" stroke-width=\"1.2\"/>";
            break;
        case ChartPattern::None: break;
    }
    return s + "</pattern>";
}

// The styles of `names` from the palette slot and round of each distinct name
// (`same`: the index of the name's first occurrence; `distinctCount`: how many).
std::vector<PopulationStyle> stylesOf(std::size_t distinctCount, const std::vector<std::size_t>& same,
                                      const std::vector<std::size_t>& slotOf, const std::vector<std::size_t>& roundOf) {
    const bool patterned = distinctCount > kPlainSlots;
    std::vector<PopulationStyle> styles;
    styles.reserve(same.size());
    for (std::size_t i = 0; i < same.size(); ++i) {
        const std::size_t slot = slotOf[same[i]];
        const std::size_t base = !patterned || slot < kPlainSlots ? 0 : 1 + (slot - kPlainSlots) % (kPatterns - 1);
        PopulationStyle style;
        style.colour = kPalette[slot];
        style.ink = inkOn(style.colour);
        style.pattern = static_cast<ChartPattern>((base + roundOf[same[i]]) % kPatterns);
        styles.push_back(std::move(style));
    }
    return styles;
}

}  // namespace

std::string svgText(std::string_view text, std::size_t maxChars) {
    return encoded(shortened(decodeName(text), maxChars));
}

const char* paletteColour(std::size_t slot) { return kPalette[slot % kPaletteSize]; }

const char* chartPatternName(ChartPattern pattern) {
    switch (pattern) {
        case ChartPattern::None: return "none";
        case ChartPattern::Stripes: return "stripes";
        case ChartPattern::BackStripes: return "back-stripes";
        case ChartPattern::Dots: return "dots";
        case ChartPattern::CrossHatch: return "cross-hatch";
    }
    return "none";
}

std::vector<PopulationStyle> populationStyles(const std::vector<std::string>& names) {
    // The distinct names in byte order (`same`: the first index of each name).
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    std::vector<std::size_t> distinct, same(names.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || names[order[k]] != names[order[k - 1]]) distinct.push_back(order[k]);
        same[order[k]] = distinct.back();
    }
    std::vector<std::uint32_t> hash(names.size());
    std::vector<std::size_t> slotOf(names.size()), roundOf(names.size());
    for (const std::size_t i : distinct) hash[i] = fnv1a(names[i]);
    // In rounds of at most one name per slot: first every name that is the first on
    // its own slot keeps it; then the others, in byte order, take the first free slot
    // along their own probe sequence (an odd step, so it meets every slot) while any
    // slot is free. The names left over share the colours in the next round, with
    // another pattern.
    std::vector<std::size_t> left = distinct;
    for (std::size_t round = 0; !left.empty(); ++round) {
        bool taken[kPaletteSize] = {};
        std::vector<std::size_t> moved, next;
        for (const std::size_t i : left) {
            const std::size_t own = hash[i] % kPaletteSize;
            if (taken[own]) {
                moved.push_back(i);
                continue;
            }
            taken[own] = true;
            slotOf[i] = own;
            roundOf[i] = round;
        }
        std::size_t used = left.size() - moved.size();
        for (const std::size_t i : moved) {
            if (used == kPaletteSize) {
                next.push_back(i);
                continue;
            }
            const std::size_t step = ((hash[i] >> 16) % kPaletteSize) | 1;
            std::size_t slot = hash[i] % kPaletteSize;
            while (taken[slot]) slot = (slot + step) % kPaletteSize;
            taken[slot] = true;
            slotOf[i] = slot;
            roundOf[i] = round;
            ++used;
        }
        left = std::move(next);
    }
    return stylesOf(distinct.size(), same, slotOf, roundOf);
}

std::vector<double> referenceLine(const Reference& table) {
    const auto rows = static_cast<std::size_t>(table.rows), cols = static_cast<std::size_t>(table.cols);
    std::vector<double> line(rows, 0.0);
    if (rows == 0 || cols == 0) return line;
    // The rows less their mean, row-major.
    std::vector<double> mean(cols, 0.0), x(rows * cols);
    for (std::size_t c = 0; c < cols; ++c) {
        for (std::size_t i = 0; i < rows; ++i) mean[c] += table.value(static_cast<int>(c), static_cast<int>(i));
        mean[c] /= static_cast<double>(rows);
        for (std::size_t i = 0; i < rows; ++i)
            x[i * cols + c] = table.value(static_cast<int>(c), static_cast<int>(i)) - mean[c];
    }
    // The start: the row farthest from the mean (the first of equals).
    std::size_t far = 0;
    double farNorm = 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
        double n = 0.0;
        for (std::size_t c = 0; c < cols; ++c) n += x[i * cols + c] * x[i * cols + c];
        if (n > farNorm) {
            farNorm = n;
            far = i;
        }
    }
    if (!(farNorm > 0.0)) return line;
    std::vector<double> v(x.begin() + static_cast<std::ptrdiff_t>(far * cols),
                          x.begin() + static_cast<std::ptrdiff_t>((far + 1) * cols));
    std::vector<double> w(cols), proj(rows);
    // v <- X'X v, normalised, until it settles (or 500 steps).
    for (int step = 0; step < 500; ++step) {
        for (std::size_t i = 0; i < rows; ++i) {
            double p = 0.0;
            for (std::size_t c = 0; c < cols; ++c) p += x[i * cols + c] * v[c];
            proj[i] = p;
        }
        std::fill(w.begin(), w.end(), 0.0);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t c = 0; c < cols; ++c) w[c] += x[i * cols + c] * proj[i];
        double norm = 0.0;
        for (std::size_t c = 0; c < cols; ++c) norm += w[c] * w[c];
        norm = std::sqrt(norm);
        if (!(norm > 0.0)) return line;
        double change = 0.0;
        for (std::size_t c = 0; c < cols; ++c) {
            w[c] /= norm;
            change = std::max(change, std::abs(w[c] - v[c]));
        }
        v.swap(w);
        if (change < 1e-12) break;
    }
    std::size_t largest = 0;
    for (std::size_t c = 1; c < cols; ++c)
        if (std::abs(v[c]) > std::abs(v[largest])) largest = c;
    const double sign = v[largest] < 0.0 ? -1.0 : 1.0;
    for (std::size_t i = 0; i < rows; ++i) {
        double p = 0.0;
        for (std::size_t c = 0; c < cols; ++c) p += x[i * cols + c] * v[c];
        line[i] = sign * p;
    }
    return line;
}

std::vector<PopulationStyle> populationStyles(const Reference& table) {
    const std::vector<std::string>& names = table.ids;
    const std::vector<double> line = referenceLine(table);
    // The distinct names (`same`: the first index of each name), ranked along the line.
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    std::vector<std::size_t> distinct, same(names.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || names[order[k]] != names[order[k - 1]]) distinct.push_back(order[k]);
        same[order[k]] = distinct.back();
    }
    std::stable_sort(distinct.begin(), distinct.end(), [&](std::size_t a, std::size_t b) {
        const double pa = a < line.size() ? line[a] : 0.0, pb = b < line.size() ? line[b] : 0.0;
        return pa < pb;  // equal places keep byte order
    });
    const std::size_t n = distinct.size(), m = std::min(n, kPaletteSize);
    const std::vector<std::size_t> hues = slotsByHue(m);
    std::vector<std::size_t> slotOf(names.size()), roundOf(names.size());
    std::size_t lastColour = kPaletteSize, round = 0;
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t colour = r * m / n;
        round = colour == lastColour ? round + 1 : 0;
        lastColour = colour;
        slotOf[distinct[r]] = hues[colour];
        roundOf[distinct[r]] = round;
    }
    return stylesOf(n, same, slotOf, roundOf);
}

std::vector<PopulationStyle> answerStyles(const Reference& table) {
    std::vector<PopulationStyle> styles = populationStyles(table);
    if (!table.aggregation) return styles;
    const Aggregation& a = *table.aggregation;
    Reference byPopulation = table;
    for (std::size_t i = 0; i < byPopulation.ids.size() && i < a.of.size(); ++i)
        byPopulation.ids[i] = a.names[static_cast<std::size_t>(a.of[i])];
    const std::vector<PopulationStyle> rowStyles = populationStyles(byPopulation);
    std::vector<bool> seen(a.names.size(), false);
    std::vector<PopulationStyle> populations(a.names.size());
    for (std::size_t i = 0; i < a.of.size() && i < rowStyles.size(); ++i) {
        const std::size_t g = static_cast<std::size_t>(a.of[i]);
        if (seen[g]) continue;
        seen[g] = true;
        populations[g] = rowStyles[i];
    }
    styles.insert(styles.end(), populations.begin(), populations.end());
    return styles;
}

ChartParts chartParts(std::vector<FitEntry> entries) {
    entries = largestFirst(std::move(entries));
    ChartParts parts;
    std::size_t small = 0;
    for (const FitEntry& e : entries)
        if (e.share < kChartOtherShare) ++small;
    for (FitEntry& e : entries) {
        if (small >= 2 && e.share < kChartOtherShare) {
            parts.otherShare += e.share;
            parts.other.push_back(e);
        } else {
            parts.shown.push_back(e);
        }
    }
    return parts;
}

std::vector<ChartWhisker> chartWhiskers(const std::vector<FitEntry>& drawn, const std::vector<ShareInterval>& intervals) {
    std::vector<ChartWhisker> whiskers;
    double start = 0.0;
    for (const FitEntry& e : drawn) {
        const auto in = std::find_if(intervals.begin(), intervals.end(),
                                     [&](const ShareInterval& i) { return i.pop == e.pop; });
        if (in != intervals.end() && in->high > in->low) {
            const double from = std::clamp(start + in->low, 0.0, 1.0), to = std::clamp(start + in->high, 0.0, 1.0);
            if (to > from) whiskers.push_back(ChartWhisker{e.pop, from, to});
        }
        start += static_cast<double>(e.share);
    }
    return whiskers;
}

std::vector<std::string> populationColours(const std::vector<std::string>& names) {
    std::vector<std::string> colours;
    colours.reserve(names.size());
    for (PopulationStyle& style : populationStyles(names)) colours.push_back(std::move(style.colour));
    return colours;
}

SvgChart::SvgChart(const std::vector<std::string>& ids, ChartAnswer answer)
    : SvgChart(ids, populationStyles(ids), answer) {}

SvgChart::SvgChart(const std::vector<std::string>& ids, std::vector<PopulationStyle> styles, ChartAnswer answer)
    : ids_(ids), answer_(answer), styles_(std::move(styles)) {
    if (styles_.size() != ids_.size()) {
        throw Error(ErrorKind::Settings, "the chart was given " + std::to_string(styles_.size()) + " styles for " +
                                             std::to_string(ids_.size()) + " populations");
    }
    bars_.reserve(kBlockRows);
    // The columns: room for the longest sample name the chart shows, bars of the full
    // width, the widest score; legend entries as wide as the longest population name
    // (shortened as the legend shortens it).
    barX_ = kMargin + static_cast<double>(kNameChars) * kCharW + 10;
    scoreX_ = barX_ + kBarW + 10;
    legendX_ = scoreX_ + static_cast<double>(kScoreChars) * kCharW + kLegendGap;
    std::size_t legendChars = 0;
    for (const std::string& id : ids_)
        legendChars = std::max(legendChars, std::min(decodeName(id).size(), kLegendChars));
    entryW_ = 14 + 6 + static_cast<double>(legendChars) * kCharW + 14;
    y_ = kMargin + kTitleH;
    nameChars_ = 6;  // the heading "sample"
    right_ = legendX_;
}

void SvgChart::add(std::string& body, const std::string& sampleId, const SampleFit& fit) {
    if (answer_ == ChartAnswer::Band) {
        const FitEntries entries = fitEntries(fit);
        add(body, sampleId, std::vector<FitEntry>(entries.begin(), entries.end()), fit.band.score);
        return;
    }
    if (!fit.best) {
        throw Error(ErrorKind::Settings, "the chart of best mixtures has no best mixture for sample '" + fit.sample +
                                             "': the fits must be asked for it (FitSettings::bestMixture)");
    }
    add(body, sampleId, bestEntries(*fit.best), fit.best->score, fit.intervals);
}

void SvgChart::add(std::string& body, const std::string& sampleId, std::vector<FitEntry> entries, float score,
                   std::vector<ShareInterval> intervals) {
    if (finished_) throw Error(ErrorKind::Settings, "a bar was added to a chart after its end");
    for (const FitEntry& e : entries) {
        if (e.pop < 0 || static_cast<std::size_t>(e.pop) >= ids_.size()) {
            throw Error(ErrorKind::Input, "the chart's bar of sample '" + sampleId + "' names population " +
                                              std::to_string(e.pop) + ", but " + std::to_string(ids_.size()) +
                                              " population names were given");
        }
    }
    entries = largestFirst(std::move(entries));
    if (bars_.size() == kBlockRows) {
        block(body, false);
        bars_.clear();
    }
    nameChars_ = std::max(nameChars_, std::min(decodeName(sampleId).size(), kNameChars));
    bars_.push_back(Bar{sampleId, std::move(entries), score, std::move(intervals)});
    ++count_;
}

void SvgChart::finish(std::string& body) {
    if (finished_) return;
    if (!bars_.empty() || blocks_ == 0) block(body, true);
    std::vector<Bar>().swap(bars_);
    finished_ = true;
    // Keeps the left margin clear where the chart leaves out room no name took (the
    // rows' bands start within it).
    const double left = barX_ - 10 - static_cast<double>(nameChars_) * kCharW - kMargin;
    rect(body, left, 0, kMargin / 2, y_ - kBlockGap + kMargin, "#ffffff");
    body += "\n</svg>\n";
}

std::string SvgChart::head() const {
    if (!finished_) throw Error(ErrorKind::Settings, "the chart's head is known only at its end");
    const double left = barX_ - 10 - static_cast<double>(nameChars_) * kCharW - kMargin;
    const double height = y_ - kBlockGap + kMargin;
    std::string title = answer_ == ChartAnswer::Best ? "Best mixtures of " : "Band answers (result line) of ";
    title += std::to_string(count_) + (count_ == 1 ? " sample" : " samples");
    const double right = std::max(right_, left + kMargin + static_cast<double>(title.size()) * kTitleCharW);
    const double width = right + kMargin - left;
    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(width) + "\" height=\"" +
         num(height) + "\" viewBox=\"" + num(left) + " 0 " + num(width) + " " + num(height) +
         "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\" font-size=\"12\">\n";
    s += "<title>" + title + "</title>\n";
    std::string defs;
    for (std::size_t p = 1; p < kPatterns; ++p)
        for (const bool light : {true, false})
            if (usedPatterns_[p][light ? 1 : 0]) defs += patternDef(static_cast<ChartPattern>(p), light) + "\n";
    if (!defs.empty()) s += "<defs>\n" + defs + "</defs>\n";
    rect(s, left, 0, width, height, "#ffffff");
    s += "\n";
    text(s, left + kMargin, kMargin + 16, nullptr, title, " class=\"title\" font-size=\"14\" font-weight=\"bold\"");
    s += "\n";
    return s;
}

// The bars in hand under their header, beside their legend; `last`: no block follows.
void SvgChart::block(std::string& s, bool last) {
    const double top = y_;
    const std::size_t first = blocks_ * kBlockRows;
    const double barsY = top + kHeaderH;
    // The populations in these bars, in population order.
    std::vector<bool> seen(ids_.size(), false);
    bool other = false, whiskers = false;
    for (const Bar& b : bars_) {
        const ChartParts parts = chartParts(b.entries);
        for (const FitEntry& e : parts.shown) seen[static_cast<std::size_t>(e.pop)] = true;
        other = other || !parts.other.empty();
        whiskers = whiskers || (!b.intervals.empty() && !chartWhiskers(parts.shown, b.intervals).empty());
    }
    // Whiskers go under their bars, clear of the labels: their rows are taller.
    const double pitch = whiskers ? kPitch + kWhiskerBand : kPitch;
    const double barsEnd = barsY + static_cast<double>(bars_.size()) * pitch;
    std::vector<int> pops;
    for (std::size_t p = 0; p < seen.size(); ++p)
        if (seen[p]) pops.push_back(static_cast<int>(p));
    std::string heading = "No population to show";
    if (!pops.empty() || other) {
        heading = last && blocks_ == 0 ? "Populations"
                                       : "Populations in rows " + std::to_string(first + 1) + "\xe2\x80\x93" +
                                             std::to_string(first + bars_.size());
    }
    s += "<g class=\"block\">\n";
    axis(s, top, barsEnd);
    s += "<g class=\"bars\">\n";
    for (std::size_t b = 0; b < bars_.size(); ++b)
        bar(s, bars_[b], first + b, barsY + static_cast<double>(b) * pitch, pitch);
    s += "</g>\n";
    const double legendEnd = legend(s, pops, other, whiskers, heading, top);
    s += "</g>\n";
    y_ = std::max(barsEnd, legendEnd) + kBlockGap;
    ++blocks_;
}

// Column headings, tick labels in percent and light grid lines down the block.
void SvgChart::axis(std::string& s, double top, double barsEnd) const {
    const double baseline = top + kHeaderH - 9;
    s += "<g class=\"axis\" fill=\"#555555\">";
    for (int q = 0; q <= 4; ++q) {
        const double x = barX_ + kBarW * q / 4.0;
        s += "<line x1=\"" + num(x) + "\" y1=\"" + num(top + kHeaderH - 3) + "\" x2=\"" + num(x) + "\" y2=\"" +
             num(barsEnd + 1) + "\" stroke=\"" + (q % 4 == 0 ? "#999999" : "#dddddd") + "\" stroke-width=\"1\"/>";
        // The end labels stay inside the bar area, clear of the column headings.
        const char* anchor = q == 0 ? "start" : q == 4 ? "end" : "middle";
        text(s, x, baseline, anchor, std::to_string(q * 25) + "%");
    }
    text(s, barX_ - 8, baseline, "end", "sample", " font-weight=\"bold\"");
    text(s, scoreX_, baseline, nullptr, "score", " font-weight=\"bold\"");
    s += "</g>\n";
}

// The legend of one block, in as few columns of at most kLegendPerColumn entries as it
// needs, filled evenly; returns its bottom. A legend may reach below its bars, and the
// next block then starts below it.
double SvgChart::legend(std::string& s, const std::vector<int>& pops, bool other, bool whiskers,
                        const std::string& heading, double top) {
    const std::size_t entries = pops.size() + (other ? 1 : 0) + (whiskers ? 1 : 0);
    const std::size_t cols = std::max<std::size_t>(1, (entries + kLegendPerColumn - 1) / kLegendPerColumn);
    const std::size_t perColumn = std::max<std::size_t>(1, (entries + cols - 1) / cols);
    right_ = std::max(right_, legendX_ + std::max(static_cast<double>(decodeName(heading).size()) * kCharW,
                                                  static_cast<double>(cols) * entryW_));
    const double entriesY = top + kHeaderH;
    s += "<g class=\"legend\">";
    text(s, legendX_, top + kHeaderH - 9, nullptr, heading, " font-weight=\"bold\"");
    s += "\n";
    for (std::size_t k = 0; k < pops.size(); ++k) {
        const std::string& id = ids_[static_cast<std::size_t>(pops[k])];
        const double x = legendX_ + static_cast<double>(k / perColumn) * entryW_;
        const double y = entriesY + static_cast<double>(k % perColumn) * kLegendPitch;
        s += "<g><title>" + svgText(id) + "</title>";
        swatch(s, pops[k], x, y + 1, 14, 12, "");
        text(s, x + 20, y + 11.5, nullptr, svgText(id, kLegendChars));
        s += "</g>\n";
    }
    if (other) {
        // Last: the grey part, with the threshold that sends a share to it.
        const std::size_t k = pops.size();
        const double x = legendX_ + static_cast<double>(k / perColumn) * entryW_;
        const double y = entriesY + static_cast<double>(k % perColumn) * kLegendPitch;
        const std::string label = std::string(kOtherLabel) + " (each under " + percentText(kChartOtherShare) + ")";
        right_ = std::max(right_, x + 20 + static_cast<double>(decodeName(label).size()) * kCharW + 14);
        s += "<g class=\"other\"><title>other: shares under " + percentText(kChartOtherShare) +
             " each, when a bar has two or more of them</title>";
        rect(s, x, y + 1, 14, 12, kChartOtherColour);
        text(s, x + 20, y + 11.5, nullptr, label);
        s += "</g>\n";
    }
    if (whiskers) {
        // Last: what a whisker shows.
        const std::size_t k = pops.size() + (other ? 1 : 0);
        const double x = legendX_ + static_cast<double>(k / perColumn) * entryW_;
        const double y = entriesY + static_cast<double>(k % perColumn) * kLegendPitch;
        const std::string label = "interval of the share";
        right_ = std::max(right_, x + 20 + static_cast<double>(label.size()) * kCharW + 14);
        s += "<g class=\"whisker\"><title>the interval of a share from the replicates: the part's end moves within "
             "it</title>";
        whiskerMarks(s, x + 1, x + 13, y + 7);
        text(s, x + 20, y + 11.5, nullptr, label);
        s += "</g>\n";
    }
    s += "</g>\n";
    return entriesY + static_cast<double>(std::min(entries, perColumn)) * kLegendPitch;
}

// A population's colour, and its pattern over it (inside the colour's edge).
void SvgChart::swatch(std::string& s, int pop, double x, double y, double w, double h, const char* extra) {
    const PopulationStyle& style = styles_[static_cast<std::size_t>(pop)];
    rect(s, x, y, w, h, style.colour, extra);
    if (style.pattern == ChartPattern::None) return;
    const bool edged = *extra != '\0';
    const double inset = edged ? 0.5 : 0;
    if (w <= 2 * inset) return;
    const bool light = lightTone(style);
    usedPatterns_[static_cast<std::size_t>(style.pattern)][light ? 1 : 0] = true;
    rect(s, x + inset, y + inset, w - 2 * inset, h - 2 * inset, "url(#" + patternId(style.pattern, light) + ")");
}

// One row: a light band on every other row, the name, the segments, the score.
void SvgChart::bar(std::string& s, const Bar& bar, std::size_t row, double rowY, double pitch) {
    const double y = rowY + (kPitch - kBarH) / 2;
    s += "<g>";
    if (row % 2 == 1)
        rect(s, kMargin / 2, rowY, legendX_ - kLegendGap / 2 - kMargin / 2, pitch, "#000000",
             " fill-opacity=\"0.045\"");
    const std::vector<char32_t> name = decodeName(bar.name);
    std::string label = encoded(shortened(name, kNameChars));
    if (name.size() > kNameChars) label = "<title>" + encoded(name) + "</title>" + label;
    text(s, barX_ - 8, y + 12, "end", label);
    double x = barX_;
    const ChartParts parts = chartParts(bar.entries);
    for (const FitEntry& e : parts.shown) {
        const double w = std::min(kBarW * static_cast<double>(e.share), barX_ + kBarW - x);
        if (w <= 0) break;
        segment(s, e, x, y, w);
        x += w;
    }
    if (!parts.other.empty()) {
        const double w = std::min(kBarW * static_cast<double>(parts.otherShare), barX_ + kBarW - x);
        if (w > 0) otherSegment(s, parts, x, y, w);
    }
    // Under the parts, in two lanes by turns, so that neighbouring whiskers that
    // overlap stay apart.
    if (!bar.intervals.empty()) {
        const std::vector<ChartWhisker> whiskers = chartWhiskers(parts.shown, bar.intervals);
        for (std::size_t k = 0; k < whiskers.size(); ++k)
            whisker(s, whiskers[k], bar, y + kBarH + 3.5 + (k % 2 == 0 ? 0.0 : 4.0));
    }
    text(s, scoreX_, y + 12, nullptr, formatFloat(bar.score));
    s += "</g>\n";
}

// A segment: the colour with a white edge (neighbours of similar colour stay apart)
// and its pattern, the percentage and, with room to spare, the population's name.
void SvgChart::segment(std::string& s, const FitEntry& e, double x, double y, double w) {
    const std::string& id = ids_[static_cast<std::size_t>(e.pop)];
    const PopulationStyle& style = styles_[static_cast<std::size_t>(e.pop)];
    const std::string pct = percentText(e.share);
    s += "<g><title>" + svgText(id) + " " + pct + "</title>";
    swatch(s, e.pop, x, y, w, kBarH, " stroke=\"#ffffff\" stroke-width=\"1\"");
    const double room = w - 8;
    const double pctW = static_cast<double>(pct.size()) * kLabelCharW;
    if (pctW <= room) {
        std::string label = pct;
        const std::vector<char32_t> name = decodeName(id);
        const auto fits = static_cast<std::size_t>(std::max(0.0, (room - pctW) / kLabelCharW - 1));
        const std::size_t chars = std::min({fits, name.size(), kLegendChars});
        if (!name.empty() && (chars == name.size() || chars >= kMinLabelName))
            label = encoded(shortened(name, chars)) + " " + pct;
        text(s, x + w / 2, y + 12, "middle", label, " font-size=\"11\" fill=\"" + style.ink + "\"");
    }
    s += "</g>";
}

// The grey part of the small shares: its percentage where there is room, and, on
// hover, each population in it with its share.
void SvgChart::otherSegment(std::string& s, const ChartParts& parts, double x, double y, double w) {
    const std::string pct = percentText(parts.otherShare);
    std::string tip = std::string(kOtherLabel) + " " + pct + ":";
    for (const FitEntry& e : parts.other) tip += " " + svgText(ids_[static_cast<std::size_t>(e.pop)]) + " " + percentText(e.share);
    s += "<g class=\"other\"><title>" + tip + "</title>";
    rect(s, x, y, w, kBarH, kChartOtherColour, " stroke=\"#ffffff\" stroke-width=\"1\"");
    const double room = w - 8;
    const std::string label = std::string(kOtherLabel) + " " + pct;
    if (static_cast<double>(label.size()) * kLabelCharW <= room)
        text(s, x + w / 2, y + 12, "middle", label, " font-size=\"11\" fill=\"#000000\"");
    else if (static_cast<double>(pct.size()) * kLabelCharW <= room)
        text(s, x + w / 2, y + 12, "middle", pct, " font-size=\"11\" fill=\"#000000\"");
    s += "</g>";
}

// A share's interval around its part's end, under the bar at height y: a dark line
// with end marks; hovering names the population, its share and the interval.
void SvgChart::whisker(std::string& s, const ChartWhisker& w, const Bar& bar, double y) {
    const auto in = std::find_if(bar.intervals.begin(), bar.intervals.end(),
                                 [&](const ShareInterval& i) { return i.pop == w.pop; });
    s += "<g class=\"whisker\"><title>" + svgText(ids_[static_cast<std::size_t>(w.pop)]) + " " +
         percentText(in->share) + ", interval " + percentText(static_cast<float>(in->low)) + "\xe2\x80\x93" +
         percentText(static_cast<float>(in->high)) + "</title>";
    whiskerMarks(s, barX_ + kBarW * w.from, barX_ + kBarW * w.to, y);
    s += "</g>";
}

}  // namespace tesmar
