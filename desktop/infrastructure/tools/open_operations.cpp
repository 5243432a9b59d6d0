#include "desktop/infrastructure/tools/open_operations.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "core/process/process.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/tool_input.hpp"
#include "desktop/platform/desktop_entries.hpp"

namespace zentova::infra::tools::open_operations {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each launcher start is bounded; whatever it started keeps running.
constexpr auto kLaunchTimeout = 30s;
constexpr auto kReadAfterLaunch = 500ms;

constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kAliases{{
    {"findmy", "FindMy"},
    {"find my", "FindMy"},
    {"find my app", "FindMy"},
    {"mail app", "Mail"},
    {"apple mail", "Mail"},
    {"textedit", "TextEdit"},
    {"text edit", "TextEdit"},
    {"notes app", "Notes"},
    {"apple notes", "Notes"},
    {"music app", "Music"},
    {"apple music", "Music"},
    {"app store", "App Store"},
    {"photos app", "Photos"},
    {"apple photos", "Photos"},
    {"finder app", "Finder"},
    {"preview app", "Preview"},
    {"calendar app", "Calendar"},
    {"apple calendar", "Calendar"},
    {"messages app", "Messages"},
    {"apple messages", "Messages"},
    {"apple safari", "Safari"},
    {"safari browser", "Safari"},
    {"terminal app", "Terminal"},
    {"reminders app", "Reminders"},
    {"apple reminders", "Reminders"},
    {"system settings", "System Settings"},
    {"system preferences", "System Settings"},
    {"activity monitor", "Activity Monitor"},
}};

constexpr std::string_view kBrowserNames[] = {"safari", "chrome", "chromium", "firefox", "arc",
                                              "zen",    "brave",  "edge",     "opera"};

// Runs a launcher and waits for it (at most 30 s); its output never reaches our standard
// output, and what it started is left running.
Result<core::ProcessOutput, std::string> run_launcher(std::string program,
                                                      std::vector<std::string> args) {
  core::ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.stdin_mode = core::Stdio::Null;
  spec.stdout_mode = core::Stdio::Null;
  spec.stderr_mode = core::Stdio::Pipe;
  spec.timeout = kLaunchTimeout;
  spec.read_after_exit = kReadAfterLaunch;
  spec.output_cap = 64 * 1024;
  return core::run_process(spec);
}

int exit_code_of(const core::ProcessOutput& output) {
  return output.signal || output.timed_out ? -1 : output.exit_code;
}

std::string first_url_string(const nlohmann::json& input, bool& found) {
  found = false;
  if (input.is_string()) {
    found = true;
    return input.get<std::string>();
  }
  if (!input.is_object()) return {};
  for (const char* key : {"url", "target"}) {
    if (auto value = input_string(input, key)) {
      found = true;
      return *value;
    }
  }
  auto args = input.find("args");
  if (args != input.end()) {
    if (auto value = input_string(*args, "url")) {
      found = true;
      return *value;
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> application_candidates(const std::string& target) {
  const std::string lower = core::unicode_lower(target);
  std::vector<std::string> out;
  auto alias = std::find_if(kAliases.begin(), kAliases.end(),
                            [&](const auto& entry) { return entry.first == lower; });
  out.push_back(alias != kAliases.end() ? std::string(alias->second) : target);
  if (!core::ascii_iequals(target, out.front())) out.push_back(target);
  if (lower.find(' ') != std::string::npos) {
    std::string joined = target;
    joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
    out.push_back(std::move(joined));
  }
  if (out.size() >= 2) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

ToolOutput open_application(const nlohmann::json& input) {
  const auto target = input_string(input, "target");
  if (!target || target->empty()) return ToolOutput::error("No target specified");

  const bool path_like =
      target->find('/') != std::string::npos ||
      (target->size() >= 4 && target->compare(target->size() - 4, 4, ".app") == 0);
  if (path_like) {
    auto run = run_launcher("xdg-open", {*target});
    if (!run) return ToolOutput::error("Error opening " + *target + ": " + run.error());
    if (exit_code_of(*run) == 0 && !run->timed_out) {
      return ToolOutput::success("Opened: " + *target);
    }
    std::string detail = core::trim(core::to_valid_utf8(run->stderr_text));
    if (detail.empty()) detail = "exit code " + std::to_string(exit_code_of(*run));
    return ToolOutput::error("Unable to open '" + *target + "': " + detail);
  }

  std::vector<std::string> attempts;
  const auto dirs = platform::application_dirs();
  for (const auto& candidate : application_candidates(*target)) {
    auto entry = platform::find_desktop_entry(candidate, dirs);
    if (!entry) {
      attempts.push_back(candidate + " -> no application entry named '" + candidate + "'");
      continue;
    }
    auto run = run_launcher("gio", {"launch", entry->string()});
    if (!run) {
      attempts.push_back(candidate + " -> " + run.error());
      continue;
    }
    if (exit_code_of(*run) == 0 && !run->timed_out) {
      return ToolOutput::success("Opened: " + candidate);
    }
    std::string detail = core::trim(core::to_valid_utf8(run->stderr_text));
    if (!detail.empty()) attempts.push_back(candidate + " -> " + detail);
  }
  std::string detail;
  if (!attempts.empty()) {
    detail = "Attempts: ";
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      if (i > 0) detail += " | ";
      detail += attempts[i];
    }
  }
  return ToolOutput::error("Unable to find application named '" + *target +
                           "'. Try ui_list_apps with query/regex to find the exact app name. " +
                           detail);
}

std::string expected_host(std::string_view url) {
  std::string copy(url);
  if (copy.rfind("http://", 0) != 0 && copy.rfind("https://", 0) != 0) copy = "https://" + copy;
  std::string_view rest = copy;
  rest.remove_prefix(rest.find("://") + 3);
  rest = rest.substr(0, rest.find("://"));
  rest = rest.substr(0, rest.find('/'));
  std::string host = core::unicode_lower(core::trim(rest));
  if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  host = host.substr(0, host.find(':'));
  if (host.rfind("www.", 0) == 0) host.erase(0, 4);
  return host;
}

std::uint64_t clamp_page_timeout(std::uint64_t timeout_ms) {
  return std::clamp<std::uint64_t>(timeout_ms, 500, 30000);
}

bool is_browser_name(std::string_view app) {
  const std::string lower = core::unicode_lower(app);
  return std::any_of(std::begin(kBrowserNames), std::end(kBrowserNames),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

ToolOutput open_url_internal(const std::string& url, bool wait_for_page, std::uint64_t timeout_ms,
                             const PageWait& wait) {
  const auto baseline = wait.frontmost ? wait.frontmost() : std::nullopt;
  const std::string host = expected_host(url);

  // Started on its own and reaped: stdio on /dev/null, so nothing reaches our standard output.
  core::ProcessSpec spec;
  spec.program = "xdg-open";
  spec.args = {url};
  spec.stdin_mode = core::Stdio::Null;
  spec.stdout_mode = core::Stdio::Null;
  spec.stderr_mode = core::Stdio::Null;
  if (auto started = core::spawn_detached(spec); !started) {
    return ToolOutput::error("Error opening URL " + url + ": " + started.error());
  }
  const std::string opened = "Opened URL in default browser: " + url;
  if (!wait_for_page) return ToolOutput::success(opened);

  const auto limit = std::chrono::milliseconds(clamp_page_timeout(timeout_ms));
  const auto start = Clock::now();
  const std::string baseline_title = core::unicode_lower(baseline ? baseline->title : "");
  std::string last_title;
  for (;;) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (elapsed >= limit) {
      return ToolOutput::success(opened + " (navigation readiness not confirmed before timeout)");
    }
    auto front = wait.frontmost ? wait.frontmost() : std::nullopt;
    if (front && !core::is_blank(front->title) && is_browser_name(front->app)) {
      const std::string title = core::trim(front->title);
      const std::string lower_title = core::unicode_lower(title);
      const bool changed = lower_title != baseline_title;
      const bool names_host = !host.empty() && lower_title.find(host) != std::string::npos;
      if (title == last_title && (changed || names_host)) {
        return ToolOutput::success(opened + " (ready after " + std::to_string(elapsed.count()) +
                                   "ms in " + front->app + ": " + title + ")");
      }
      last_title = title;
    }
    std::this_thread::sleep_for(wait.poll_interval);
  }
}

Result<OpenUrlRequest, std::string> read_open_url_input(const nlohmann::json& input) {
  bool found = false;
  OpenUrlRequest request;
  request.url = core::trim(first_url_string(input, found));
  if (!found || request.url.empty()) {
    return fail(
        std::string("No URL specified (expected input.url, input.target, or raw string input)"));
  }
  if (input.is_object()) {
    auto it = input.find("wait_for_page");
    if (it != input.end() && it->is_boolean()) request.wait_for_page = it->get<bool>();
  }
  request.timeout_ms = input_uint(input, "wait_timeout_ms").value_or(12000);
  if (request.url.find("://") == std::string::npos) request.url = "https://" + request.url;
  return request;
}

ToolOutput open_url(const nlohmann::json& input, const PageWait& wait) {
  auto request = read_open_url_input(input);
  if (!request) return ToolOutput::error(request.error());
  return open_url_internal(request->url, request->wait_for_page, request->timeout_ms, wait);
}

}  // namespace zentova::infra::tools::open_operations
