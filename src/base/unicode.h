// Unicode text helpers over UTF-8 strings, backed by ICU (root locale; no locale-dependent rules).
// Invalid UTF-8 in input is read as U+FFFD wherever text is decoded.
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parlavine::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Code points of `text`; each invalid sequence (maximal subpart) becomes one U+FFFD.
std::u32string decode_utf8(std::string_view text);
// UTF-8 of `cps`; surrogates and values beyond U+10FFFF become U+FFFD.
std::string encode_utf8(std::u32string_view cps);
std::string encode_utf8(char32_t cp);
bool is_valid_utf8(std::string_view bytes);
// `bytes` with each invalid sequence replaced by U+FFFD (unchanged when valid).
std::string sanitize_utf8(std::string_view bytes);
// UTF-16 code units of `text` (characters beyond the BMP take two).
std::u16string to_utf16(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string from_utf16(std::u16string_view units);

// Number of code points.
std::size_t count_code_points(std::string_view text);
// Byte offset of code point `index` (text.size() when index >= the count).
std::size_t byte_offset_of(std::string_view text, std::size_t index);
// Code points [begin, end) as UTF-8 (clamped to the text).
std::string slice_code_points(std::string_view text, std::size_t begin, std::size_t end);

// Properties.
bool is_white_space(char32_t cp);  // White_Space
bool is_alphabetic(char32_t cp);   // Alphabetic
bool is_numeric(char32_t cp);      // general category Nd, Nl or No
bool is_alphanumeric(char32_t cp);
bool is_lowercase(char32_t cp);  // Lowercase
bool is_uppercase(char32_t cp);  // Uppercase
bool is_grapheme_extend(char32_t cp);  // Grapheme_Extend (combining marks and the like)
// Printable as a reader shows it: not a control, format, surrogate, private-use, unassigned, line/paragraph
// separator, or space separator other than U+0020.
bool is_printable(char32_t cp);

// Full case mapping (e.g. "ß" upper-cases to "SS"), root locale.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Single code point mappings (simple case mapping).
char32_t to_lower(char32_t cp);
char32_t to_upper(char32_t cp);

// White_Space trimmed at both ends / at the start / at the end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);  // empty or White_Space only
// Maximal runs of non-White_Space characters, in order.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace parlavine::unicode
