#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/http/http_client.hpp"
#include "core/log/logger.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/infrastructure/providers/openai_wire/openai_wire.hpp"

namespace zentova::infra::openai {

inline constexpr const char* kDefaultOpenAiBaseUrl = "https://api.openai.com";
inline constexpr const char* kOpenAiBaseUrlEnv = "OPENAI_BASE_URL";

// State of one streamed reply.
struct OpenAiStreamAccumulator {
  std::string text;
  std::vector<openai_wire::StreamingToolCall> tool_calls;
  std::optional<std::string> finish_reason;
};

enum class StreamStep { Continue, Stop };

// One chat call's transport: built per call with the resolved key.
class OpenAiClient {
 public:
  OpenAiClient(std::string api_key, std::string base_url);

  static nlohmann::json chat_body(const std::string& model_id,
                                  const std::vector<openai_wire::OpenAiMessage>& messages,
                                  const std::vector<nlohmann::json>& tools, bool stream);

  // POST /v1/chat/completions once (after the rate slot). Transport failures are errors; any
  // status is a response. The streamed form hands the 2xx body to `on_chunk`.
  Result<core::HttpResponse, std::string> post_chat(const nlohmann::json& body,
                                                    const core::CancellationToken& cancel) const;
  Result<core::HttpResponse, std::string> post_chat_streaming(
      const nlohmann::json& body, const core::HttpChunkCallback& on_chunk,
      const core::CancellationToken& cancel) const;
  // GET /v1/models with up to three attempts; the error is the outbound helper's failure text.
  Result<core::HttpResponse, std::string> get_models(const core::CancellationToken& cancel) const;

 private:
  core::HttpRequest request(const std::string& method, const std::string& path,
                            std::string body) const;

  std::string api_key_;
  std::string base_url_;
  core::Logger logger_;
};

// "OpenAI API error (<type>): <message>" or "OpenAI API error (status <status>): <body>".
std::string openai_error_text(int status, const std::string& body);

// "stop", "length", "tool_calls", "content_filter"; anything else gives nothing.
std::optional<app::StopReason> map_finish_reason(const std::optional<std::string>& reason);

// One line of the event stream.
Result<StreamStep, std::string> apply_stream_line(std::string_view line,
                                                  OpenAiStreamAccumulator& accumulator,
                                                  app::ChatEventHandler* handler,
                                                  const core::Logger& logger);
app::ChatResponse finalize_streaming_response(const OpenAiStreamAccumulator& accumulator,
                                              app::ChatEventHandler* handler);

// The usage of a non-streamed reply (negative counts as 0, cached tokens taken from the input).
app::ChatTokenUsage map_openai_usage(const openai_wire::OpenAiUsage& usage);

bool is_openai_chat_completions_model_id(std::string_view model_id);
std::string format_model_name(std::string_view model_id);

}  // namespace zentova::infra::openai
