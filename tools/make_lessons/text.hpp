#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace make_lessons {

inline bool is_blank(char c) { return c == ' '; }
inline bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_letter(char c) { return is_lower(c) || is_upper(c); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Joins the parts in the order written. The parts of a braced list are evaluated in that order,
// so random draws made inside them come out in that order on every compiler, which a chain of
// + does not promise.
std::string cat(std::initializer_list<std::string> parts);

std::string capitalised(std::string s);
std::string lowered(std::string s);
std::string uppered(std::string s);
std::vector<std::string> split(const std::string& s, char sep);
std::string trimmed(const std::string& s);
std::string joined(const std::vector<std::string>& parts, const std::string& sep);
std::string two_digits(int n);
std::string with_commas(long long n);
std::string dollars(long long cents);
std::string tenths(int n);  // 47 -> "4.7"
std::string ordinal(int n);
std::string clock_time(int minutes);  // minutes after midnight -> "9:05", "14:30"
std::string count_of(int n, const std::string& one, const std::string& many);

// Where running text may stop: just after the last sentence that ends within the first `room`
// bytes and is followed by more, or 0 when none does.
std::size_t last_sentence_end(const std::string& text, std::size_t room);

// Headings keep the short joining words low, as English titles do, except at either end.
std::string title_case(const std::string& phrase);

}  // namespace make_lessons
