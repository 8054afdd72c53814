// Small text helpers shared by the layers.
#pragma once

#include <string>
#include <string_view>

namespace nv {

// The string in double quotes with Go's escapes (the "%q" verb): \" \\ \n \r
// \t \a \b \f \v, other control bytes and invalid UTF-8 as \xNN, and valid
// non-printable runes as \uNNNN; printable UTF-8 is kept as it is.
std::string GoQuote(std::string_view s);

}  // namespace nv
