/*
 * Escapes an id byte by byte into a single path segment, and scans a finished URI for segments
 * that read as dots even when escaped.
 */
#include "nvclient/path.h"

namespace nv::nvclient {

std::string EscapePathSegment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // A plain char may be negative for bytes above 0x7F, and the shifted value would then index
    // outside kHex.
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string FindDotSegment(std::string_view uri) {
  size_t start = 0;
  while (start <= uri.size()) {
    size_t end = uri.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = uri.size();
    std::string_view segment = uri.substr(start, end - start);
    std::string read;
    for (size_t i = 0; i < segment.size(); ++i) {
      // Either letter case of the escape counts, so "%2e." reads as "..".
      if (segment.substr(i, 3) == "%2E" || segment.substr(i, 3) == "%2e") {
        read.push_back('.');
        i += 2;
      } else {
        read.push_back(segment[i]);
      }
    }
    if (read == "." || read == "..") return read;
    // A query or fragment is not part of the path, so the scan ends there.
    if (end == uri.size() || uri[end] != '/') break;
    start = end + 1;
  }
  return {};
}

}  // namespace nv::nvclient
