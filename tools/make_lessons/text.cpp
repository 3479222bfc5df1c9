/*
 * Formats numbers, amounts and times as text, and splits, trims, joins and recases strings. Each
 * function returns a fresh value and leaves the caller's arguments alone, so calls can come in any
 * order. The larger ones build on the smaller: title_case splits, recases and rejoins, and dollars
 * relies on with_commas and two_digits. Case changes touch ASCII letters only.
 */
#include "tools/make_lessons/text.hpp"

#include <algorithm>
#include <set>

namespace make_lessons {

std::string cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& part : parts) out += part;
    return out;
}

std::string capitalised(std::string s) {
    if (!s.empty()) s[0] = upper(s[0]);
    return s;
}

std::string lowered(std::string s) {
    for (char& c : s) c = lower(c);
    return s;
}

std::string uppered(std::string s) {
    for (char& c : s) c = upper(c);
    return s;
}

// Empty parts are kept, so "a,,b" gives three parts and an empty string gives one empty part;
// joined with the same separator restores the input exactly.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

std::string trimmed(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    // For an all-blank string the two ends meet, so this yields an empty string.
    return s.substr(b, e - b);
}

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string with_commas(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 breaks at i = 1
        // and i = 4. Testing i first stops 123456 from starting with a comma.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return (n < 0 ? "-" : "") + out;
}

std::string dollars(long long cents) {
    return "$" + with_commas(cents / 100) + "." + two_digits(static_cast<int>(cents % 100));
}

std::string tenths(int n) {  // 47 -> "4.7"
    return std::to_string(n / 10) + "." + std::to_string(n % 10);
}

std::string ordinal(int n) {
    const int last_two = n % 100;
    const char* suffix = "th";
    // 11 to 13 keep "th" in every hundred, so 111 gives "111th" while 121 gives "121st".
    if (last_two < 11 || last_two > 13) {
        if (n % 10 == 1) suffix = "st";
        if (n % 10 == 2) suffix = "nd";
        if (n % 10 == 3) suffix = "rd";
    }
    return std::to_string(n) + suffix;
}

std::string clock_time(int minutes) {  // minutes after midnight -> "9:05", "14:30"
    // Times past midnight wrap round: 1470 becomes 30, shown as "0:30".
    minutes %= 24 * 60;
    return std::to_string(minutes / 60) + ":" + two_digits(minutes % 60);
}

std::string count_of(int n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::size_t last_sentence_end(const std::string& text, std::size_t room) {
    for (std::size_t at = std::min(text.size(), room); at > 1; --at) {
        const char c = text[at - 1];
        // A quote mark after a space is taken as an opening one, so it ends nothing.
        const bool closes = c == '.' || c == '!' || c == '?' || (c == '"' && at > 2 && text[at - 2] != ' ');
        if (closes && at < text.size() && text[at] == ' ') return at;
    }
    return 0;
}

// Headings keep the short joining words low, as English titles do, except at either end.
std::string title_case(const std::string& phrase) {
    static const std::set<std::string> minor = {"a",  "an",  "and", "as", "at", "but", "by", "for", "from",
                                                "in", "nor", "of",  "on", "or", "the", "to", "with"};
    std::vector<std::string> words = split(phrase, ' ');
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string& w = words[i];
        const bool after_colon = i > 0 && !words[i - 1].empty() && words[i - 1].back() == ':';
        const bool edge = i == 0 || i + 1 == words.size() || after_colon;
        // Runs of spaces survive as empty words, which capitalised accepts. It changes only the
        // first letter, so capitals inside a word stay.
        if (edge || !minor.count(lowered(w))) {
            w = capitalised(w);
        } else {
            w = lowered(w);
        }
    }
    return joined(words, " ");
}

}  // namespace make_lessons
