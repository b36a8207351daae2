// Messages that name settings. The library's errors and notes refer to a setting by
// its name ("check <delim>", "give <refheader yes>"), and each client words such a
// reference in its own terms: the command line as "-refheader yes", Python as
// refheader=True, the page as the control that holds it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tesmar {

// How a client names a setting, alone or with a value. The setting is the command
// line's option name without its dash ("refheader"); the value is written as the
// command line takes it ("yes", "comma", "25").
class SettingWords {
public:
    virtual ~SettingWords() = default;
    // The neutral words: "refheader", and "refheader yes" with a value.
    virtual std::string name(std::string_view setting) const;
    virtual std::string nameWithValue(std::string_view setting, std::string_view value) const;
};

// The neutral words (SettingWords itself).
const SettingWords& neutralWords();

// A reference to a setting inside a message, optionally with a value.
struct SettingRef {
    std::string_view setting;
    std::string_view value;
    bool hasValue = false;
};
inline SettingRef settingRef(std::string_view setting) { return SettingRef{setting, {}, false}; }
inline SettingRef settingRef(std::string_view setting, std::string_view value) {
    return SettingRef{setting, value, true};
}

// What a note is about: the settings, the reference table, the sample table, or the
// run as a whole (its closing notes). A client that shows notes beside the table they
// name sorts them by this, never by their text.
enum class Topic { Run, Settings, Reference, Samples };

// Text with references to settings.
class Message {
public:
    Message() = default;
    Message(std::string text) { append(text); }  // NOLINT: plain text is a message
    Message(const char* text) { append(text); }  // NOLINT

    Message& append(std::string_view text);
    Message& append(const std::string& text) { return append(std::string_view(text)); }
    Message& append(const char* text) { return append(std::string_view(text)); }
    Message& append(const SettingRef& ref);
    Message& append(const Message& other);
    template <class T>
    Message& operator+=(const T& part) {
        return append(part);
    }

    // The text, with every reference worded by `words`.
    std::string text(const SettingWords& words = neutralWords()) const;
    bool empty() const { return parts_.empty(); }
    // Whether the text starts with `prefix` (references are not looked into).
    bool startsWith(std::string_view prefix) const;
    // What the message is about (Topic::Run unless said otherwise).
    Topic topic() const { return topic_; }
    Message& about(Topic topic) {
        topic_ = topic;
        return *this;
    }

private:
    struct Part {
        std::string text;  // plain text, or the setting's name
        std::string value;
        bool setting = false;
        bool hasValue = false;
    };
    std::vector<Part> parts_;
    Topic topic_ = Topic::Run;
};

// A message put together from plain texts and setting references, in order:
// compose("give ", settingRef("refheader", "yes"), " for a header line").
template <class... Parts>
Message compose(const Parts&... parts) {
    Message m;
    (m.append(parts), ...);
    return m;
}

// The texts of `messages`, each worded by `words`.
std::vector<std::string> texts(const std::vector<Message>& messages, const SettingWords& words = neutralWords());

}  // namespace tesmar
