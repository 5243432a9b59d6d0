#include "modules/agent-core/src/agent_events.hpp"

namespace zentova::agent {

std::string AgentError::to_string() const {
  switch (kind_) {
    case Kind::Provider:
      return "Provider error: " + detail_;
    case Kind::EmptyResponse:
      return "Empty response from model";
    case Kind::MaxIterations:
      return "Maximum iterations reached";
    case Kind::Stopped:
      return "Agent stopped by user";
    case Kind::Tool:
      return "Tool error: " + detail_;
    case Kind::Configuration:
      return "Configuration error: " + detail_;
  }
  return detail_;
}

}  // namespace zentova::agent
