// The chart of the fits: a well-formed SVG document with one bar per sample, in
// blocks beside their legends, written block by block with its head last; colours
// that depend only on the names and patterns beyond twelve populations; shares largest
// first with one decimal; the band answer or the best mixture; names shortened in the
// middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "windows.hpp"
#include "driver.hpp"
#include "numbers.hpp"
#include "svg_chart.hpp"
#include "tesmar/error.hpp"
#include "tesmar/writers.hpp"
#include "test_tables.hpp"

namespace tesmar {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A small XML reader, strict enough to tell a well-formed document: balanced tags,
// quoted attributes without duplicates, only the five named entities and character
// references, no raw '<' or '&' in text, valid UTF-8 and no control characters.
struct Node {
    std::string name;
    std::map<std::string, std::string> attrs;
    std::vector<std::unique_ptr<Node>> children;
    std::string text;  // character data directly inside, entities decoded

    const Node* child(const std::string& n, const std::string& cls = "") const {
        for (const auto& c : children)
            if (c->name == n && (cls.empty() || c->attr("class") == cls)) return c.get();
        return nullptr;
    }
    std::vector<const Node*> all(const std::string& n) const {
        std::vector<const Node*> out;
        for (const auto& c : children)
            if (c->name == n) out.push_back(c.get());
        return out;
    }
    std::string attr(const std::string& a) const {
        const auto it = attrs.find(a);
        return it == attrs.end() ? "" : it->second;
    }
    double num(const std::string& a) const { return std::stod(attr(a)); }
};

class XmlReader {
public:
    explicit XmlReader(const std::string& s) : s_(s) {}

    std::unique_ptr<Node> document() {
        checkUtf8();
        if (s_.compare(0, 5, "<?xml") == 0) {
            const auto end = s_.find("?>");
            if (end == std::string::npos) return fail("unterminated declaration");
            i_ = end + 2;
        }
        skipSpace();
        auto root = element();
        if (!root) return nullptr;
        skipSpace();
        if (i_ != s_.size()) return fail("content after the root element");
        return error_.empty() ? std::move(root) : nullptr;
    }
    const std::string& error() const { return error_; }

private:
    std::unique_ptr<Node> fail(const std::string& why) {
        if (error_.empty()) error_ = why + " at offset " + std::to_string(i_);
        return nullptr;
    }
    void checkUtf8() {
        for (std::size_t k = 0; k < s_.size();) {
            const auto b = static_cast<unsigned char>(s_[k]);
            const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
            if (len == 0 || k + len > s_.size()) {
                fail("invalid UTF-8");
                return;
            }
            for (std::size_t j = 1; j < len; ++j)
                if ((static_cast<unsigned char>(s_[k + j]) & 0xC0) != 0x80) {
                    fail("invalid UTF-8");
                    return;
                }
            if (len == 1 && b < 0x20 && b != '\n' && b != '\r' && b != '\t') {
                fail("control character");
                return;
            }
            k += len;
        }
    }
    void skipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    static bool nameChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
    }
    std::string name() {
        const std::size_t start = i_;
        while (i_ < s_.size() && nameChar(s_[i_])) ++i_;
        return s_.substr(start, i_ - start);
    }
    // Character data up to the next '<' (or quote, in an attribute), entities decoded.
    bool chars(std::string& out, char stop) {
        while (i_ < s_.size() && s_[i_] != '<' && s_[i_] != stop) {
            if (s_[i_] == '&') {
                const auto semi = s_.find(';', i_);
                if (semi == std::string::npos) return !fail("bare &");
                const std::string ent = s_.substr(i_ + 1, semi - i_ - 1);
                static const std::map<std::string, std::string> named = {
                    {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
                if (named.count(ent) != 0u)
                    out += named.at(ent);
                else if (ent.size() > 1 && ent[0] == '#')
                    out += '?';
                else
                    return !fail("unknown entity &" + ent + ";");
                i_ = semi + 1;
            } else {
                if (s_[i_] == '>' && stop == '"') return !fail("raw > in attribute");
                out += s_[i_++];
            }
        }
        return true;
    }
    std::unique_ptr<Node> element() {
        if (i_ >= s_.size() || s_[i_] != '<') return fail("expected <");
        ++i_;
        auto node = std::make_unique<Node>();
        node->name = name();
        if (node->name.empty()) return fail("empty element name");
        for (;;) {
            skipSpace();
            if (i_ >= s_.size()) return fail("unterminated tag");
            if (s_[i_] == '/') {
                if (s_.compare(i_, 2, "/>") != 0) return fail("bad /");
                i_ += 2;
                return node;
            }
            if (s_[i_] == '>') {
                ++i_;
                break;
            }
            const std::string a = name();
            if (a.empty() || s_.compare(i_, 2, "=\"") != 0) return fail("bad attribute");
            i_ += 2;
            std::string value;
            if (!chars(value, '"') || i_ >= s_.size() || s_[i_] != '"') return fail("unterminated attribute");
            ++i_;
            if (!node->attrs.emplace(a, value).second) return fail("duplicate attribute " + a);
        }
        for (;;) {
            if (!chars(node->text, '\0')) return nullptr;
            if (i_ >= s_.size()) return fail("unclosed <" + node->name + ">");
            if (s_.compare(i_, 2, "</") == 0) {
                i_ += 2;
                if (name() != node->name) return fail("mismatched </...> for <" + node->name + ">");
                if (i_ >= s_.size() || s_[i_] != '>') return fail("bad end tag");
                ++i_;
                return node;
            }
            auto c = element();
            if (!c) return nullptr;
            node->children.push_back(std::move(c));
        }
    }

    const std::string& s_;
    std::size_t i_ = 0;
    std::string error_;
};

std::unique_ptr<Node> parse(const std::string& svg) {
    XmlReader reader(svg);
    auto root = reader.document();
    EXPECT_TRUE(root != nullptr) << reader.error();
    return root;
}

using testing::fitOf;

// A chart fed bar by bar, its body kept as the chart hands it out.
struct Drawn {
    SvgChart chart;
    std::string body;
    explicit Drawn(const std::vector<std::string>& ids, ChartAnswer answer = ChartAnswer::Band) : chart(ids, answer) {}
    void add(const std::string& name, const SampleFit& fit) { chart.add(body, name, fit); }
    std::string render() {
        chart.finish(body);
        return chart.head() + body;
    }
};

std::vector<std::string> names(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back("Pop" + std::to_string(i));
    return ids;
}

std::size_t charCount(const std::string& utf8) {
    std::size_t n = 0;
    for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// What the document shows. A bar: the sample name (and its tooltip), the segments and
// the score. A segment: the tooltip, the rectangle and the label with its ink. A
// legend: the heading and the entries (tooltip, swatch fill, text).
struct SegmentView {
    std::string tooltip;
    double x, width;
    std::string fill, label, ink;
    std::string stroke, overlay;  // the colour's edge; the fill laid over it ("": none)
};
// A whisker: its tooltip, the x of its two ends and its height (the path
// "Mx0 y-2V y+2M x0 y H x1 ...").
struct WhiskerView {
    std::string tooltip;
    double from, to, y;
};
struct BarView {
    std::string name, nameTooltip;
    double nameX, y;
    std::vector<SegmentView> segments;
    std::vector<WhiskerView> whiskers;
    std::string score;
    double scoreX;
};
struct LegendEntry {
    std::string name, fill, text;
    double x, y;
    std::string overlay;
};
struct BlockView {
    std::vector<BarView> bars;
    std::string heading;
    double headingX, headingY;
    std::vector<LegendEntry> legend;
    std::string whiskerEntry;  // the legend's entry for whiskers ("": none)
};

BarView barOf(const Node& row) {
    BarView bar;
    const auto texts = row.all("text");
    EXPECT_EQ(texts.size(), 2u);
    if (texts.size() != 2) return bar;
    bar.name = texts[0]->text;
    if (const Node* t = texts[0]->child("title")) bar.nameTooltip = t->text;
    bar.nameX = texts[0]->num("x");
    bar.y = texts[0]->num("y");
    bar.score = texts[1]->text;
    bar.scoreX = texts[1]->num("x");
    for (const Node* seg : row.all("g")) {
        if (seg->attr("class") == "whisker") {
            const auto paths = seg->all("path");
            EXPECT_EQ(paths.size(), 1u);
            const Node* title = seg->child("title");
            if (paths.size() != 1 || title == nullptr) continue;
            const std::string d = paths[0]->attr("d");
            const std::size_t h = d.find('H');
            const std::size_t space = d.find(' ');
            bar.whiskers.push_back({title->text, std::stod(d.substr(1)), std::stod(d.substr(h + 1)),
                                    std::stod(d.substr(space + 1)) + 2});
            continue;
        }
        const Node* r = seg->child("rect");
        const Node* title = seg->child("title");
        EXPECT_TRUE(r != nullptr && title != nullptr);
        if (r == nullptr || title == nullptr) continue;
        const Node* label = seg->child("text");
        const auto rects = seg->all("rect");
        bar.segments.push_back({title->text, r->num("x"), r->num("width"), r->attr("fill"), label ? label->text : "",
                                label ? label->attr("fill") : "", r->attr("stroke"),
                                rects.size() > 1 ? rects[1]->attr("fill") : ""});
    }
    return bar;
}

std::vector<BlockView> blocks(const Node& svg) {
    std::vector<BlockView> out;
    for (const Node* g : svg.all("g")) {
        EXPECT_EQ(g->attr("class"), "block");
        BlockView block;
        const Node* rows = g->child("g", "bars");
        const Node* legend = g->child("g", "legend");
        EXPECT_TRUE(rows != nullptr && legend != nullptr);
        if (rows == nullptr || legend == nullptr) continue;
        for (const Node* row : rows->all("g")) block.bars.push_back(barOf(*row));
        const Node* heading = legend->child("text");
        EXPECT_NE(heading, nullptr);
        if (heading == nullptr) continue;
        block.heading = heading->text;
        block.headingX = heading->num("x");
        block.headingY = heading->num("y");
        for (const Node* entry : legend->all("g")) {
            if (entry->attr("class") == "whisker") {
                EXPECT_EQ(entry, legend->all("g").back());  // last
                EXPECT_EQ(entry->all("path").size(), 1u);
                if (const Node* t = entry->child("text")) block.whiskerEntry = t->text;
                continue;
            }
            const Node* r = entry->child("rect");
            const Node* t = entry->child("text");
            EXPECT_TRUE(r != nullptr && t != nullptr && entry->child("title") != nullptr);
            if (r == nullptr || t == nullptr || entry->child("title") == nullptr) continue;
            const auto rects = entry->all("rect");
            block.legend.push_back({entry->child("title")->text, r->attr("fill"), t->text, r->num("x"), r->num("y"),
                                    rects.size() > 1 ? rects[1]->attr("fill") : ""});
        }
        out.push_back(block);
    }
    return out;
}

std::vector<BarView> allBars(const std::vector<BlockView>& view) {
    std::vector<BarView> out;
    for (const BlockView& b : view) out.insert(out.end(), b.bars.begin(), b.bars.end());
    return out;
}

std::string popOf(const SegmentView& seg) { return seg.tooltip.substr(0, seg.tooltip.rfind(' ')); }

// The WCAG contrast ratio of two "#rrggbb" colours.
double contrast(const std::string& a, const std::string& b) {
    auto lum = [](const std::string& c) {
        const unsigned v = static_cast<unsigned>(std::stoul(c.substr(1), nullptr, 16));
        double out = 0;
        const double weight[3] = {0.2126, 0.7152, 0.0722};
        for (int k = 0; k < 3; ++k) {
            const double s = ((v >> (16 - 8 * k)) & 0xFF) / 255.0;
            out += weight[k] * (s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
        }
        return out;
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The reader above is what the other tests rely on to call a document well-formed.
TEST(SvgChart, TheCheckerRejectsMalformedDocuments) {
    const char* good = "<?xml version=\"1.0\"?>\n<svg a=\"1\"><g><text>x &amp; y &#38;</text></g><rect/></svg>\n";
    EXPECT_TRUE(XmlReader(good).document() != nullptr);
    const char* bad[] = {
        "<svg><g></svg>",                  // unbalanced
        "<svg><g></text></g></svg>",       // mismatched
        "<svg><text>a & b</text></svg>",   // bare &
        "<svg><text>a < b</text></svg>",   // raw <
        "<svg><text>&nbsp;</text></svg>",  // not an XML entity
        "<svg a=1></svg>",                 // unquoted
        "<svg a=\"1\" a=\"2\"></svg>",     // duplicate attribute
        "<svg a=\"<\"></svg>",             // < in an attribute
        "<svg><text>\xe7</text></svg>",    // not UTF-8
        "<svg><text>\x01</text></svg>",    // control character
        "<svg></svg><svg></svg>",          // two roots
    };
    for (const char* doc : bad) EXPECT_TRUE(XmlReader(doc).document() == nullptr) << doc;
}

TEST(SvgChart, BarsSegmentsAndScores) {
    Drawn chart(names(5));
    chart.add("S1", fitOf(1, 0, 3, 0.62f, 0.38f, 0.0f, 0.0412f));  // Pop3 left out
    chart.add("S2", fitOf(4, 2, 0, 0.5f, 0.3f, 0.2f, 13.4501f));
    chart.add("S3", fitOf(2, 3, 4, 0.0f, -1.0f, kNaN, kNaN));  // nothing to draw
    chart.add("S4", fitOf(0, 2, 1, 0.0f, 1.0f, 0.0f, 1234567.0f));
    chart.add("S5", fitOf(3, 1, 4, 0.61f, 0.45f, 0.0f, 1e-05f));  // more than 1 in all
    chart.add("S6", fitOf(2, 4, 0, 0.9f, 0.07f, 0.03f, 2.0f));    // narrow segments
    chart.add("S7", fitOf(0, 3, 1, 0.2f, 0.3f, 0.5f, 3.0f));      // listed largest first
    chart.add("S8", fitOf(4, 0, 2, 0.25f, 0.5f, 0.25f, 4.0f));    // equal shares in their order
    ASSERT_EQ(chart.chart.size(), 8u);
    const auto svg = parse(chart.render());
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->name, "svg");
    EXPECT_EQ(svg->attr("xmlns"), "http://www.w3.org/2000/svg");

    const auto view = allBars(blocks(*svg));
    ASSERT_EQ(view.size(), 8u);
    struct Want {
        const char* name;
        // tooltip, proportion, label (the name too where there is room, nothing where
        // even the percentage does not fit)
        std::vector<std::tuple<std::string, double, std::string>> segments;
        const char* score;
    };
    const Want want[] = {
        {"S1", {{"Pop1 62.0%", 0.62, "Pop1 62.0%"}, {"Pop0 38.0%", 0.38, "Pop0 38.0%"}}, "0.0412"},
        {"S2",
         {{"Pop4 50.0%", 0.5, "Pop4 50.0%"}, {"Pop2 30.0%", 0.3, "Pop2 30.0%"}, {"Pop0 20.0%", 0.2, "Pop0 20.0%"}},
         "13.4501"},
        {"S3", {}, "nan"},
        {"S4", {{"Pop2 100.0%", 1.0, "Pop2 100.0%"}}, "1.23457e+06"},
        // A bar longer than 1 is cut at the full width; its tooltips keep the shares.
        {"S5", {{"Pop3 61.0%", 0.61, "Pop3 61.0%"}, {"Pop1 45.0%", 0.39, "Pop1 45.0%"}}, "1e-05"},
        {"S6", {{"Pop2 90.0%", 0.9, "Pop2 90.0%"}, {"Pop4 7.0%", 0.07, "7.0%"}, {"Pop0 3.0%", 0.03, ""}}, "2"},
        {"S7",
         {{"Pop1 50.0%", 0.5, "Pop1 50.0%"}, {"Pop3 30.0%", 0.3, "Pop3 30.0%"}, {"Pop0 20.0%", 0.2, "Pop0 20.0%"}},
         "3"},
        {"S8",
         {{"Pop0 50.0%", 0.5, "Pop0 50.0%"}, {"Pop4 25.0%", 0.25, "Pop4 25.0%"}, {"Pop2 25.0%", 0.25, "Pop2 25.0%"}},
         "4"},
    };
    // One common scale: the full width of a proportion 1, from S4's single segment.
    const double full = view[3].segments.at(0).width;
    EXPECT_GT(full, 300.0);
    const double left = view[3].segments.at(0).x;
    for (std::size_t b = 0; b < view.size(); ++b) {
        SCOPED_TRACE(want[b].name);
        EXPECT_EQ(view[b].name, want[b].name);
        EXPECT_EQ(view[b].score, want[b].score);
        ASSERT_EQ(view[b].segments.size(), want[b].segments.size());
        double x = left;
        for (std::size_t k = 0; k < view[b].segments.size(); ++k) {
            const SegmentView& seg = view[b].segments[k];
            EXPECT_EQ(seg.tooltip, std::get<0>(want[b].segments[k]));
            EXPECT_NEAR(seg.x, x, 0.2);  // stacked from the left edge, no gaps
            EXPECT_NEAR(seg.width, full * std::get<1>(want[b].segments[k]), 0.11);
            EXPECT_EQ(seg.label, std::get<2>(want[b].segments[k]));
            x += seg.width;
        }
    }
    // The same population has the same colour in every bar; different ones differ.
    std::map<std::string, std::string> fillOf;
    std::set<std::string> fills;
    for (const auto& bar : view)
        for (const auto& seg : bar.segments) {
            if (fillOf.count(popOf(seg)) != 0u) {
                EXPECT_EQ(fillOf[popOf(seg)], seg.fill) << seg.tooltip;
            }
            fillOf[popOf(seg)] = seg.fill;
            fills.insert(seg.fill);
        }
    EXPECT_EQ(fills.size(), fillOf.size());
    // The score column lies right of the full width.
    EXPECT_GT(view[4].scoreX, left + full);
}

TEST(SvgChart, PercentagesHaveOneDecimal) {
    const struct {
        float share;
        const char* shown;
    } cases[] = {
        {0.62f, "62.0%"},   {0.333333f, "33.3%"}, {0.0666667f, "6.7%"},
        {1.0f, "100.0%"},   {0.9995f, "99.9%"},  // 99.94999… in single precision
        {0.00049f, "0.0%"}, {0.125f, "12.5%"},    {1.5f, "150.0%"},
    };
    Drawn chart(names(3));
    for (const auto& c : cases) chart.add("S", fitOf(0, 1, 2, c.share, 0.0f, 0.0f, 1.0f));
    const auto svg = parse(chart.render());
    ASSERT_TRUE(svg);
    const auto view = allBars(blocks(*svg));
    ASSERT_EQ(view.size(), std::size(cases));
    for (std::size_t k = 0; k < view.size(); ++k) {
        ASSERT_EQ(view[k].segments.size(), 1u);
        EXPECT_EQ(view[k].segments[0].tooltip, std::string("Pop0 ") + cases[k].shown);
    }
}

TEST(SvgChart, AColourDependsOnlyOnTheName) {
    // FNV-1a of the name's bytes picks the palette slot, so these never change.
    const std::vector<std::string> pinned = {"English", "Yoruba",
                                             "\xc4\x8c"
                                             "esko:ind1"};
    EXPECT_EQ(populationColours(pinned), (std::vector<std::string>{"#a05582", "#8c7300", "#a0007d"}));

    // A name's own colour is the one it gets alone. Among names whose own colours
    // differ, every name keeps its own colour, whatever the order and company.
    auto own = [](const std::string& name) { return populationColours({name}).at(0); };
    std::vector<std::string> apart;
    std::set<std::string> taken;
    for (int i = 0; apart.size() < 20; ++i) {
        const std::string name = "Population " + std::to_string(i * 7919);
        if (taken.insert(own(name)).second) apart.push_back(name);
    }
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> set(apart.begin() + round, apart.begin() + 12 + 4 * round);
        std::reverse(set.begin(), set.end());
        const auto colours = populationColours(set);
        for (std::size_t k = 0; k < set.size(); ++k) EXPECT_EQ(colours[k], own(set[k])) << set[k];
    }

    // Through the chart: two references in another order, with other populations, give
    // the shared populations the same colour.
    std::vector<std::string> refA(apart.begin(), apart.begin() + 6);
    std::vector<std::string> refB = {apart[10], apart[4], apart[11], apart[1], apart[2], apart[12]};
    Drawn a(refA), b(refB);
    a.add("S", fitOf(1, 2, 4, 0.5f, 0.3f, 0.2f, 1.0f));
    b.add("S", fitOf(3, 4, 1, 0.5f, 0.3f, 0.2f, 1.0f));
    b.add("T", fitOf(0, 2, 5, 0.5f, 0.3f, 0.2f, 1.0f));
    std::map<std::string, std::string> fillA, fillB;
    for (const auto& bar : allBars(blocks(*parse(a.render()))))
        for (const auto& seg : bar.segments) fillA[popOf(seg)] = seg.fill;
    for (const auto& bar : allBars(blocks(*parse(b.render()))))
        for (const auto& seg : bar.segments) fillB[popOf(seg)] = seg.fill;
    ASSERT_EQ(fillA.size(), 3u);
    for (const auto& [pop, fill] : fillA) {
        ASSERT_EQ(fillB.count(pop), 1u) << pop;
        EXPECT_EQ(fillB[pop], fill) << pop;
    }
}

TEST(SvgChart, ColoursStayApartForThePopulationsShown) {
    // Among many names some share their own colour. Every name still gets a colour of
    // its own up to the palette size; a name keeps its own colour unless a name sorting
    // before it has the same one; the outcome does not depend on the order of the names;
    // equal names share a colour.
    auto own = [](const std::string& name) { return populationColours({name}).at(0); };
    for (const int n : {2, 12, 40, 64, 65, 200}) {
        SCOPED_TRACE(n);
        std::vector<std::string> set = names(n);
        std::vector<std::string> colours = populationColours(set);
        ASSERT_EQ(colours.size(), set.size());
        std::set<std::string> distinct(colours.begin(), colours.end());
        EXPECT_EQ(distinct.size(), std::min<std::size_t>(n, kPaletteSize));
        for (const auto& c : colours) EXPECT_TRUE(c.size() == 7 && c[0] == '#') << c;
        std::size_t moved = 0;
        for (std::size_t k = 0; k < set.size(); ++k) {
            bool earlierOnIt = false;
            for (const auto& other : set) earlierOnIt = earlierOnIt || (other < set[k] && own(other) == own(set[k]));
            if (!earlierOnIt) {
                EXPECT_EQ(colours[k], own(set[k])) << set[k];
            } else if (n <= static_cast<int>(kPaletteSize)) {
                EXPECT_NE(colours[k], own(set[k])) << set[k];
                ++moved;
            }
        }
        if (n == 40) {
            EXPECT_GT(moved, 0u);  // the case is exercised
        }

        std::vector<std::string> shuffled(set.rbegin(), set.rend());
        shuffled.push_back(set[0]);
        const auto again = populationColours(shuffled);
        for (std::size_t k = 0; k < set.size(); ++k) EXPECT_EQ(again[set.size() - 1 - k], colours[k]) << set[k];
        EXPECT_EQ(again.back(), colours[0]);
    }

    // In a chart of 64 populations, all shown, no two share a colour, and every
    // segment label reads well on its colour (a contrast of at least 4.5:1).
    const int P = 64;
    Drawn chart(names(P));
    for (int s = 0; s < P; ++s) chart.add("S", fitOf(s, (s + 1) % P, 0, 0.6f, 0.4f, 0.0f, 1.0f));
    const auto svg = parse(chart.render());
    ASSERT_TRUE(svg);
    std::set<std::string> legendFills;
    for (const auto& block : blocks(*svg))
        for (const auto& e : block.legend) legendFills.insert(e.fill);
    EXPECT_EQ(legendFills.size(), static_cast<std::size_t>(P));
    for (const auto& bar : allBars(blocks(*svg)))
        for (const auto& seg : bar.segments) {
            EXPECT_FALSE(seg.label.empty());
            EXPECT_GE(contrast(seg.ink, seg.fill), 4.5) << seg.fill << " " << seg.ink;
        }
}

TEST(SvgChart, NamesAreEscapedAndMadeValid) {
    struct Case {
        const char* raw;
        std::size_t maxChars;
        const char* escaped;
    };
    const Case cases[] = {
        {"Plain", 0, "Plain"},
        {"A&B <x> \"q\" 'a'", 0, "A&amp;B &lt;x&gt; &quot;q&quot; &apos;a&apos;"},
        {"tab\tcr\rlf\n", 0, "tab cr lf "},
        {"ctl\x01\x7f", 0, "ctl\xef\xbf\xbd\xef\xbf\xbd"},  // U+FFFD
        {"Fran\xe7"
         "ais",
         0,
         "Fran\xc3\xa7"
         "ais"},                                              // Latin-1 ç
        {"bad\x80\xc3", 0, "bad\xef\xbf\xbd\xc3\x83"},        // stray bytes
        {"\xed\xa0\x80", 0, "\xc3\xad\xc2\xa0\xef\xbf\xbd"},  // a surrogate
        {"Ελληνικά", 0, "Ελληνικά"},
        {"abcdef", 4,
         "a\xe2\x80\xa6"
         "ef"},  // "a…ef": the end gets more
        {"abcdefg", 5,
         "ab\xe2\x80\xa6"
         "fg"},
        {"abcd", 4, "abcd"},
        {"&&&&&&", 3, "&amp;\xe2\x80\xa6&amp;"},
        {"αβγδε", 3, "α\xe2\x80\xa6ε"},  // by characters
    };
    for (const Case& c : cases) EXPECT_EQ(svgText(c.raw, c.maxChars), c.escaped) << c.raw;

    // In a document: population and sample names with every special character.
    std::vector<std::string> ids;
    for (const Case& c : cases) ids.push_back(c.raw);
    Drawn chart(ids);
    const int n = static_cast<int>(ids.size());
    for (int i = 0; i < n; ++i) chart.add(ids[static_cast<std::size_t>(i)], fitOf(i, (i + 1) % n, 0, 0.6f, 0.4f, 0, 1));
    const std::string doc = chart.render();
    const auto svg = parse(doc);
    ASSERT_TRUE(svg);
    const auto view = blocks(*svg);
    const auto bars = allBars(view);
    ASSERT_EQ(bars.size(), ids.size());
    EXPECT_EQ(bars[1].name, "A&B <x> \"q\" 'a'");
    EXPECT_EQ(bars[1].segments.at(0).tooltip, "A&B <x> \"q\" 'a' 60.0%");
    EXPECT_EQ(bars[1].segments.at(0).label, "A&B <x> \"q\" 'a' 60.0%");
    EXPECT_EQ(view.at(0).legend.at(1).name, "A&B <x> \"q\" 'a'");
    EXPECT_EQ(doc.find("<x>"), std::string::npos);
}

TEST(SvgChart, LongNamesAreShortenedInTheMiddle) {
    // Names that differ only at the end stay apart; the tooltip holds the full name.
    const std::string pop = "Very_Long_Population_Name_Northern_Region_Sample_";
    const std::string sample = "Project2024_batch_0_individual_000";
    Drawn chart({pop + "A", pop + "B", "C"});
    chart.add(sample + "1", fitOf(0, 1, 2, 0.5f, 0.3f, 0.2f, 1.0f));
    chart.add(sample + "2", fitOf(1, 0, 2, 0.7f, 0.2f, 0.1f, 1.0f));
    const auto svg = parse(chart.render());
    ASSERT_TRUE(svg);
    const auto view = blocks(*svg);
    ASSERT_EQ(view.size(), 1u);
    const auto& bars = view[0].bars;
    ASSERT_EQ(bars.size(), 2u);
    const std::string ellipsis = "\xe2\x80\xa6";
    auto shortenedFrom = [&](const std::string& shown, const std::string& full) {
        const auto cut = shown.find(ellipsis);
        if (cut == std::string::npos || cut < 4 || shown.size() - cut - 3 < 4) return false;
        return full.compare(0, cut, shown, 0, cut) == 0 &&
               full.compare(full.size() - (shown.size() - cut - 3), std::string::npos, shown, cut + 3) == 0;
    };
    for (int b = 0; b < 2; ++b) {
        const std::string full = sample + std::to_string(b + 1);
        EXPECT_TRUE(shortenedFrom(bars[b].name, full)) << bars[b].name;
        EXPECT_EQ(bars[b].nameTooltip, full);
        EXPECT_LT(charCount(bars[b].name), 32u);
        // The name fits left of the bars, within the view.
        EXPECT_LT(static_cast<double>(charCount(bars[b].name)) * 7.6, bars[b].segments.at(0).x);
        EXPECT_GE(bars[b].nameX - 7.6 * static_cast<double>(charCount(bars[b].name)), std::stod(svg->attr("viewBox")));
        // The wide segment shows the shortened population name, the tooltip the full one.
        const SegmentView& seg = bars[b].segments.at(0);
        EXPECT_EQ(seg.tooltip, pop + (b == 0 ? "A 50.0%" : "B 70.0%"));
        EXPECT_TRUE(shortenedFrom(seg.label, seg.tooltip)) << seg.label;
        EXPECT_LT(static_cast<double>(charCount(seg.label)) * 7.0, seg.width);
    }
    EXPECT_NE(bars[0].name, bars[1].name);
    ASSERT_EQ(view[0].legend.size(), 3u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(view[0].legend[k].name, pop + (k == 0 ? "A" : "B"));
        EXPECT_TRUE(shortenedFrom(view[0].legend[k].text, view[0].legend[k].name)) << view[0].legend[k].text;
    }
    EXPECT_NE(view[0].legend[0].text, view[0].legend[1].text);
    EXPECT_EQ(view[0].legend[2].text, "C");
}

TEST(SvgChart, ALegendBesideEveryBlockOfBars) {
    // From an empty chart to 400 samples: blocks of kBlockRows bars, each with its own
    // header and, right of the scores, the legend of the populations in its bars (in
    // population order, swatches in the segments' colours), so that every bar is
    // within a screen of the entries that explain it. Nothing overlaps.
    const std::size_t B = SvgChart::kBlockRows;
    // With 200 populations a block shows up to 120: the legend takes two columns.
    const struct {
        int count, P;
    } cases[] = {{0, 60}, {1, 60}, {5, 60}, {40, 60}, {41, 60}, {150, 60}, {400, 60}, {90, 200}, {1001, 4}};
    for (const auto [count, P] : cases) {
        SCOPED_TRACE(std::to_string(count) + " samples, " + std::to_string(P) + " populations");
        Drawn chart(names(P));
        for (int s = 0; s < count; ++s) {
            const int p0 = P == 200 ? 3 * s % 198 : (s * 7) % P;
            chart.add("Sample_" + std::to_string(s),
                      fitOf(p0, P == 200 ? p0 + 1 : (s * 13 + 5) % P, P == 200 ? p0 + 2 : (s * 29 + 11) % P, 0.5f, 0.3f,
                            s % 3 == 0 && P != 200 ? 0.0f : 0.2f, static_cast<float>(s) / 7));
        }
        const std::string doc = chart.render();
        const auto svg = parse(doc);
        ASSERT_TRUE(svg);
        // The view leaves out the room on the left that no sample name took.
        const double left = std::stod(svg->attr("viewBox"));
        EXPECT_EQ(svg->attr("viewBox"), svg->attr("viewBox").substr(0, svg->attr("viewBox").find(' ')) + " 0 " +
                                            svg->attr("width") + " " + svg->attr("height"));
        const double viewRight = left + svg->num("width");
        const auto view = blocks(*svg);
        const std::size_t want = count == 0 ? 1 : (static_cast<std::size_t>(count) + B - 1) / B;
        ASSERT_EQ(view.size(), want);
        double bottom = 0;
        for (std::size_t k = 0; k < view.size(); ++k) {
            SCOPED_TRACE(k);
            const BlockView& block = view[k];
            const std::size_t rows = static_cast<std::size_t>(count);
            EXPECT_EQ(block.bars.size(), std::min(B, rows - std::min(rows, k * B)));
            if (count == 0)
                EXPECT_EQ(block.heading, "No population to show");
            else if (view.size() == 1)
                EXPECT_EQ(block.heading, "Populations");
            else
                EXPECT_EQ(block.heading, "Populations in rows " + std::to_string(k * B + 1) + "\xe2\x80\x93" +
                                             std::to_string(std::min<std::size_t>(count, (k + 1) * B)));
            EXPECT_GT(block.headingY, bottom);  // below the previous block, bars and legend
            EXPECT_LE(block.headingX + 7.6 * static_cast<double>(charCount(block.heading)), viewRight);
            std::map<std::string, std::string> fillOf;
            double right = 0;
            for (const auto& bar : block.bars) {
                EXPECT_GT(bar.y, block.headingY);
                EXPECT_GE(bar.nameX - 7.6 * static_cast<double>(charCount(bar.name)), left + 8);
                right = std::max(right, bar.scoreX + 7.6 * static_cast<double>(charCount(bar.score)));
                bottom = std::max(bottom, bar.y);
                for (const auto& seg : bar.segments) fillOf[popOf(seg)] = seg.fill;
            }
            std::vector<std::string> listed, shown;
            std::map<std::string, double> entryY;
            std::set<std::pair<double, double>> places;
            for (const auto& e : block.legend) {
                listed.push_back(e.name);
                EXPECT_TRUE(places.insert({e.x, e.y}).second) << e.name;
                entryY[e.name] = e.y;
                EXPECT_EQ(fillOf[e.name], e.fill) << e.name;
                EXPECT_GT(e.x, right);
                EXPECT_LE(e.x + 14 + 6 + 7.6 * static_cast<double>(charCount(e.text)), viewRight);
                bottom = std::max(bottom, e.y + 12);
            }
            for (const auto& bar : block.bars)
                for (const auto& seg : bar.segments) EXPECT_LT(std::abs(bar.y - entryY[popOf(seg)]), 1000.0);
            for (int p = 0; p < P; ++p)
                if (fillOf.count("Pop" + std::to_string(p)) != 0u) shown.push_back("Pop" + std::to_string(p));
            EXPECT_EQ(listed, shown);
        }
        EXPECT_LT(bottom, svg->num("height"));
        // A bar with its share of the legend: at 200 populations, three segments and up to
        // three legend entries, each with a pattern over its colour.
        EXPECT_LT(doc.size(), 2000u + static_cast<std::size_t>(count) * 1800u);
    }
}

// The fits of `count` samples over P populations, of one to three populations each.
std::vector<SampleFit> someFits(int count, int P) {
    std::vector<SampleFit> fits;
    for (int s = 0; s < count; ++s) {
        SampleFit fit = fitOf((s * 7) % P, (s * 13 + 5) % P, (s * 29 + 11) % P, 0.45f, 0.35f, s % 4 == 0 ? 0.0f : 0.2f,
                              static_cast<float>(s) / 3);
        fit.sample = "Sample_" + std::to_string(s);
        fits.push_back(std::move(fit));
    }
    return fits;
}

TEST(SvgChart, TheSameDocumentHoweverTheBarsCome) {
    // Each block is handed out whole once the bar after it arrives, whatever the
    // windows the fits come in; the head comes last, and head and pieces make the
    // same document as one chart drawn at once.
    const std::size_t B = SvgChart::kBlockRows;
    const std::vector<std::string> ids = names(20);
    for (const int count : {0, 1, 40, 41, 130}) {
        SCOPED_TRACE(std::to_string(count) + " samples");
        const std::vector<SampleFit> fits = someFits(count, 20);
        ChartSink whole(ids);
        std::string wholeBody;
        for (const SampleFit& fit : fits) whole.add(wholeBody, fit);
        whole.finish(wholeBody);
        const std::string document = whole.head() + wholeBody;
        ASSERT_TRUE(parse(document));
        EXPECT_EQ(blocks(*parse(document)).size(), std::max<std::size_t>(1, (fits.size() + B - 1) / B));

        for (const std::size_t window : {std::size_t{1}, std::size_t{7}, B, B + 1, std::size_t{256}}) {
            SCOPED_TRACE("windows of " + std::to_string(window));
            ChartSink sink(ids);
            std::string body;
            std::size_t added = 0;
            for (std::size_t first = 0; first < fits.size(); first += window) {
                std::string piece;
                for (std::size_t i = first; i < std::min(fits.size(), first + window); ++i) sink.add(piece, fits[i]);
                added = std::min(fits.size(), first + window);
                // Whole blocks only: every block before the one being filled.
                const std::size_t before = body.empty() ? 0 : parse("<svg>" + body + "</svg>")->all("g").size();
                const std::size_t now = parse("<svg>" + body + piece + "</svg>")->all("g").size();
                EXPECT_EQ(now, (added - 1) / B);
                if (!piece.empty()) {
                    EXPECT_EQ(piece.rfind("<g class=\"block\">", 0), 0u);
                    EXPECT_GT(now, before);
                }
                body += piece;
            }
            EXPECT_THROW((void)sink.head(), Error);  // not before the end
            std::string last;
            sink.finish(last);
            EXPECT_EQ(sink.head() + body + last, document);
        }
    }
}

TEST(SvgChart, PatternsTellColoursApartBeyondTwelvePopulations) {
    auto slotOf = [](const std::string& colour) {
        for (std::size_t k = 0; k < kPaletteSize; ++k)
            if (colour == paletteColour(k)) return k;
        return kPaletteSize;
    };
    for (const int n : {1, 5, 12, 13, 40, 64, 65, 200, 320, 400}) {
        SCOPED_TRACE(std::to_string(n) + " populations");
        const std::vector<std::string> set = names(n);
        const std::vector<PopulationStyle> styles = populationStyles(set);
        ASSERT_EQ(styles.size(), set.size());
        EXPECT_EQ(populationColours(set).size(), set.size());
        std::set<std::pair<std::string, ChartPattern>> distinct;
        for (std::size_t k = 0; k < set.size(); ++k) {
            const PopulationStyle& style = styles[k];
            EXPECT_EQ(style.colour, populationColours(set)[k]);
            EXPECT_EQ(style.ink,
                      contrast(style.colour, "#000000") >= contrast(style.colour, "#ffffff") ? "#000000" : "#ffffff");
            distinct.insert({style.colour, style.pattern});
            if (n <= 12) {
                EXPECT_EQ(style.pattern, ChartPattern::None) << set[k];
            } else if (n <= static_cast<int>(kPaletteSize)) {
                // Plain on the first twelve slots, a pattern beyond them.
                EXPECT_EQ(style.pattern == ChartPattern::None, slotOf(style.colour) < kPlainSlots) << set[k];
            }
        }
        // Names that share a colour differ in pattern: five styles per colour.
        EXPECT_EQ(distinct.size(), std::min<std::size_t>(set.size(), 5 * kPaletteSize));
    }
    EXPECT_STREQ(chartPatternName(ChartPattern::CrossHatch), "cross-hatch");

    // In the chart: the colour keeps its white edge, the pattern is laid over it in
    // the bars and the legends, and the head defines every pattern used, drawn in the
    // other of black and white than the label's ink.
    const int P = 30;
    Drawn chart(names(P));
    for (const SampleFit& fit : someFits(90, P)) chart.add(fit.sample, fit);
    const std::string doc = chart.render();
    const auto svg = parse(doc);
    ASSERT_TRUE(svg);
    const Node* defs = svg->child("defs");
    ASSERT_NE(defs, nullptr);
    std::map<std::string, const Node*> defined;
    for (const Node* pattern : defs->all("pattern")) defined[pattern->attr("id")] = pattern;
    const std::vector<PopulationStyle> styles = populationStyles(names(P));
    std::set<std::string> used;
    std::size_t patterned = 0, plain = 0;
    auto checkOverlay = [&](const std::string& pop, const std::string& fill, const std::string& overlay) {
        const PopulationStyle& style = styles.at(static_cast<std::size_t>(std::stoi(pop.substr(3))));
        EXPECT_EQ(fill, style.colour) << pop;
        if (style.pattern == ChartPattern::None) {
            EXPECT_EQ(overlay, "") << pop;
            ++plain;
            return;
        }
        ++patterned;
        const std::string id =
            std::string("tesmar-") + chartPatternName(style.pattern) + (style.ink == "#000000" ? "-light" : "-dark");
        EXPECT_EQ(overlay, "url(#" + id + ")") << pop;
        used.insert(id);
        ASSERT_EQ(defined.count(id), 1u) << id;
        const std::string tone = style.ink == "#000000" ? "#ffffff" : "#000000";
        EXPECT_NE(doc.find("<pattern id=\"" + id + "\""), std::string::npos);
        const Node* mark = defined[id]->children.at(0).get();
        EXPECT_EQ(mark->attr(mark->name == "path" ? "stroke" : "fill"), tone) << id;
    };
    for (const auto& block : blocks(*svg)) {
        for (const auto& bar : block.bars)
            for (const auto& seg : bar.segments) {
                EXPECT_EQ(seg.stroke, "#ffffff");
                checkOverlay(popOf(seg), seg.fill, seg.overlay);
            }
        for (const auto& e : block.legend) checkOverlay(e.name, e.fill, e.overlay);
    }
    EXPECT_GT(patterned, 0u);
    EXPECT_GT(plain, 0u);
    EXPECT_EQ(used.size(), defined.size());  // only the patterns in use are defined

    // Twelve populations or fewer: plain colours, nothing defined.
    Drawn few(names(12));
    for (const SampleFit& fit : someFits(50, 12)) few.add(fit.sample, fit);
    const std::string plainDoc = few.render();
    EXPECT_EQ(plainDoc.find("<defs>"), std::string::npos);
    EXPECT_EQ(plainDoc.find("url(#"), std::string::npos);
}

TEST(SvgChart, BestMixturesOrBandAnswers) {
    // Each fit has a band answer and a best mixture; the chart draws the one it is
    // asked for, largest share first, with that answer's score, and its title says
    // which it shows.
    const std::vector<std::string> ids = names(6);
    std::vector<SampleFit> fits;
    auto withBest = [](SampleFit fit, std::vector<int> pops, std::vector<float> shares, float score) {
        fit.best = BestMixture{std::move(pops), std::move(shares), score};
        return fit;
    };
    fits.push_back(withBest(fitOf(0, 1, 2, 0.5f, 0.3f, 0.2f, 9.5f), {3, 4, 5}, {0.1f, 0.6f, 0.3f}, 1.25f));
    fits.push_back(withBest(fitOf(1, 2, 3, 0.6f, 0.4f, 0.0f, 8.0f), {0, 2, 5}, {0.0f, 1.0f, 0.0f}, 0.5f));
    // More than three sources: every population with a share above 0.
    fits.push_back(
        withBest(fitOf(2, 3, 4, 0.7f, 0.2f, 0.1f, 7.0f), {0, 1, 2, 3, 5}, {0.05f, 0.4f, 0.0f, 0.25f, 0.3f}, 0.125f));
    struct Case {
        ChartAnswer answer;
        const char* title;
        std::vector<std::vector<std::string>> tooltips;
        std::vector<std::string> scores;
    };
    const Case cases[] = {
        {ChartAnswer::Band,
         "Band answers (result line) of 3 samples",
         {{"Pop0 50.0%", "Pop1 30.0%", "Pop2 20.0%"},
          {"Pop1 60.0%", "Pop2 40.0%"},
          {"Pop2 70.0%", "Pop3 20.0%", "Pop4 10.0%"}},
         {"9.5", "8", "7"}},
        {ChartAnswer::Best,
         "Best mixtures of 3 samples",
         {{"Pop4 60.0%", "Pop5 30.0%", "Pop3 10.0%"},
          {"Pop2 100.0%"},
          {"Pop1 40.0%", "Pop5 30.0%", "Pop3 25.0%", "Pop0 5.0%"}},
         {"1.25", "0.5", "0.125"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ChartSink sink(ids, c.answer);
        std::string body;
        for (const SampleFit& fit : fits) sink.add(body, fit);
        sink.finish(body);
        const auto svg = parse(sink.head() + body);
        ASSERT_TRUE(svg);
        ASSERT_NE(svg->child("title"), nullptr);
        EXPECT_EQ(svg->child("title")->text, c.title);
        ASSERT_NE(svg->child("text", "title"), nullptr);  // shown above the bars too
        EXPECT_EQ(svg->child("text", "title")->text, c.title);
        const auto bars = allBars(blocks(*svg));
        ASSERT_EQ(bars.size(), 3u);
        for (std::size_t b = 0; b < bars.size(); ++b) {
            std::vector<std::string> tooltips;
            for (const auto& seg : bars[b].segments) tooltips.push_back(seg.tooltip);
            EXPECT_EQ(tooltips, c.tooltips[b]);
            EXPECT_EQ(bars[b].score, c.scores[b]);
        }
    }
    // One sample: the singular.
    ChartSink one(ids, ChartAnswer::Best);
    std::string body;
    one.add(body, fits[0]);
    one.finish(body);
    EXPECT_NE(one.head().find("<title>Best mixtures of 1 sample</title>"), std::string::npos);
    // A fit without its best mixture cannot be drawn as one.
    ChartSink best(ids, ChartAnswer::Best);
    try {
        best.add(body, fitOf(0, 1, 2, 0.5f, 0.3f, 0.2f, 1.0f));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Settings);
        EXPECT_NE(std::string(e.what()).find("FitSettings::bestMixture"), std::string::npos) << e.what();
    }
}

TEST(SvgChart, SmallSharesAreDrawnTogetherAsOther) {
    // The rule: shares under 2 % go to "other" when a bar holds two or more of them.
    const struct {
        const char* what;
        std::vector<FitEntry> entries;
        std::vector<std::pair<int, float>> shown, other;
    } cases[] = {
        {"nothing", {}, {}, {}},
        {"no small share", {{0, 0.5f}, {1, 0.3f}, {2, 0.2f}}, {{0, 0.5f}, {1, 0.3f}, {2, 0.2f}}, {}},
        {"one small share keeps its part", {{0, 0.985f}, {1, 0.015f}}, {{0, 0.985f}, {1, 0.015f}}, {}},
        {"two small shares", {{3, 0.01f}, {0, 0.9f}, {1, 0.015f}, {2, 0.075f}},
         {{0, 0.9f}, {2, 0.075f}}, {{1, 0.015f}, {3, 0.01f}}},
        {"2 % itself is not small; equal shares in their order",
         {{0, 0.96f}, {1, 0.02f}, {3, 0.01f}, {2, 0.01f}}, {{0, 0.96f}, {1, 0.02f}}, {{3, 0.01f}, {2, 0.01f}}},
        {"all small", {{0, 0.019f}, {1, 0.018f}, {2, 0.001f}}, {}, {{0, 0.019f}, {1, 0.018f}, {2, 0.001f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ChartParts parts = chartParts(c.entries);
        std::vector<std::pair<int, float>> shown, other;
        for (const FitEntry& e : parts.shown) shown.emplace_back(e.pop, e.share);
        for (const FitEntry& e : parts.other) other.emplace_back(e.pop, e.share);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(other, c.other);
        float sum = 0.0f;
        for (const auto& [pop, share] : c.other) sum += share;
        EXPECT_EQ(parts.otherShare, sum);
    }

    // In the chart: one grey part at the bar's end, its members on hover; in the
    // legend, last, with the threshold; a population only in "other" is not listed.
    SvgChart chart(names(6));
    std::string body;
    chart.add(body, "S1", {{0, 0.9f}, {1, 0.05f}, {2, 0.015f}, {3, 0.012f}, {4, 0.023f}}, 1.0f);
    chart.add(body, "S2", {{0, 0.985f}, {5, 0.015f}}, 2.0f);
    chart.finish(body);
    const auto svg = parse(chart.head() + body);
    ASSERT_TRUE(svg);
    const auto view = blocks(*svg);
    ASSERT_EQ(view.size(), 1u);
    ASSERT_EQ(view[0].bars.size(), 2u);
    const auto& s1 = view[0].bars[0].segments;
    ASSERT_EQ(s1.size(), 4u);
    const char* tips[] = {"Pop0 90.0%", "Pop1 5.0%", "Pop4 2.3%", "other 2.7%: Pop2 1.5% Pop3 1.2%"};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(s1[k].tooltip, tips[k]);
    EXPECT_EQ(s1[3].fill, "#b4b4b4");
    const double full = view[0].bars[1].segments.at(0).width / 0.985;
    EXPECT_NEAR(s1[3].width, full * 0.027, 0.11);
    EXPECT_NEAR(s1[3].x, s1[2].x + s1[2].width, 0.2);
    std::set<std::string> palette;
    for (std::size_t k = 0; k < kPaletteSize; ++k) palette.insert(paletteColour(k));
    EXPECT_EQ(palette.count("#b4b4b4"), 0u);
    ASSERT_EQ(view[0].bars[1].segments.size(), 2u);
    EXPECT_EQ(view[0].bars[1].segments[1].tooltip, "Pop5 1.5%");
    std::vector<std::string> listed;
    for (const auto& e : view[0].legend) listed.push_back(e.text);
    EXPECT_EQ(listed, (std::vector<std::string>{"Pop0", "Pop1", "Pop4", "Pop5", "other (each under 2.0%)"}));
    EXPECT_EQ(view[0].legend.back().fill, "#b4b4b4");
}

TEST(SvgChart, WhiskersPlaceEachIntervalAcrossItsPartsEnd) {
    // The rule: parts stacked in the order given; a part starting at s (the shares
    // before it) gets the whisker s + low .. s + high, cut to the bar; none for a part
    // without an interval or with an interval of one point.
    const struct {
        const char* what;
        std::vector<FitEntry> drawn;
        std::vector<ShareInterval> intervals;
        std::vector<std::tuple<int, double, double>> whiskers;
    } cases[] = {
        {"no intervals", {{0, 0.6f}, {1, 0.4f}}, {}, {}},
        {"one part", {{0, 1.0f}}, {{0, 1.0f, 0.75, 1.0, 1.0}}, {{0, 0.75, 1.0}}},
        {"stacked: each from the end of the parts before it",
         {{2, 0.5f}, {0, 0.25f}, {1, 0.25f}},
         {{0, 0.25f, 0.125, 0.375, 0.9}, {2, 0.5f, 0.375, 0.625, 1.0}, {1, 0.25f, 0.0, 0.5, 0.5}},
         {{2, 0.375, 0.625}, {0, 0.625, 0.875}, {1, 0.75, 1.0}}},
        {"an interval of one point, a part without one, one of a population not drawn",
         {{0, 0.5f}, {1, 0.25f}, {2, 0.25f}},
         {{0, 0.5f, 0.5, 0.5, 1.0}, {2, 0.25f, 0.125, 0.25, 0.6}, {4, 0.0f, 0.0, 0.25, 0.2}},
         {{2, 0.875, 1.0}}},
        {"the order given, not the largest first", {{1, 0.25f}, {0, 0.75f}}, {{0, 0.75f, 0.5, 1.0, 1.0}},
         {{0, 0.75, 1.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::tuple<int, double, double>> got;
        for (const ChartWhisker& w : chartWhiskers(c.drawn, c.intervals)) got.emplace_back(w.pop, w.from, w.to);
        EXPECT_EQ(got, c.whiskers);  // binary fractions: exact
    }

    // In the chart of best mixtures: a whisker over each part drawn on its own, at
    // the bar's start plus 600 px times its ends, with the population, its share and
    // the interval on hover; the legend explains it last. Members of "other" and a
    // band answer's bars get none; a chart without intervals has no trace of them.
    const std::vector<std::string> ids = names(6);
    auto withBest = [](std::vector<int> pops, std::vector<float> shares, std::vector<ShareInterval> intervals) {
        SampleFit fit = fitOf(0, 1, 2, 0.5f, 0.25f, 0.25f, 2.0f);
        fit.best = BestMixture{std::move(pops), std::move(shares), 1.5f};
        fit.intervals = std::move(intervals);
        return fit;
    };
    const std::vector<SampleFit> fits = {
        withBest({3, 4}, {0.25f, 0.75f}, {{4, 0.75f, 0.5, 0.875, 1.0}, {3, 0.25f, 0.125, 0.5, 1.0},
                                          {5, 0.0f, 0.0, 0.125, 0.1}}),
        withBest({0, 1, 2, 5}, {0.96875f, 0.015625f, 0.0078125f, 0.0078125f},
                 {{0, 0.96875f, 0.9375, 1.0, 1.0}, {1, 0.015625f, 0.0, 0.03125, 0.5}}),
        withBest({2}, {1.0f}, {{2, 1.0f, 1.0, 1.0, 1.0}}),
    };
    ChartSink sink(ids, ChartAnswer::Best);
    std::string body;
    for (const SampleFit& fit : fits) sink.add(body, fit);
    sink.finish(body);
    const auto svg = parse(sink.head() + body);
    ASSERT_TRUE(svg);
    const auto view = blocks(*svg);
    ASSERT_EQ(view.size(), 1u);
    const auto& bars = view[0].bars;
    ASSERT_EQ(bars.size(), 3u);
    const double x0 = bars[0].segments.at(0).x;
    ASSERT_EQ(bars[0].whiskers.size(), 2u);
    EXPECT_EQ(bars[0].whiskers[0].tooltip, "Pop4 75.0%, interval 50.0%\u201387.5%");
    EXPECT_DOUBLE_EQ(bars[0].whiskers[0].from, x0 + 300);
    EXPECT_DOUBLE_EQ(bars[0].whiskers[0].to, x0 + 525);
    EXPECT_EQ(bars[0].whiskers[1].tooltip, "Pop3 25.0%, interval 12.5%\u201350.0%");
    EXPECT_DOUBLE_EQ(bars[0].whiskers[1].from, x0 + 0.875 * 600);
    EXPECT_DOUBLE_EQ(bars[0].whiskers[1].to, x0 + 600);
    // Pop1 and Pop2, Pop5 are "other": only Pop0 has a whisker.
    ASSERT_EQ(bars[1].whiskers.size(), 1u);
    EXPECT_DOUBLE_EQ(bars[1].whiskers[0].from, x0 + 0.9375 * 600);
    EXPECT_DOUBLE_EQ(bars[1].whiskers[0].to, x0 + 600);
    EXPECT_TRUE(bars[2].whiskers.empty());  // an interval of one point
    EXPECT_EQ(view[0].whiskerEntry, "interval of the share");
    // Under the bar (16 px high, its label's baseline 12 px down), in two lanes by
    // turns; the rows 9 px taller than without whiskers.
    const double top = bars[0].y - 12;
    EXPECT_DOUBLE_EQ(bars[0].whiskers[0].y, top + 16 + 3.5);
    EXPECT_DOUBLE_EQ(bars[0].whiskers[1].y, top + 16 + 7.5);
    EXPECT_DOUBLE_EQ(bars[1].whiskers[0].y, top + 29 + 16 + 3.5);
    EXPECT_DOUBLE_EQ(bars[2].y - bars[1].y, 29);

    // The same fits without intervals, and as band answers: no whisker anywhere, and
    // the document of best mixtures is the one a run without replicates makes.
    std::vector<SampleFit> plain = fits;
    for (SampleFit& fit : plain) fit.intervals.clear();
    for (const auto& [answer, list] : {std::pair{ChartAnswer::Best, plain}, std::pair{ChartAnswer::Band, fits}}) {
        ChartSink other(ids, answer);
        std::string text;
        for (const SampleFit& fit : list) other.add(text, fit);
        other.finish(text);
        EXPECT_EQ((other.head() + text).find("whisker"), std::string::npos);
        EXPECT_EQ((other.head() + text).find("interval"), std::string::npos);
    }
}

// A colour's hue in degrees by the HSV definition, for the checks below.
double hueDegrees(const std::string& colour) {
    const unsigned v = static_cast<unsigned>(std::stoul(colour.substr(1), nullptr, 16));
    const double r = ((v >> 16) & 0xFF) / 255.0, g = ((v >> 8) & 0xFF) / 255.0, b = (v & 0xFF) / 255.0;
    const double hi = std::max({r, g, b}), c = hi - std::min({r, g, b});
    if (c == 0) return 0;
    double h = hi == r ? std::fmod((g - b) / c + 6.0, 6.0) : hi == g ? (b - r) / c + 2.0 : (r - g) / c + 4.0;
    return 60.0 * h;
}

// The colours the rule gives n populations ranked 0..n-1 along the reference.
std::vector<std::string> coloursByRank(std::size_t n) {
    const std::size_t m = std::min<std::size_t>(n, kPaletteSize);
    std::vector<std::pair<double, std::size_t>> hues;
    for (std::size_t k = 0; k < m; ++k) hues.emplace_back(hueDegrees(paletteColour(k)), k);
    std::stable_sort(hues.begin(), hues.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t start = 0;
    double widest = -1;
    for (std::size_t k = 0; k < m; ++k) {
        const double gap = hues[k].first - hues[(k + m - 1) % m].first + (k == 0 ? 360.0 : 0.0);
        if (gap > widest) widest = gap, start = k;
    }
    std::vector<std::string> out;
    for (std::size_t r = 0; r < n; ++r) out.push_back(paletteColour(hues[(start + r * m / n) % m].second));
    return out;
}

TEST(SvgChart, ColoursFollowTheReference) {
    // Two components: the first principal axis in closed form (the 2 x 2 covariance's
    // leading eigenvector), the populations ranked along it get the palette's colours
    // in order of hue.
    for (const int n : {3, 12, 20, 64, 100}) {
        SCOPED_TRACE(n);
        std::vector<float> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>((i * 37) % n) / n;     // the place along the line, shuffled
            const double off = ((i * 11) % 7 - 3) * 0.002;              // a little off it
            x[static_cast<std::size_t>(i)] = static_cast<float>(0.2 + 0.5 * t - 0.8 * off);
            y[static_cast<std::size_t>(i)] = static_cast<float>(0.7 - 0.8 * t - 0.5 * off);
        }
        std::vector<float> values = x;
        values.insert(values.end(), y.begin(), y.end());
        const Reference table = testing::makeTable(n, 2, values);
        double mx = 0, my = 0;
        for (int i = 0; i < n; ++i) mx += x[static_cast<std::size_t>(i)], my += y[static_cast<std::size_t>(i)];
        mx /= n, my /= n;
        double sxx = 0, syy = 0, sxy = 0;
        for (int i = 0; i < n; ++i) {
            const double dx = x[static_cast<std::size_t>(i)] - mx, dy = y[static_cast<std::size_t>(i)] - my;
            sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
        }
        const double phi = 0.5 * std::atan2(2 * sxy, sxx - syy);
        double ax = std::cos(phi), ay = std::sin(phi);
        if ((std::abs(ax) >= std::abs(ay) ? ax : ay) < 0) ax = -ax, ay = -ay;  // largest component positive
        std::vector<std::pair<double, int>> place;
        for (int i = 0; i < n; ++i)
            place.emplace_back((x[static_cast<std::size_t>(i)] - mx) * ax + (y[static_cast<std::size_t>(i)] - my) * ay, i);
        const std::vector<double> line = referenceLine(table);
        ASSERT_EQ(line.size(), static_cast<std::size_t>(n));
        for (const auto& [p, i] : place) EXPECT_NEAR(line[static_cast<std::size_t>(i)], p, 1e-6) << i;
        std::sort(place.begin(), place.end());
        const std::vector<std::string> want = coloursByRank(static_cast<std::size_t>(n));
        const std::vector<PopulationStyle> styles = populationStyles(table);
        std::set<std::pair<std::string, ChartPattern>> distinct;
        for (std::size_t r = 0; r < place.size(); ++r) {
            const PopulationStyle& style = styles[static_cast<std::size_t>(place[r].second)];
            EXPECT_EQ(style.colour, want[r]) << "rank " << r;
            EXPECT_TRUE(distinct.insert({style.colour, style.pattern}).second) << "rank " << r;
            if (n <= 12) {
                EXPECT_EQ(style.pattern, ChartPattern::None);
            }
        }
        // The chart of a reference draws these.
        ChartSink sink(table.ids, populationStyles(table));
        std::string body;
        SampleFit fit = testing::fitOf(place[0].second, place[1].second, place[2].second, 0.5f, 0.3f, 0.2f, 1.0f);
        fit.sample = "S";
        sink.add(body, fit);
        sink.finish(body);
        const auto svg = parse(sink.head() + body);
        ASSERT_TRUE(svg);
        const auto bars = allBars(blocks(*svg));
        ASSERT_EQ(bars.size(), 1u);
        ASSERT_EQ(bars[0].segments.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(bars[0].segments[k].fill, want[k]);
    }

    // More components: rows on a line through 5 dimensions (a little off it) are
    // placed in the line's order, its largest component counted positive.
    const int n = 30, cols = 5;
    const double dir[cols] = {0.1, -0.6, 0.3, 0.7, -0.2};
    std::vector<float> values(static_cast<std::size_t>(n * cols));
    std::vector<double> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        t[static_cast<std::size_t>(i)] = static_cast<double>((i * 17) % n) - n / 2.0;
        for (int c = 0; c < cols; ++c)
            values[static_cast<std::size_t>(c * n + i)] =
                static_cast<float>(1.0 + 0.01 * t[static_cast<std::size_t>(i)] * dir[c] + 0.0001 * ((i + c) % 3));
    }
    const std::vector<double> line = referenceLine(testing::makeTable(n, cols, values));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (t[static_cast<std::size_t>(i)] < t[static_cast<std::size_t>(j)]) {
                EXPECT_LT(line[static_cast<std::size_t>(i)], line[static_cast<std::size_t>(j)]) << i << " " << j;
            }

    // Rows that do not differ: every place 0, the names in byte order; equal names
    // share a style.
    Reference flat = testing::makeTable(4, 2, std::vector<float>(8, 0.5f));
    flat.ids = {"b", "a", "c", "a"};
    EXPECT_EQ(referenceLine(flat), std::vector<double>(4, 0.0));
    const auto styles = populationStyles(flat);
    const std::vector<std::string> want = coloursByRank(3);
    EXPECT_EQ(styles[1].colour, want[0]);
    EXPECT_EQ(styles[0].colour, want[1]);
    EXPECT_EQ(styles[2].colour, want[2]);
    EXPECT_EQ(styles[3].colour, want[0]);
}

}  // namespace
}  // namespace tesmar
