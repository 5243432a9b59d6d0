#include "core/error/domain_error.hpp"

#include "core/text/text.hpp"

namespace zentova::core {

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
