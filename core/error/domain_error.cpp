#include "core/error/domain_error.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace zentova::core {

namespace {

// White space as the Unicode White_Space property defines it, UTF-8 encoded. This library
// sits below the text helpers, so it carries its own short list.
constexpr std::string_view kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

// Empty, or white space only.
bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const auto* blank = std::find_if(std::begin(kWhiteSpace), std::end(kWhiteSpace),
                                     [&](std::string_view w) { return text.starts_with(w); });
    if (blank == std::end(kWhiteSpace)) return false;
    text.remove_prefix(blank->size());
  }
  return true;
}

}  // namespace

std::string DomainError::to_string() const {
  switch (kind_) {
    case Kind::SessionNotFound:
      return "Session not found: " + detail_;
    case Kind::NotFound:
      return "Not found: " + detail_;
    case Kind::NoGitProject:
      if (is_blank(detail_)) return "No git project found at this directory.";
      return "No git project found at this directory: " + detail_;
    case Kind::FileSystemError:
      return "File system error: " + detail_;
    case Kind::CommandExecution:
      return "Command execution failed: " + detail_;
    case Kind::DangerousCommand:
      return "Blocked: Command contains dangerous pattern '" + detail_ + "'";
    case Kind::EmptyCliResponse:
      return "Empty response from CLI";
    case Kind::InvalidInput:
      return "Invalid input: " + detail_;
  }
  return detail_;
}

std::ostream& operator<<(std::ostream& out, const DomainError& error) {
  return out << error.to_string();
}

}  // namespace zentova::core
