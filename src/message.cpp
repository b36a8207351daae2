/*
 * Builds messages as a list of parts, plain text or references to settings, and puts the settings
 * into words only when text() is called, so one message can be worded differently by different
 * SettingWords. The append overloads keep neighbouring plain text in one part, which startsWith
 * relies on.
 */
#include "tesmar/message.hpp"

namespace tesmar {

std::string SettingWords::name(std::string_view setting) const { return std::string(setting); }

std::string SettingWords::nameWithValue(std::string_view setting, std::string_view value) const {
    std::string text(setting);
    text += ' ';
    text += value;
    return text;
}

const SettingWords& neutralWords() {
    static const SettingWords words;
    return words;
}

Message& Message::append(std::string_view text) {
    if (text.empty()) return *this;
    if (!parts_.empty() && !parts_.back().setting) {
        parts_.back().text += text;
    } else {
        parts_.push_back(Part{std::string(text), {}, false, false});
    }
    return *this;
}

Message& Message::append(const SettingRef& ref) {
    parts_.push_back(Part{std::string(ref.setting), std::string(ref.value), true, ref.hasValue});
    return *this;
}

Message& Message::append(const Message& other) {
    for (const Part& p : other.parts_) {
        if (p.setting) {
            parts_.push_back(p);
        } else {
            // Goes through append so that text at the join merges with the last part here.
            append(p.text);
        }
    }
    return *this;
}

std::string Message::text(const SettingWords& words) const {
    std::string out;
    for (const Part& p : parts_) {
        if (!p.setting) {
            out += p.text;
        } else if (p.hasValue) {
            out += words.nameWithValue(p.text, p.value);
        } else {
            out += words.name(p.text);
        }
    }
    return out;
}

// Looks at the first part alone, so a prefix reaching past it, into a setting, does not match; nor
// does any prefix match an empty message, even an empty one.
bool Message::startsWith(std::string_view prefix) const {
    return !parts_.empty() && !parts_.front().setting &&
           std::string_view(parts_.front().text).substr(0, prefix.size()) == prefix;
}

std::vector<std::string> texts(const std::vector<Message>& messages, const SettingWords& words) {
    std::vector<std::string> out;
    out.reserve(messages.size());
    for (const Message& m : messages) out.push_back(m.text(words));
    return out;
}

}  // namespace tesmar
