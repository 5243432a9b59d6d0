#include "desktop/infrastructure/internal_tool_relay/internal_tool_relay.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"

namespace zentova::infra::relay {
namespace {

constexpr std::string_view kHealthText =
    "Zentova internal tool relay is healthy. Authorized tool calls use /internal-tool-relay.\n";
// How long shutdown waits for the listener and its workers before it lets them go.
constexpr std::chrono::seconds kShutdownBound{2};

RelayReply json_error(int status, std::string_view message) {
  core::Json body = {{"error", std::string(message)}};
  return RelayReply{status, "application/json", core::dump_json(body)};
}

InternalToolRelayResponse not_available(std::string_view what) {
  return {std::string(what) + " not available yet in this build.", true};
}

std::mutex& services_mutex() {
  static std::mutex mutex;
  return mutex;
}

InternalToolRelayServices& installed_services() {
  static InternalToolRelayServices services = default_internal_tool_relay_services();
  return services;
}

InternalToolRelayServices current_services() {
  std::lock_guard lock(services_mutex());
  return installed_services();
}

struct RelayState {
  std::string url;
  std::string token;
  std::shared_ptr<httplib::Server> server;
  std::shared_ptr<std::atomic<bool>> alive;
  std::thread listener;
};

std::mutex& state_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<RelayState>& state_slot() {
  static std::optional<RelayState> state;
  return state;
}

// Stops the server and waits a bounded time for the listener (which joins the workers).
void stop_relay(RelayState state) {
  state.server->stop();
  if (!state.listener.joinable()) return;
  auto joined = std::make_shared<std::promise<void>>();
  auto done = joined->get_future();
  std::thread joiner([listener = std::move(state.listener), joined]() mutable {
    listener.join();
    joined->set_value();
  });
  if (done.wait_for(kShutdownBound) == std::future_status::ready) {
    joiner.join();
  } else {
    // A worker is still inside a long tool call; it finishes on its own.
    core::Logger().record("WARN", "Internal tool relay workers are still busy at shutdown");
    joiner.detach();
  }
}

void answer(httplib::Response& response, const RelayReply& reply) {
  response.status = reply.status;
  response.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace

InternalToolRelayServices default_internal_tool_relay_services() {
  InternalToolRelayServices services;
  services.execute_app_tool = [](std::string_view tool, const core::Json& input,
                                 const std::optional<std::string>& working_dir) {
    auto output = tools::AgentTools().execute_with_context(tool, input, working_dir, std::nullopt);
    return InternalToolRelayResponse{std::move(output.output), output.is_error};
  };
  services.guide = [](std::string_view, const core::Json&) {
    return not_available("The screen guide is");
  };
  services.subagent = [](std::string_view, const core::Json&, const std::optional<std::string>&,
                         const std::optional<std::string>&, const std::optional<std::string>&) {
    return not_available("Sub-agents are");
  };
  return services;
}

void set_internal_tool_relay_services(InternalToolRelayServices services) {
  std::lock_guard lock(services_mutex());
  installed_services() = std::move(services);
}

bool relay_token_matches(std::string_view presented, std::string_view token) {
  return !token.empty() && presented.size() == token.size() &&
         CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

std::string generate_relay_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The random source failing is not something the relay can work around.
    std::terminate();
  }
  return core::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::optional<RelayReply> relay_precheck(
    std::string_view method, std::string_view target,
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view token) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/") {
    if (method == "GET")
      return RelayReply{200, "text/plain; charset=utf-8", std::string(kHealthText)};
    return json_error(404, "Not Found");
  }
  if (path != kRelayPath) return json_error(404, "Not Found");
  if (method != "POST") return json_error(405, "Method Not Allowed");
  for (const auto& [name, value] : headers) {
    if (core::ascii_iequals(name, kRelayTokenHeader) && relay_token_matches(value, token)) {
      return std::nullopt;
    }
  }
  return json_error(401, "Unauthorized");
}

RelayReply relay_handle_authorised(std::string_view body,
                                   const InternalToolRelayServices& services) {
  auto request = decode_relay_request(body);
  if (!request) return json_error(400, "Invalid JSON payload");
  if (!is_internal_tool_relay_tool(request->tool_name)) {
    return json_error(403, "Tool is not allowed through the internal tool relay");
  }
  InternalToolRelayResponse response;
  const std::string& tool = request->tool_name;
  if (is_subagent_relay_tool(tool)) {
    response = services.subagent ? services.subagent(tool, request->input, request->conversation_id,
                                                     request->aws_profile, request->aws_region)
                                 : not_available("Sub-agents are");
  } else if (is_guide_relay_tool(tool)) {
    response = services.guide ? services.guide(tool, request->input)
                              : not_available("The screen guide is");
  } else {
    response = services.execute_app_tool
                   ? services.execute_app_tool(tool, request->input, request->working_dir)
                   : not_available("The " + tool + " tool is");
  }
  return RelayReply{200, "application/json", encode_relay_response(response)};
}

Result<void, std::string> start_internal_tool_relay() {
  std::lock_guard lock(state_mutex());
  auto& slot = state_slot();
  if (slot && slot->alive->load()) return {};
  if (slot) {
    // The listener ended on its own: reap it and start afresh.
    stop_relay(std::move(*slot));
    slot.reset();
  }

  auto server = std::make_shared<httplib::Server>();
  const std::string token = generate_relay_token();
  server->new_task_queue = [] { return new httplib::ThreadPool(kRelayWorkerThreads); };
  // One call per connection keeps a worker from idling on a kept-alive socket.
  server->set_keep_alive_max_count(1);
  server->set_payload_max_length(kRelayMaxBodyBytes);
  server->set_pre_routing_handler(
      [token](const httplib::Request& request, httplib::Response& response) {
        std::vector<std::pair<std::string, std::string>> headers(request.headers.begin(),
                                                                 request.headers.end());
        if (auto refused = relay_precheck(request.method, request.target, headers, token)) {
          answer(response, *refused);
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });
  server->Post(std::string(kRelayPath),
               [](const httplib::Request& request, httplib::Response& response) {
                 RelayReply reply;
                 try {
                   reply = relay_handle_authorised(request.body, current_services());
                 } catch (const std::exception& fault) {
                   reply = RelayReply{
                       200, "application/json",
                       encode_relay_response({std::string("Tool failed: ") + fault.what(), true})};
                 }
                 answer(response, reply);
               });
  // Refusals the library makes itself (an unreadable or oversized body) get the relay's JSON
  // form; answers the relay wrote keep their body.
  server->set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    if (response.status == 413) answer(response, json_error(413, "Payload Too Large"));
    if (response.status == 400) answer(response, json_error(400, "Bad Request"));
  });

  // The library listens with a backlog of five; many bridges calling at once would overflow
  // it and stall their connections, so the listener is given the system's full backlog.
  auto listener_fd = std::make_shared<int>(-1);
  server->set_socket_options([listener_fd](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    *listener_fd = sock;
  });
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port < 0) {
    return tl::unexpected(std::string("Failed to bind internal tool relay listener: ") +
                          std::strerror(errno));
  }
  if (*listener_fd >= 0 && ::listen(*listener_fd, SOMAXCONN) != 0) {
    server->stop();
    return tl::unexpected(std::string("Failed to start internal tool relay server: ") +
                          std::strerror(errno));
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + std::string(kRelayPath);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  std::thread listener;
  try {
    listener = std::thread([server, alive, url] {
      core::Logger logger;
      logger.record("INFO", "Internal tool relay started at " + url +
                                " for Browser View + app-control tools");
      server->listen_after_bind();
      alive->store(false);
      logger.record("INFO", "Internal tool relay stopped");
    });
  } catch (const std::system_error& fault) {
    return tl::unexpected(std::string("Failed to start internal tool relay server: ") +
                          fault.what());
  }
  // A stop that comes before the listener runs would be lost: wait until it accepts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server->is_running() && alive->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  slot = RelayState{url, token, std::move(server), std::move(alive), std::move(listener)};
  return {};
}

void shutdown_internal_tool_relay() {
  std::optional<RelayState> taken;
  {
    std::lock_guard lock(state_mutex());
    taken.swap(state_slot());
  }
  if (taken) stop_relay(std::move(*taken));
}

std::map<std::string, std::string> internal_tool_relay_env() {
  std::lock_guard lock(state_mutex());
  const auto& slot = state_slot();
  if (!slot || !slot->alive->load()) return {};
  return {{std::string(kRelayUrlVar), slot->url}, {std::string(kRelayTokenVar), slot->token}};
}

}  // namespace zentova::infra::relay
