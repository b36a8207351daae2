#include "svg_chart.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "tesmar/numbers.hpp"

namespace tesmar {

namespace {

// Decodes UTF-8 into code points, with the substitutions svgText documents.
std::vector<char32_t> decodeName(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        std::size_t len = 0;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            len = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            len = 4;
        }
        bool valid = len > 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not valid UTF-8.
        if (valid && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            cp = b0 >= 0xA0 ? char32_t{b0} : char32_t{0xFFFD};
            len = 1;
        }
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

// Thirty colours, the first ten as far apart as possible, since most charts show few
// populations. Population k of the legend takes colour k % 30 and, from the 31st on,
// an overlay pattern (k / 30) % kPatterns, so that up to 180 populations look apart.
constexpr const char* kPalette[30] = {
    "#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac",
    "#17becf", "#6a3d9a", "#2f4b7c", "#b3de69", "#8c1c13", "#e7298a", "#1b7837", "#7f3b08", "#ccebc5", "#444444",
    "#a0cbe8", "#ffbe7d", "#d4a6c8", "#8cd17d", "#d7b5a6", "#499894", "#d37295", "#b6992d", "#fabfd2", "#79706e"};
constexpr int kPatterns = 6;  // 0: plain colour

const char* patternDef(int p) {
    switch (p) {
        case 1:
            return "<pattern id=\"pat1\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
                   "patternTransform=\"rotate(45)\"><rect width=\"2.5\" height=\"6\" fill=\"#ffffff\" "
                   "fill-opacity=\"0.6\"/></pattern>";
        case 2:
            return "<pattern id=\"pat2\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
                   "patternTransform=\"rotate(-45)\"><rect width=\"2\" height=\"6\" fill=\"#000000\" "
                   "fill-opacity=\"0.45\"/></pattern>";
        case 3:
            return "<pattern id=\"pat3\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\">"
                   "<circle cx=\"2.5\" cy=\"2.5\" r=\"1.3\" fill=\"#ffffff\" fill-opacity=\"0.75\"/></pattern>";
        case 4:
            return "<pattern id=\"pat4\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
                   "<path d=\"M0 0L6 6M6 0L0 6\" stroke=\"#000000\" stroke-opacity=\"0.5\" stroke-width=\"1\"/>"
                   "</pattern>";
        default:
            return "<pattern id=\"pat5\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\">"
                   "<rect width=\"4\" height=\"1.6\" fill=\"#ffffff\" fill-opacity=\"0.7\"/></pattern>";
    }
}

// Black or white, whichever reads better on the colour.
const char* inkOn(const char* colour) {
    unsigned v = 0;
    std::from_chars(colour + 1, colour + 7, v, 16);
    const double lum = 0.299 * ((v >> 16) & 0xFF) + 0.587 * ((v >> 8) & 0xFF) + 0.114 * (v & 0xFF);
    return lum > 150 ? "#000000" : "#ffffff";
}

// Layout, in pixels (font size 12: at most about 7.6 pixels for most characters).
constexpr double kMargin = 16;
constexpr double kCharW = 7.6;
constexpr double kBarW = 600;      // a proportion of 1
constexpr double kPitch = 20;      // one bar per row
constexpr double kBarH = 14;
constexpr double kLegendPitch = 18;
constexpr std::size_t kNameChars = 32;    // sample names longer than this are cut
constexpr std::size_t kLegendChars = 24;  // legend names likewise
constexpr double kMaxExtent = 4;          // bars are cut beyond four times the full width

void rect(std::string& s, double x, double y, double w, double h, const std::string& fill,
          const char* extra = "") {
    s += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" + num(h) +
         "\" fill=\"" + fill + "\"" + extra + "/>";
}

void text(std::string& s, double x, double y, const char* anchor, const std::string& body,
          const std::string& extra = {}) {
    s += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"";
    if (anchor != nullptr) s += std::string(" text-anchor=\"") + anchor + "\"";
    s += extra + ">" + body + "</text>";
}

}  // namespace

std::string svgText(std::string_view text, std::size_t maxChars) {
    std::vector<char32_t> cps = decodeName(text);
    if (maxChars > 0 && cps.size() > maxChars) {
        cps.resize(maxChars);
        cps.back() = 0x2026;
    }
    std::string out;
    out.reserve(cps.size());
    for (const char32_t cp : cps) appendUtf8(out, cp);
    return out;
}

SvgChart::SvgChart(const std::vector<std::string>& ids) : ids_(ids) {}

void SvgChart::add(const std::string& sampleId, const SampleFit& fit) {
    Bar bar{sampleId, {}, 0, fit.fine.minP};
    const float shares[3] = {fit.fine.P1, fit.fine.P2, fit.fine.P3};
    for (int i = 0; i < 3; ++i)
        if (shares[i] > 0) bar.segments[bar.count++] = Segment{fit.pop[i], shares[i]};
    bars_.push_back(std::move(bar));
}

std::string SvgChart::render() const {
    // The populations that appear, in population order; legend position by population.
    std::vector<int> legendPos(ids_.size(), -1);
    for (const Bar& bar : bars_)
        for (int k = 0; k < bar.count; ++k) legendPos[static_cast<std::size_t>(bar.segments[k].pop)] = 0;
    std::vector<int> used;
    for (std::size_t p = 0; p < legendPos.size(); ++p)
        if (legendPos[p] == 0) {
            legendPos[p] = static_cast<int>(used.size());
            used.push_back(static_cast<int>(p));
        }
    auto colourOf = [&](int pop) { return kPalette[legendPos[static_cast<std::size_t>(pop)] % 30]; };
    auto patternOf = [&](int pop) { return (legendPos[static_cast<std::size_t>(pop)] / 30) % kPatterns; };

    // Widths: the name column fits the longest (cut) name, the bar area the longest
    // bar (at least a proportion of 1; an infinite share is cut like a long one).
    std::size_t nameChars = 7;  // the column heading "sample"
    double extent = 1.0;
    for (const Bar& bar : bars_) {
        nameChars = std::max(nameChars, std::min(decodeName(bar.name).size(), kNameChars));
        double sum = 0;
        for (int k = 0; k < bar.count; ++k) sum += static_cast<double>(bar.segments[k].share);
        extent = std::max(extent, std::min(sum, kMaxExtent));
    }
    std::size_t legendChars = 4;
    for (const int p : used) {
        const std::size_t chars = decodeName(ids_[static_cast<std::size_t>(p)]).size();
        legendChars = std::max(legendChars, std::min(chars, kLegendChars));
    }

    const double barX = kMargin + static_cast<double>(nameChars) * kCharW + 10;
    const double areaW = kBarW * extent;
    const double scoreX = barX + areaW + 10;
    const double width = std::max(scoreX + 12 * kCharW + kMargin, 480.0);

    const double entryW = 14 + 6 + static_cast<double>(legendChars) * kCharW + 16;
    const int legendCols = std::max(1, static_cast<int>((width - 2 * kMargin) / entryW));
    const int legendRows = (static_cast<int>(used.size()) + legendCols - 1) / legendCols;

    double y = kMargin;
    const double legendY = y + 14;  // below the heading
    y = legendY + legendRows * kLegendPitch + 10;
    const double axisY = y + 10;                 // baseline of the top tick labels
    const double barsY = axisY + 8;              // top of the first row
    const double barsEnd = barsY + static_cast<double>(bars_.size()) * kPitch;
    const bool bottomAxis = bars_.size() > 25;
    const double height = barsEnd + (bottomAxis ? 22 : 6) + kMargin;

    std::string s;
    s.reserve(1024 + bars_.size() * 600);
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(width) + "\" height=\"" +
         num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
         "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\" font-size=\"12\">\n";
    s += "<title>Final fits of " + std::to_string(bars_.size()) + " sample" + (bars_.size() == 1 ? "" : "s") +
         "</title>\n";
    {
        bool any[kPatterns] = {};
        for (const int p : used) any[patternOf(p)] = true;
        std::string defs;
        for (int k = 1; k < kPatterns; ++k)
            if (any[k]) defs += std::string(patternDef(k)) + "\n";
        if (!defs.empty()) s += "<defs>\n" + defs + "</defs>\n";
    }
    rect(s, 0, 0, width, height, "#ffffff");
    s += "\n";

    // A swatch: the colour, then the pattern over it; bar segments have a white edge
    // so that neighbours of similar colour stay apart.
    auto swatch = [&](double x, double yy, double w, double h, int pop, bool edged) {
        rect(s, x, yy, w, h, colourOf(pop), edged ? " stroke=\"#ffffff\" stroke-width=\"1\"" : "");
        const int pat = patternOf(pop);
        if (pat > 0) rect(s, x, yy, w, h, "url(#pat" + std::to_string(pat) + ")");
    };

    // Legend.
    s += "<g class=\"legend\">";
    text(s, kMargin, kMargin + 2, nullptr, used.empty() ? "No fitted sample has a population to show" : "Populations",
         " font-weight=\"bold\"");
    s += "\n";
    for (std::size_t k = 0; k < used.size(); ++k) {
        const int pop = used[k];
        const double x = kMargin + static_cast<double>(static_cast<int>(k) % legendCols) * entryW;
        const double yy = legendY + static_cast<double>(static_cast<int>(k) / legendCols) * kLegendPitch;
        const std::string& id = ids_[static_cast<std::size_t>(pop)];
        s += "<g><title>" + svgText(id) + "</title>";
        swatch(x, yy, 14, 12, pop, false);
        text(s, x + 20, yy + 10.5, nullptr, svgText(id, kLegendChars));
        s += "</g>\n";
    }
    s += "</g>\n";

    // Axis: tick labels above (and below a long chart) and light grid lines.
    const int quarters = static_cast<int>(std::floor(extent * 4 + 1e-9));  // ticks inside the area
    s += "<g class=\"axis\" fill=\"#555555\">";
    for (int q = 0; q <= quarters; ++q) {
        const double x = barX + kBarW * q / 4.0;
        const std::string label = formatFloat(static_cast<float>(q / 4.0));
        s += "<line x1=\"" + num(x) + "\" y1=\"" + num(barsY - 3) + "\" x2=\"" + num(x) + "\" y2=\"" +
             num(barsEnd + 1) + "\" stroke=\"" + (q % 4 == 0 ? "#999999" : "#dddddd") + "\" stroke-width=\"1\"/>";
        text(s, x, axisY, "middle", label);
        if (bottomAxis) text(s, x, barsEnd + 14, "middle", label);
    }
    text(s, scoreX, axisY, nullptr, "score", " font-weight=\"bold\"");
    text(s, barX - 8, axisY, "end", "sample", " font-weight=\"bold\"");
    s += "</g>\n";

    // Bars, one row per sample, every other row on a light band.
    s += "<g class=\"bars\">\n";
    for (std::size_t b = 0; b < bars_.size(); ++b) {
        const Bar& bar = bars_[b];
        const double rowY = barsY + static_cast<double>(b) * kPitch;
        const double yy = rowY + (kPitch - kBarH) / 2;
        s += "<g>";
        if (b % 2 == 1) {
            s += "<rect x=\"" + num(kMargin / 2) + "\" y=\"" + num(rowY) + "\" width=\"" + num(width - kMargin) +
                 "\" height=\"" + num(kPitch) + "\" fill=\"#000000\" fill-opacity=\"0.04\"/>";
        }
        const std::size_t chars = decodeName(bar.name).size();
        std::string name = svgText(bar.name, kNameChars);
        if (chars > kNameChars) name = "<title>" + svgText(bar.name) + "</title>" + name;
        text(s, barX - 8, yy + 11, "end", name);
        double x = barX;
        for (int k = 0; k < bar.count; ++k) {
            const Segment& seg = bar.segments[k];
            const double room = barX + kBarW * kMaxExtent - x;
            const double w = std::min(kBarW * static_cast<double>(seg.share), room);
            if (w <= 0) break;
            const std::string label = formatFloat(seg.share);
            s += "<g><title>" + svgText(ids_[static_cast<std::size_t>(seg.pop)]) + " " + label + "</title>";
            swatch(x, yy, w, kBarH, seg.pop, true);
            if (w >= static_cast<double>(label.size()) * 6.5 + 6) {
                // Over a pattern the label gets a halo of the plain colour.
                std::string style = std::string(" font-size=\"10\" fill=\"") + inkOn(colourOf(seg.pop)) + "\"";
                if (patternOf(seg.pop) > 0)
                    style += std::string(" stroke=\"") + colourOf(seg.pop) +
                             "\" stroke-width=\"3\" stroke-linejoin=\"round\" paint-order=\"stroke\"";
                text(s, x + w / 2, yy + 11, "middle", label, style);
            }
            s += "</g>";
            x += w;
        }
        text(s, scoreX, yy + 11, nullptr, formatFloat(bar.score));
        s += "</g>\n";
    }
    s += "</g>\n</svg>\n";
    return s;
}

}  // namespace tesmar
