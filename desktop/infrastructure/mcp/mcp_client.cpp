#include "desktop/infrastructure/mcp/mcp_client.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>

#include "core/process/process.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/mcp/line_decoder.hpp"

namespace zentova::infra::mcp {

namespace {

// One waiting caller's reply slot: the reader puts one response in it, or closes it.
struct Waiter {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<JsonRpcResponse> response;
  bool closed = false;

  void deliver(JsonRpcResponse value) {
    {
      std::lock_guard lock(mutex);
      response = std::move(value);
    }
    ready.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }
};

// Lines of a server's standard error kept in the log per child; the rest is read and dropped
// so the server never blocks on a full pipe.
constexpr std::size_t kStderrLogLines = 1000;
// How long a stop waits for the reader after the kill before waking it: a descendant that left
// the process group may keep the pipe open.
constexpr std::chrono::milliseconds kReaderJoinBound{2'000};

}  // namespace

// The reader thread's own descriptors and its end flag.
struct McpReaderHandle {
  int stdout_fd = -1;
  int wake_fd = -1;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;

  ~McpReaderHandle() {
    if (stdout_fd >= 0) ::close(stdout_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void mark_done() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ended.notify_all();
  }
  bool wait_done(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return ended.wait_for(lock, timeout, [&] { return done; });
  }
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd, &one, sizeof one);
  }
};

struct McpClient::Shared {
  std::string name;
  core::Logger logger;
  std::mutex pending_mutex;
  std::map<std::uint64_t, std::shared_ptr<Waiter>> pending;
  // The generation of the reader that still reads (0: none). Guarded by pending_mutex. A
  // request made while no reader reads fails at once instead of waiting out its time.
  std::uint64_t live_reader = 0;
  std::atomic<std::uint64_t> generation{0};

  std::mutex stdin_mutex;
  std::shared_ptr<core::ChildProcess> stdin_child;
  std::mutex cancel_mutex;
  core::CancellationToken write_cancel;

  // Drops every waiter; `ended_reader` (when not 0) is the generation of a reader that ended.
  void close_all_waiters(std::uint64_t ended_reader = 0) {
    std::map<std::uint64_t, std::shared_ptr<Waiter>> taken;
    {
      std::lock_guard lock(pending_mutex);
      taken.swap(pending);
      if (ended_reader == 0 || live_reader == ended_reader) live_reader = 0;
    }
    for (auto& [id, waiter] : taken) waiter->close();
  }

  Result<void, std::string> write_line(std::string_view line) {
    core::CancellationToken cancel;
    {
      std::lock_guard lock(cancel_mutex);
      cancel = write_cancel;
    }
    std::lock_guard lock(stdin_mutex);
    if (!stdin_child) return core::fail(fmt::format("MCP server '{}' is not running", name));
    std::string bytes(line);
    bytes.push_back('\n');
    auto written = stdin_child->write_stdin(bytes, cancel);
    if (!written) return core::fail("Failed to write to MCP server: " + written.error());
    return {};
  }

  // False when the reader must end (a line that is not UTF-8).
  bool handle_line(const std::string& line) {
    if (!core::is_valid_utf8(line)) {
      logger.record("WARN",
                    fmt::format("MCP {} read error: stream did not contain valid UTF-8", name));
      return false;
    }
    const std::string_view trimmed = core::trim_view(line);
    if (trimmed.empty()) return true;
    logger.record("INFO", fmt::format("MCP {} -> {}", name, clip_for_log(trimmed)));
    auto value = core::parse_json(trimmed, core::JsonMode::Value);
    if (!value) {
      logger.record("WARN", fmt::format("MCP {} failed to parse message: {} - {}", name,
                                        value.error(), clip_for_log(trimmed)));
      return true;
    }
    if (is_server_message(*value)) {
      const Json& method_value = (*value)["method"];
      const std::string method = method_value.is_string() ? method_value.get<std::string>() : "?";
      const auto id = value->find("id");
      if (id == value->end() || id->is_null()) {
        logger.record("INFO", fmt::format("MCP {} notification: {}", name, method));
        return true;
      }
      // A request of the server: answered so that it never waits on us, and never taken for
      // the response of one of our requests that happens to share its id.
      logger.record("INFO", fmt::format("MCP {} request from server: {}", name, method));
      auto answered = write_line(answer_server_request(*id, method));
      if (!answered) {
        logger.record(
            "WARN", fmt::format("MCP {} could not answer {}: {}", name, method, answered.error()));
      }
      return true;
    }
    const auto id = value->find("id");
    if (id == value->end() || !id->is_number_integer() ||
        (id->is_number_integer() && !id->is_number_unsigned() && id->get<std::int64_t>() < 0)) {
      logger.record("INFO", fmt::format("MCP {} notification: ?", name));
      return true;
    }
    auto response = decode_response_value(*value);
    if (!response) {
      logger.record("WARN", fmt::format("MCP {} invalid JSON-RPC response: {} - {}", name,
                                        response.error(), clip_for_log(trimmed)));
      return true;
    }
    const std::uint64_t response_id = id->get<std::uint64_t>();
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(pending_mutex);
      auto found = pending.find(response_id);
      if (found != pending.end()) {
        waiter = std::move(found->second);
        pending.erase(found);
      }
    }
    if (!waiter) {
      logger.record("INFO",
                    fmt::format("MCP {} response for unknown request id {}", name, response_id));
      return true;
    }
    waiter->deliver(std::move(*response));
    return true;
  }

  void run_reader(const std::shared_ptr<McpReaderHandle>& handle, std::uint64_t my_generation) {
    JsonRpcLineDecoder decoder;
    std::vector<std::string> lines;
    char buffer[8192];
    bool running = true;
    while (running) {
      pollfd fds[2] = {{handle->stdout_fd, POLLIN, 0}, {handle->wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        logger.record("WARN", fmt::format("MCP {} read error: {}", name, std::strerror(errno)));
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      const ssize_t got = ::read(handle->stdout_fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        logger.record("WARN", fmt::format("MCP {} read error: {}", name, std::strerror(errno)));
        break;
      }
      lines.clear();
      bool oversized = false;
      if (got == 0) {
        if (auto last = decoder.finish()) lines.push_back(std::move(*last));
        running = false;
      } else {
        oversized = !decoder.push(std::string_view(buffer, static_cast<std::size_t>(got)), lines);
      }
      for (const auto& line : lines) {
        if (generation.load() != my_generation || !handle_line(line)) {
          running = false;
          break;
        }
      }
      if (running && oversized) {
        logger.record("WARN", fmt::format("MCP {} oversized JSON-RPC line dropped ({} bytes)", name,
                                          decoder.oversized_length()));
        running = false;
      }
    }
    close_all_waiters(my_generation);
  }
};

McpClient::McpClient(McpStdioServerConfig config)
    : config_(std::move(config)),
      shared_(std::make_shared<Shared>()),
      catalog_(config_.allowed_tools) {
  shared_->name = config_.name;
}

McpClient::~McpClient() { stop(); }

Result<void, std::string> McpClient::start() {
  {
    std::lock_guard lock(child_mutex_);
    if (child_) return {};
    logger_.record("INFO", "Starting MCP server: " + config_.name);
    core::ProcessSpec spec;
    spec.program = config_.command;
    spec.args = config_.args;
    spec.env_overrides = config_.env;
    spec.new_process_group = true;
    spec.die_with_parent = true;
    spec.kill_grace = MCP_STOP_GRACE;
    auto spawned = core::ChildProcess::spawn(spec);
    if (!spawned) {
      return core::fail(
          fmt::format("Failed to start MCP server '{}': {}", config_.name, spawned.error()));
    }
    auto child = std::make_shared<core::ChildProcess>(std::move(*spawned));
    const int stdout_fd = child->take_stream_fd(core::Stream::Stdout);
    if (stdout_fd < 0) {
      return core::fail(fmt::format("Failed to get stdout for MCP server '{}'", config_.name));
    }
    auto handle = std::make_shared<McpReaderHandle>();
    handle->stdout_fd = stdout_fd;
    handle->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    auto stderr_lines = std::make_shared<std::size_t>(0);
    child->on_lines(core::Stream::Stderr, [logger = logger_, name = config_.name,
                                           stderr_lines](std::string_view line) {
      std::size_t& count = *stderr_lines;
      if (count > kStderrLogLines) return;
      if (++count > kStderrLogLines) {
        logger.record("WARN", fmt::format("MCP {} stderr: further output dropped", name));
        return;
      }
      logger.record(
          "INFO", fmt::format("MCP {} stderr: {}", name, clip_for_log(core::to_valid_utf8(line))));
    });
    child_ = child;
    {
      std::lock_guard cancel_lock(shared_->cancel_mutex);
      shared_->write_cancel = core::CancellationToken();
    }
    {
      std::lock_guard stdin_lock(shared_->stdin_mutex);
      shared_->stdin_child = child;
    }
    const std::uint64_t generation = ++shared_->generation;
    {
      std::lock_guard pending_lock(shared_->pending_mutex);
      shared_->live_reader = generation;
    }
    std::lock_guard reader_lock(reader_mutex_);
    if (reader_.joinable()) reader_.detach();
    reader_ = std::thread([shared = shared_, handle, generation] {
      shared->run_reader(handle, generation);
      handle->mark_done();
    });
    reader_handle_ = handle;
  }
  auto initialized = initialize();
  if (!initialized) return core::fail(initialized.error());
  auto tools = discover_tools();
  if (!tools) return core::fail(tools.error());
  return {};
}

Result<InitializeResult, std::string> McpClient::initialize() {
  auto response = send_request("initialize", initialize_params());
  if (!response) return core::fail(response.error());
  if (!response->result) return core::fail(std::string("No result in initialize response"));
  auto result = decode_initialize_result(*response->result);
  if (!result) return core::fail("Failed to parse initialize result: " + result.error());
  logger_.record("INFO",
                 fmt::format("MCP server '{}' initialized: protocol={}, server={}", config_.name,
                             result->protocol_version, describe_server_info(*result)));
  auto written = write_request_line(initialized_notification_line());
  if (!written) return core::fail("Failed to write notification: " + written.error());
  return result;
}

Result<std::vector<McpTool>, std::string> McpClient::discover_tools() {
  auto response = send_request("tools/list", std::nullopt);
  if (!response) return core::fail(response.error());
  if (!response->result) return core::fail(std::string("No result in tools/list response"));
  auto tools = decode_tools_list(*response->result);
  if (!tools) return core::fail("Failed to parse tools list: " + tools.error());
  std::string names = "[";
  for (std::size_t i = 0; i < tools->size(); ++i) {
    if (i > 0) names += ", ";
    names += "\"" + (*tools)[i].name + "\"";
  }
  names += "]";
  logger_.record(
      "INFO", fmt::format("MCP server '{}' has {} tools: {}", config_.name, tools->size(), names));
  catalog_.replace(*tools);
  return tools;
}

Result<JsonRpcResponse, std::string> McpClient::send_request(std::string method,
                                                             std::optional<Json> params) {
  const std::uint64_t id = next_id_.fetch_add(1);
  const std::string line = JsonRpcRequest::make(id, std::move(method), std::move(params)).encode();
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(shared_->pending_mutex);
    if (shared_->live_reader != 0) {
      shared_->pending[id] = waiter;
    } else {
      waiter->closed = true;  // nothing would ever deliver its answer
    }
  }
  auto written = write_request_line(line);
  if (!written) {
    drop_pending(id);
    return core::fail(written.error());
  }
  logger_.record("INFO", fmt::format("MCP {} <- {}", config_.name, clip_for_log(line)));
  std::unique_lock lock(waiter->mutex);
  const bool woke = waiter->ready.wait_for(lock, request_timeout_,
                                           [&] { return waiter->response || waiter->closed; });
  if (waiter->response) {
    JsonRpcResponse response = std::move(*waiter->response);
    if (response.error) {
      return core::fail(
          fmt::format("MCP error: {} (code: {})", response.error->message, response.error->code));
    }
    return response;
  }
  lock.unlock();
  drop_pending(id);
  if (!woke) {
    return core::fail(fmt::format("MCP server '{}' timed out waiting for response ({} ms)",
                                  config_.name, request_timeout_.count()));
  }
  return core::fail(
      fmt::format("MCP server '{}' closed the connection before responding", config_.name));
}

Result<void, std::string> McpClient::write_request_line(std::string_view line) {
  return shared_->write_line(line);
}

void McpClient::drop_pending(std::uint64_t id) {
  std::lock_guard lock(shared_->pending_mutex);
  shared_->pending.erase(id);
}

std::optional<int> McpClient::child_pid() const {
  std::lock_guard lock(child_mutex_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

void McpClient::stop() {
  ++shared_->generation;
  shared_->close_all_waiters();
  {
    std::lock_guard cancel_lock(shared_->cancel_mutex);
    shared_->write_cancel.cancel();
  }
  {
    std::lock_guard lock(shared_->stdin_mutex);
    if (shared_->stdin_child) shared_->stdin_child->close_stdin();
    shared_->stdin_child.reset();
  }
  std::shared_ptr<core::ChildProcess> child;
  {
    std::lock_guard lock(child_mutex_);
    child = std::move(child_);
  }
  if (child) {
    logger_.record("INFO", "Stopping MCP server: " + config_.name);
    child->terminate();
  }
  {
    std::lock_guard lock(reader_mutex_);
    if (reader_.joinable()) {
      if (reader_handle_ && !reader_handle_->wait_done(kReaderJoinBound)) reader_handle_->wake();
      reader_.join();
    }
    reader_handle_.reset();
  }
  child.reset();
  catalog_.clear();
}

Result<McpToolResult, std::string> McpClient::call_tool(std::string_view tool,
                                                        std::optional<Json> arguments) {
  return call_allowed_tool(catalog_, config_.name, tool, std::move(arguments),
                           [this](std::string method, std::optional<Json> params) {
                             return send_request(std::move(method), std::move(params));
                           });
}

std::vector<McpTool> McpClient::get_tools() const { return catalog_.tools(); }

bool McpClient::is_tool_allowed(std::string_view tool) const { return catalog_.allows(tool); }

std::vector<McpTool> McpClient::get_exposed_tools() const { return catalog_.exposed(); }

void McpClient::set_allowed_tools(std::vector<std::string> tools) {
  catalog_.set_allowed(std::move(tools));
}

}  // namespace zentova::infra::mcp
