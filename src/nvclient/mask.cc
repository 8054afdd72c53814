// Masking of secret members in logged bodies and error texts. The scan works on the text
// itself rather than on a parsed value so that the logged line keeps the
// body's exact form, and it copes with text that is not JSON at all.
#include "nvclient/mask.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "nvclient/json_codec.h"

namespace nv::nvclient {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Index just past the string token that opens at text[i] (a '"'); the end of
// the text when the string is not closed.
size_t EndOfString(std::string_view text, size_t i) {
  for (size_t k = i + 1; k < text.size(); ++k) {
    if (text[k] == '\\') {
      ++k;
    } else if (text[k] == '"') {
      return k + 1;
    }
  }
  return text.size();
}

// Index just past the value that starts at text[i].
size_t EndOfValue(std::string_view text, size_t i) {
  if (i >= text.size()) return i;
  char c = text[i];
  if (c == '"') return EndOfString(text, i);
  if (c == '{' || c == '[') {
    size_t depth = 0;
    for (size_t k = i; k < text.size(); ++k) {
      char d = text[k];
      if (d == '"') {
        k = EndOfString(text, k) - 1;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return k + 1;
      }
    }
    return text.size();
  }
  size_t k = i;
  while (k < text.size() && text[k] != ',' && text[k] != '}' && text[k] != ']' &&
         !IsSpace(text[k])) {
    ++k;
  }
  return k;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The member name of a string token, its escapes resolved, in the form the
// decoder compares: the two non-ASCII letters that fold to ASCII ones (long
// s and the Kelvin sign) are mapped to 's' and 'k' so that no spelling of a
// secret's name slips past the mask.
std::string NameOf(std::string_view token) {
  std::string name;
  size_t end = token.size() >= 2 && token.back() == '"' ? token.size() - 1 : token.size();
  for (size_t k = 1; k < end; ++k) {
    char c = token[k];
    if (c == '\\' && k + 1 < end) {
      char e = token[++k];
      if (e == 'u') {
        int code = 0;
        bool ok = true;
        for (size_t h = 1; h <= 4; ++h) {
          int d = k + h < end ? HexDigit(token[k + h]) : -1;
          if (d < 0) ok = false;
          code = code * 16 + (d < 0 ? 0 : d);
        }
        if (!ok) {
          name.push_back('\xff');
          continue;
        }
        k += 4;
        if (code < 0x80) {
          name.push_back(static_cast<char>(code));
        } else if (code == 0x17F) {
          name.push_back('s');
        } else if (code == 0x212A) {
          name.push_back('k');
        } else {
          name.push_back('\xff');
        }
      } else {
        name.push_back(e);
      }
      continue;
    }
    if (token.substr(k, 2) == "\xC5\xBF") {
      name.push_back('s');
      ++k;
    } else if (token.substr(k, 3) == "\xE2\x84\xAA") {
      name.push_back('k');
      k += 2;
    } else {
      name.push_back(c);
    }
  }
  return name;
}

// Whether the member name that `token` spells is one of `keys`. Names
// without escapes or non-ASCII bytes (nearly all) are compared in place;
// only the others are resolved by NameOf.
bool NameIsOneOf(std::string_view token, std::span<const std::string_view> keys) {
  const size_t end = token.size() >= 2 && token.back() == '"' ? token.size() - 1 : token.size();
  std::string_view plain = token.substr(std::min<size_t>(1, token.size()), end > 0 ? end - 1 : 0);
  bool simple = true;
  for (char c : plain) {
    if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) {
      simple = false;
      break;
    }
  }
  std::string resolved;
  if (!simple) {
    resolved = NameOf(token);
    plain = resolved;
  }
  for (std::string_view key : keys) {
    if (json::EqualFold(plain, key)) return true;
  }
  return false;
}

}  // namespace

std::string MaskJsonMembers(std::string_view text, std::string_view key) {
  return MaskJsonMembers(text, std::span<const std::string_view>(&key, 1));
}

std::string MaskJsonMembers(std::string_view text, std::span<const std::string_view> keys) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Text outside string tokens is copied as it stands, a run at a time.
    const size_t quote = text.find('"', i);
    if (quote == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, quote - i));
    i = quote;
    size_t end = EndOfString(text, i);
    std::string_view token = text.substr(i, end - i);
    out.append(token);
    i = end;
    // Only a member name (a string followed by ':') can name a secret.
    size_t k = i;
    while (k < text.size() && IsSpace(text[k])) ++k;
    if (k >= text.size() || text[k] != ':') continue;
    if (!NameIsOneOf(token, keys)) continue;
    ++k;
    while (k < text.size() && IsSpace(text[k])) ++k;
    size_t value_end = EndOfValue(text, k);
    if (value_end == k) continue;
    out.append(text.substr(i, k - i));
    out.push_back('"');
    out.append(kLogMask);
    out.push_back('"');
    i = value_end;
  }
  return out;
}

// The body as a log line may show it. The request side only ever carries a
// template's password and the answers a console token, but an API that
// echoed a password back (or a future record) must not put either into the
// log, so both lines mask both.
std::string MaskSecrets(std::string_view body) {
  static constexpr std::string_view kSecrets[] = {"password", "console_token"};
  return MaskJsonMembers(body, kSecrets);
}

namespace {

// At most `max` bytes of `text` for an error text: quotes and backslashes
// escaped, control and non-ASCII bytes as \xNN, so the text stays valid
// UTF-8 whatever the API sent.
std::string Quoted(std::string_view text, size_t max) {
  std::string shown;
  for (size_t i = 0; i < text.size() && i < max; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      shown += '\\';
      shown += text[i];
    } else if (c < 0x20 || c >= 0x7F) {
      shown += fmt::format("\\x{:02x}", c);
    } else {
      shown += text[i];
    }
  }
  return "\"" + shown + "\"" + (text.size() > max ? "..." : "");
}

}  // namespace

std::string DescribeAnswer(std::string_view content_type, std::string_view body,
                           std::string_view token) {
  constexpr size_t kShown = 120;
  // An API (or a gateway before it) that echoes the token must not get it
  // into an error text.
  auto without_token = [token](std::string text) {
    if (token.empty()) return text;
    for (size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + kLogMask.size())) {
      text.replace(at, token.size(), kLogMask);
    }
    return text;
  };
  const std::string type = Quoted(without_token(std::string(content_type)), kShown);
  if (body.empty()) return "an empty body (content type " + type + ")";
  std::string masked =
      without_token(MaskSecrets(body.substr(0, std::min<size_t>(body.size(), 1 << 20))));
  return fmt::format("content type {}, {} bytes, starting {}", type, body.size(),
                     Quoted(masked, kShown));
}

}  // namespace nv::nvclient
