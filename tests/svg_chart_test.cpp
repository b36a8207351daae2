// The chart of the final fits: a well-formed SVG document with one bar per sample, a
// legend of the populations that appear, escaped names and the scores.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver.hpp"
#include "tesmar/numbers.hpp"
#include "svg_chart.hpp"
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

std::vector<std::string> names(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back("Pop" + std::to_string(i));
    return ids;
}

// What a bar shows: the sample name, the segments (population name from the tooltip,
// x, width, fill) and the score.
struct Segment {
    std::string label;
    double x, width;
    std::string fill;
};
struct BarView {
    std::string name;
    std::vector<Segment> segments;
    std::string score;
};

std::vector<BarView> bars(const Node& svg) {
    std::vector<BarView> out;
    const Node* group = svg.child("g", "bars");
    EXPECT_NE(group, nullptr);
    if (group == nullptr) return out;
    for (const Node* row : group->all("g")) {
        BarView bar;
        const auto texts = row->all("text");
        EXPECT_EQ(texts.size(), 2u);
        if (texts.size() != 2) continue;
        bar.name = texts[0]->text;
        bar.score = texts[1]->text;
        for (const Node* seg : row->all("g")) {
            const auto rects = seg->all("rect");
            EXPECT_FALSE(rects.empty());
            const Node* title = seg->child("title");
            EXPECT_NE(title, nullptr);
            if (rects.empty() || title == nullptr) continue;
            bar.segments.push_back({title->text, rects[0]->num("x"), rects[0]->num("width"), rects[0]->attr("fill")});
        }
        out.push_back(bar);
    }
    return out;
}

// The legend's entries: the full name (tooltip) and the swatch's fills.
std::vector<std::pair<std::string, std::string>> legend(const Node& svg) {
    std::vector<std::pair<std::string, std::string>> out;
    const Node* group = svg.child("g", "legend");
    EXPECT_NE(group, nullptr);
    if (group == nullptr) return out;
    for (const Node* entry : group->all("g")) {
        std::string fills;
        for (const Node* r : entry->all("rect")) fills += r->attr("fill") + " ";
        out.emplace_back(entry->child("title")->text, fills);
    }
    return out;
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
    SvgChart chart(names(5));
    chart.add("S1", fitOf(1, 0, 3, 0.62f, 0.38f, 0.0f, 0.0412f));  // pop3 left out
    chart.add("S2", fitOf(4, 2, 0, 0.5f, 0.3f, 0.2f, 13.4501f));
    chart.add("S3", fitOf(2, 3, 4, 0.0f, -1.0f, kNaN, kNaN));    // nothing to draw
    chart.add("S4", fitOf(0, 2, 1, 0.0f, 1.0f, 0.0f, 1234567.0f));
    chart.add("S5", fitOf(3, 1, 4, 0.61f, 0.45f, 0.0f, 1e-05f));  // more than 1 in all
    ASSERT_EQ(chart.size(), 5u);
    const auto svg = parse(chart.render());
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->name, "svg");
    EXPECT_EQ(svg->attr("xmlns"), "http://www.w3.org/2000/svg");

    const auto view = bars(*svg);
    ASSERT_EQ(view.size(), 5u);
    struct Want {
        const char* name;
        std::vector<std::pair<std::string, double>> segments;  // tooltip, proportion
        const char* score;
    };
    const Want want[] = {
        {"S1", {{"Pop1 0.62", 0.62}, {"Pop0 0.38", 0.38}}, "0.0412"},
        {"S2", {{"Pop4 0.5", 0.5}, {"Pop2 0.3", 0.3}, {"Pop0 0.2", 0.2}}, "13.4501"},
        {"S3", {}, "nan"},
        {"S4", {{"Pop2 1", 1.0}}, "1.23457e+06"},
        {"S5", {{"Pop3 0.61", 0.61}, {"Pop1 0.45", 0.45}}, "1e-05"},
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
            const Segment& seg = view[b].segments[k];
            EXPECT_EQ(seg.label, want[b].segments[k].first);
            EXPECT_NEAR(seg.x, x, 0.2);  // stacked from the left edge, no gaps
            EXPECT_NEAR(seg.width, full * want[b].segments[k].second, 0.11);
            x += seg.width;
        }
    }
    // The same population has the same colour in every bar; different ones differ.
    std::map<std::string, std::string> fillOf;
    std::set<std::string> fills;
    for (const auto& bar : view)
        for (const auto& seg : bar.segments) {
            const std::string pop = seg.label.substr(0, seg.label.find(' '));
            if (fillOf.count(pop) != 0u) {
                EXPECT_EQ(fillOf[pop], seg.fill) << pop;
            }
            fillOf[pop] = seg.fill;
            fills.insert(seg.fill);
        }
    EXPECT_EQ(fills.size(), fillOf.size());
    // The score column lies right of the longest bar (S5: 1.06 of the full width).
    const Node* scoreText = svg->child("g", "bars")->all("g")[4]->all("text")[1];
    EXPECT_GT(scoreText->num("x"), left + 1.06 * full);
    EXPECT_LE(scoreText->num("x") + 60, svg->num("width"));
}

TEST(SvgChart, LegendListsTheShownPopulationsInPopulationOrder) {
    SvgChart chart(names(8));
    chart.add("S1", fitOf(6, 2, 7, 0.5f, 0.5f, 0.0f, 1.0f));  // Pop7 not shown: 0
    chart.add("S2", fitOf(4, 6, 0, 0.2f, 0.3f, 0.5f, 1.0f));
    const auto svg = parse(chart.render());
    ASSERT_TRUE(svg);
    const auto entries = legend(*svg);
    std::vector<std::string> shown;
    for (const auto& e : entries) shown.push_back(e.first);
    EXPECT_EQ(shown, (std::vector<std::string>{"Pop0", "Pop2", "Pop4", "Pop6"}));
    // The swatch has the colour of the population's segments.
    std::map<std::string, std::string> swatch;
    for (const auto& e : entries) swatch[e.first] = e.second.substr(0, e.second.find(' '));
    for (const auto& bar : bars(*svg))
        for (const auto& seg : bar.segments) EXPECT_EQ(swatch[seg.label.substr(0, seg.label.find(' '))], seg.fill);
}

TEST(SvgChart, ManyPopulationsLookApart) {
    // 200 populations, all shown: the first 30 distinct colours, then colour and pattern
    // together stay distinct up to 180.
    const int P = 200;
    SvgChart chart(names(P));
    for (int s = 0; s * 3 < P; ++s)
        chart.add("S" + std::to_string(s), fitOf(3 * s, std::min(3 * s + 1, P - 1), std::min(3 * s + 2, P - 1), 0.4f,
                                                  0.35f, 0.25f, 1.0f));
    const auto svg = parse(chart.render());
    ASSERT_TRUE(svg);
    const auto entries = legend(*svg);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(P));
    std::set<std::string> first30, first180;
    for (int k = 0; k < 180; ++k) {
        if (k < 30) first30.insert(entries[static_cast<std::size_t>(k)].second);
        first180.insert(entries[static_cast<std::size_t>(k)].second);
    }
    EXPECT_EQ(first30.size(), 30u);
    EXPECT_EQ(first180.size(), 180u);
    for (const auto& e : first30) EXPECT_EQ(e.find("url("), std::string::npos) << "plain colours first";
    // Every pattern the legend uses is defined.
    const Node* defs = svg->child("defs");
    ASSERT_NE(defs, nullptr);
    std::set<std::string> defined;
    for (const Node* p : defs->all("pattern")) defined.insert("url(#" + p->attr("id") + ")");
    for (const auto& e : entries) {
        const auto at = e.second.find("url(");
        if (at != std::string::npos) {
            EXPECT_EQ(defined.count(e.second.substr(at, e.second.find(' ', at) - at)), 1u);
        }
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
        {"ctl\x01\x7f", 0, "ctl\xef\xbf\xbd\xef\xbf\xbd"},              // U+FFFD
        {"Fran\xe7" "ais", 0, "Fran\xc3\xa7" "ais"},                      // Latin-1 ç
        {"bad\x80\xc3", 0, "bad\xef\xbf\xbd\xc3\x83"},                    // stray bytes
        {"\xed\xa0\x80", 0, "\xc3\xad\xc2\xa0\xef\xbf\xbd"},                // a surrogate
        {"Ελληνικά", 0, "Ελληνικά"},
        {"abcdef", 4, "abc\xe2\x80\xa6"},                                 // cut: "abc…"
        {"abcd", 4, "abcd"},
        {"&&&&&&", 3, "&amp;&amp;\xe2\x80\xa6"},
        {"ααααα", 3, "αα\xe2\x80\xa6"},                                    // by characters
    };
    for (const Case& c : cases) EXPECT_EQ(svgText(c.raw, c.maxChars), c.escaped) << c.raw;

    // In a document: population and sample names with every special character.
    std::vector<std::string> ids;
    for (const Case& c : cases) ids.push_back(c.raw);
    SvgChart chart(ids);
    const int n = static_cast<int>(ids.size());
    for (int i = 0; i < n; ++i) chart.add(ids[static_cast<std::size_t>(i)], fitOf(i, (i + 1) % n, 0, 0.6f, 0.4f, 0, 1));
    const std::string doc = chart.render();
    const auto svg = parse(doc);
    ASSERT_TRUE(svg);
    const auto view = bars(*svg);
    ASSERT_EQ(view.size(), ids.size());
    EXPECT_EQ(view[1].name, "A&B <x> \"q\" 'a'");
    EXPECT_EQ(view[1].segments.at(0).label, "A&B <x> \"q\" 'a' 0.6");
    EXPECT_EQ(legend(*svg).at(1).first, "A&B <x> \"q\" 'a'");
    EXPECT_EQ(doc.find("<x>"), std::string::npos);
}

TEST(SvgChart, LongNamesAreCutWithTheFullNameAsTooltip) {
    const std::string longName(100, 'x');
    SvgChart chart({longName, "B", "C"});
    chart.add(longName, fitOf(0, 1, 2, 0.5f, 0.5f, 0.0f, 1.0f));
    const auto svg = parse(chart.render());
    ASSERT_TRUE(svg);
    const Node* nameText = svg->child("g", "bars")->all("g").at(0)->all("text").at(0);
    ASSERT_NE(nameText->child("title"), nullptr);
    EXPECT_EQ(nameText->child("title")->text, longName);
    EXPECT_LT(nameText->text.size(), 40u);
    EXPECT_EQ(nameText->text.substr(nameText->text.size() - 3), "\xe2\x80\xa6");
    EXPECT_EQ(legend(*svg).at(0).first, longName);
    // The cut name fits left of the bars.
    std::size_t chars = 0;
    for (const char c : nameText->text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_LT(static_cast<double>(chars) * 7.6, nameText->num("x"));
}

TEST(SvgChart, FromNoSampleToHundreds) {
    // Bars of a fixed height: the document grows by the same step per sample and stays
    // well-formed, from an empty chart to 500 samples.
    double lastHeight = 0, step = 0;
    for (const int count : {0, 1, 2, 50, 500}) {
        SvgChart chart(names(12));
        for (int s = 0; s < count; ++s)
            chart.add("Sample_" + std::to_string(s), fitOf(s % 12, (s + 5) % 12, 11, 0.5f, 0.3f, 0.2f,
                                                           static_cast<float>(s) / 7));
        const std::string doc = chart.render();
        const auto svg = parse(doc);
        ASSERT_TRUE(svg) << count;
        EXPECT_EQ(bars(*svg).size(), static_cast<std::size_t>(count));
        const double height = svg->num("height");
        EXPECT_EQ(svg->attr("viewBox"), "0 0 " + svg->attr("width") + " " + svg->attr("height"));
        if (count == 2) step = height - lastHeight;
        if (count == 500) {
            EXPECT_GT(step, 10.0);
            // Bottom tick labels come in for long charts; otherwise linear.
            EXPECT_NEAR(height, lastHeight + 450 * step, 20.0);
            EXPECT_LT(doc.size(), 500u * 2000u);
        }
        lastHeight = height;
    }
}

}  // namespace
}  // namespace tesmar
