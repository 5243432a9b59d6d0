#pragma once

#include <string>
#include <string_view>

namespace zentova::agent {

// A text in double quotes with quotes, backslashes and control characters escaped, as
// diagnostic lines show values.
std::string debug_quoted(std::string_view text);

}  // namespace zentova::agent
