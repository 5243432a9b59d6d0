#pragma once

// The connection of the built-in Canvas MCP server: the institution's website (from the
// settings) and the user's API token (in the credentials vault), and the two variables the
// server gets at each start. The token is never returned by any operation.

#include <map>
#include <optional>
#include <string>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"

namespace zentova::app {

struct CanvasMcpConnectionStatus {
  std::optional<std::string> institution_url;
  std::optional<std::string> canvas_api_url;
  bool has_api_token = false;
  bool is_complete = false;
  core::OrderedJson to_json() const;
};

struct SaveCanvasMcpConnectionInput {
  std::string api_token;
  static Result<SaveCanvasMcpConnectionInput, std::string> from_json_value(const core::Json& value);
};

// The Canvas REST API address for an institution's website ("canvas.school.edu" gives
// "https://canvas.school.edu/api/v1").
Result<std::string, std::string> build_canvas_api_url(std::string_view website);

class CanvasMcpConnectionService {
 public:
  Result<CanvasMcpConnectionStatus, std::string> get_status() const;
  Result<CanvasMcpConnectionStatus, std::string> save_connection(
      const SaveCanvasMcpConnectionInput& input) const;
  Result<CanvasMcpConnectionStatus, std::string> clear_connection() const;
  // "CANVAS_API_URL" and "CANVAS_API_TOKEN".
  Result<std::map<std::string, std::string>, std::string> build_runtime_env() const;
};

// Lets the built-in "canvas" server's preparation use this service.
void install_canvas_mcp_runtime_env();

}  // namespace zentova::app
