// Request paths built from outside values: escaping one segment, and
// finding the dot-segments that would make a path name another resource.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace nv::nvclient {

// The text of `value` as one path segment: RFC 3986 unreserved characters
// kept, every other byte as %XX, so "/", "?", "#" and the like cannot leave
// the segment. "." and ".." come out as %2E and %2E%2E, which a URL
// normaliser still reads as dot-segments; Execute() refuses those.
std::string EscapePathSegment(std::string_view value);

// "." or ".." when a segment of `uri` reads so once its escapes of "." are
// resolved, or empty when none does. Such a segment would make the path
// name the parent resource instead of an object.
std::string FindDotSegment(std::string_view uri);

}  // namespace nv::nvclient
