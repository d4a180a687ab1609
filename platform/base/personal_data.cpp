/*
 * Rewrites a text in three passes, each of which reads a view and builds a new string: JSON member
 * values first, then e-mail shapes, then MAC shapes. The later passes run over the output of the
 * earlier ones, so they also catch addresses that stand outside a personal member. Text that
 * matches nothing is copied through as it is.
 */
#include "platform/base/personal_data.h"

#include <cctype>

namespace platform::base {
namespace {

constexpr std::string_view kPersonalKeys[] = {"full_name", "email", "user_id", "username", "system_mac_addr"};

// The cast keeps bytes above 127 from reaching the ctype functions as negative values, which those
// do not accept.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end (one past the closing quote) of the JSON string that opens at
// `at`; npos when it is not closed.
size_t string_end(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the escaped character, so the inner quotes of "Ann \"A\" Lee" do not end the
      // string.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The string values of personal members become "<present>".
std::string hide_members(std::string_view text, std::initializer_list<std::string_view> more_keys) {
  const auto personal = [&](std::string_view key) {
    for (std::string_view k : kPersonalKeys)
      if (key == k) return true;
    for (std::string_view k : more_keys)
      if (key == k) return true;
    return false;
  };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out.push_back(text[i++]);
      continue;
    }
    const size_t key_end = string_end(text, i);
    // i still stands at the opening quote here, so the append after the loop copies the unclosed
    // rest unchanged.
    if (key_end == std::string_view::npos) break;
    out.append(text.substr(i, key_end - i));
    const std::string_view key = text.substr(i + 1, key_end - i - 2);
    i = key_end;
    // From here on a continue loses nothing: the key is already copied and i stands right after
    // it, so what follows is scanned as ordinary text.
    if (!personal(key)) continue;
    size_t j = i;
    while (j < text.size() && is_space(text[j])) ++j;
    // Without a colon the string was itself a value, as in "type":"email".
    if (j >= text.size() || text[j] != ':') continue;
    ++j;
    while (j < text.size() && is_space(text[j])) ++j;
    if (j >= text.size() || text[j] != '"') continue;
    const size_t value_end = string_end(text, j);
    if (value_end == std::string_view::npos) continue;
    out.append(text.substr(i, j - i));
    // The length counts both quotes, so 2 means an empty string.
    out.append(value_end - j == 2 ? "\"\"" : "\"<present>\"");
    i = value_end;
  }
  out.append(text.substr(i));
  return out;
}

bool is_local_char(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }
bool is_domain_char(char c) { return is_alnum(c) || c == '.' || c == '-'; }

// local@domain.tld, with a top-level part of two or more letters.
std::string hide_mail_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (at < copied) continue;
    // The walk back stops at copied, so begin never falls inside an address that was already
    // replaced.
    size_t begin = at;
    while (begin > copied && is_local_char(text[begin - 1])) --begin;
    size_t end = at + 1;
    while (end < text.size() && is_domain_char(text[end])) ++end;
    while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
    const std::string_view domain = text.substr(at + 1, end - at - 1);
    const size_t dot = domain.rfind('.');
    // The last term is the length of the top-level part: for "example.org" dot is 7, and 11 - 7 -
    // 1 = 3.
    if (begin == at || dot == std::string_view::npos || dot == 0 || domain.size() - dot - 1 < 2) continue;
    bool letters = true;
    for (char c : domain.substr(dot + 1)) letters = letters && is_alpha(c);
    if (!letters) continue;
    out.append(text.substr(copied, begin - copied));
    out.append("<e-mail address>");
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

// Six hexadecimal pairs joined by one kind of separator, not part of a longer
// run of such characters.
std::string hide_mac_addresses(std::string_view text) {
  constexpr size_t kLength = 17;
  const auto part_of_run = [](char c) { return is_hex(c) || c == ':' || c == '-'; };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The length check comes first because the indexing after it relies on it.
    bool mac = i + kLength <= text.size() && (i == 0 || !part_of_run(text[i - 1])) &&
               (i + kLength == text.size() || !part_of_run(text[i + kLength])) &&
               (text[i + 2] == ':' || text[i + 2] == '-');
    for (size_t k = 0; mac && k < kLength; ++k) {
      // Positions 2, 5, 8, 11 and 14 must repeat the first separator; the other twelve must be
      // hexadecimal digits.
      mac = k % 3 == 2 ? text[i + k] == text[i + 2] : is_hex(text[i + k]);
    }
    if (mac) {
      out.append("<MAC address>");
      i += kLength;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

}  // namespace

std::string WithoutPersonalData(std::string_view text, std::initializer_list<std::string_view> more_keys) {
  // The marks set by one pass hold neither an '@' nor a MAC shape, so the next pass leaves them
  // alone.
  return hide_mac_addresses(hide_mail_addresses(hide_members(text, more_keys)));
}

}  // namespace platform::base
