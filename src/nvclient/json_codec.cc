#include "nvclient/json_codec.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "util/utf8.h"

namespace nv::nvclient::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void WriteUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out.push_back(kHex[(code >> 12) & 0xF]);
  out.push_back(kHex[(code >> 8) & 0xF]);
  out.push_back(kHex[(code >> 4) & 0xF]);
  out.push_back(kHex[code & 0xF]);
}

bool ReadHex4(std::string_view s, size_t i, unsigned* code) {
  if (i + 4 > s.size()) return false;
  unsigned v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    v = v * 16 + d;
  }
  *code = v;
  return true;
}

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The answer with what nlohmann::json refuses but a lenient reader takes
// repaired, so that one odd value does not cost the whole record: bytes that
// are not UTF-8 and \u escapes of unpaired surrogates become U+FFFD, and a
// number too large for a double becomes null, a value of the wrong kind for
// every field, which then stays as it was. Only the value itself is touched;
// text that is not JSON stays not JSON.
std::string Repair(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      uint32_t code = 0;
      size_t len = nv::DecodeRune(text, i, &code);
      if (len == 0) {
        out += nv::kReplacementChar;
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
    } else if (in_string && c == '\\' && i + 1 < text.size()) {
      unsigned hi = 0;
      unsigned lo = 0;
      if (text[i + 1] == 'u' && ReadHex4(text, i + 2, &hi) && hi >= 0xD800 && hi <= 0xDFFF) {
        bool paired = hi <= 0xDBFF && text.substr(i + 6, 2) == "\\u" &&
                      ReadHex4(text, i + 8, &lo) && lo >= 0xDC00 && lo <= 0xDFFF;
        if (paired) {
          out.append(text.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
      } else {
        out.append(text.substr(i, 2));
        i += 2;
      }
    } else if (c == '"') {
      in_string = !in_string;
      out.push_back(c);
      ++i;
    } else if (!in_string && (c == '-' || (c >= '0' && c <= '9'))) {
      size_t k = i;
      while (k < text.size() && IsNumberChar(text[k])) ++k;
      const std::string token(text.substr(i, k - i));
      char* end = nullptr;
      double v = std::strtod(token.c_str(), &end);
      bool whole = end == token.c_str() + token.size();
      out += whole && !std::isfinite(v) ? std::string("null") : token;
      i = k;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

void WriteString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          WriteUnicodeEscape(out, b);
          break;
        default:
          if (b < 0x20) {
            WriteUnicodeEscape(out, b);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    uint32_t code = 0;
    size_t len = nv::DecodeRune(s, i, &code);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (code == 0x2028 || code == 0x2029) {
      WriteUnicodeEscape(out, code);
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
}

void EncodeValue(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";  // JSON has no text for these; answers never produce them
    return;
  }
  out += fmt::format("{}", v);
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (EqualFold(member.key(), key)) return &*member;
  }
  return nullptr;
}

namespace events {
namespace {

// The parser's event handler (nlohmann's SAX interface): each value goes to
// the slot its place names; values of a kind the slot does not take, and
// whole objects and arrays it does not take, are skipped.
class Decoder {
 public:
  explicit Decoder(Slot root) : root_(root) { stack_.reserve(8); }

  bool null() {
    const Slot s = Take();
    if (s.ops != nullptr && s.ops->null != nullptr) s.ops->null(s.target);
    return true;
  }
  bool boolean(bool v) {
    const Slot s = Take();
    if (s.ops != nullptr && s.ops->boolean != nullptr) s.ops->boolean(s.target, v);
    return true;
  }
  bool number_integer(int64_t v) {
    const Slot s = Take();
    if (s.ops != nullptr && s.ops->integer != nullptr) s.ops->integer(s.target, v);
    return true;
  }
  bool number_unsigned(uint64_t v) {
    const Slot s = Take();
    if (s.ops != nullptr && s.ops->unsigned_integer != nullptr) {
      s.ops->unsigned_integer(s.target, v);
    }
    return true;
  }
  bool number_float(double v, const std::string& /*text*/) {
    const Slot s = Take();
    if (s.ops != nullptr && s.ops->floating != nullptr) s.ops->floating(s.target, v);
    return true;
  }
  bool string(std::string& v) {
    const Slot s = Take();
    if (s.ops != nullptr && s.ops->string != nullptr) s.ops->string(s.target, v);
    return true;
  }
  bool binary(nlohmann::json::binary_t& /*v*/) { return false; }  // not in JSON text

  bool start_object(size_t /*size*/) {
    const Slot s = Take();
    if (skip_ > 0 || s.ops == nullptr || s.ops->key == nullptr) {
      ++skip_;
      return true;
    }
    stack_.push_back(Frame{.target = s.target, .ops = s.ops});
    return true;
  }
  bool key(std::string& k) {
    if (skip_ > 0) return true;
    Frame& frame = stack_.back();
    return frame.ops->key(frame, k);
  }
  bool end_object() { return End(); }

  bool start_array(size_t /*size*/) {
    const Slot s = Take();
    if (skip_ > 0 || s.ops == nullptr || s.ops->element == nullptr) {
      ++skip_;
      return true;
    }
    s.ops->begin_array(s.target);
    stack_.push_back(Frame{.target = s.target, .ops = s.ops, .array = true});
    return true;
  }
  bool end_array() { return End(); }

  bool parse_error(size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::json::exception& /*error*/) {
    return false;
  }

 private:
  // The slot of the value that begins now; no ops inside a skipped value.
  Slot Take() {
    if (skip_ > 0) return Slot{};
    if (stack_.empty()) return std::exchange(root_, Slot{});
    Frame& frame = stack_.back();
    if (frame.array) return frame.ops->element(frame.target);
    return std::exchange(frame.next, Slot{});
  }
  bool End() {
    if (skip_ > 0) {
      --skip_;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  Slot root_;
  std::vector<Frame> stack_;
  size_t skip_ = 0;  // depth inside a value that is skipped whole
};

}  // namespace

bool Decode(std::string_view text, Slot root) {
  try {
    Decoder decoder(root);
    return nlohmann::json::sax_parse(text.begin(), text.end(), &decoder);
  } catch (const std::exception&) {
    return false;  // only allocation failures can get here
  }
}

}  // namespace events

nlohmann::json Parse(std::string_view text) {
  try {
    nlohmann::json j =
        nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!j.is_discarded()) return j;
    const std::string repaired = Repair(text);
    return nlohmann::json::parse(repaired.begin(), repaired.end(), nullptr,
                                 /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    // Only allocation failures can get here; treat them as text that is not JSON.
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
}

}  // namespace nv::nvclient::json
