#include <histedit.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/cli_runtime/cli_runtime.hpp"
#include "desktop/cli_runtime/terminal_approvals.hpp"

namespace zentova::cli_runtime {
namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_repl_interrupt(int) { g_interrupted.store(true); }

// Ctrl-C reaches the REPL instead of ending the process while it runs.
class InterruptGuard {
 public:
  InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = on_repl_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a waiting read returns
    ::sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptGuard() { ::sigaction(SIGINT, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

// Reads the REPL's lines: libedit with an in-memory history on a terminal, else the shared
// standard-input line source (so piped approval answers stay in order).
class ReplInput {
 public:
  explicit ReplInput(const TerminalStreams& streams) : streams_(streams) {
    if (::isatty(0) == 1 && ::isatty(1) == 1) {
      editor_ = el_init("zentova", stdin, stdout, stderr);
      history_ = history_init();
    }
    if (editor_ != nullptr && history_ != nullptr) {
      HistEvent event;
      history(history_, &event, H_SETSIZE, 1000);
      el_set(editor_, EL_HIST, history, history_);
      el_set(editor_, EL_EDITOR, "emacs");
      el_set(editor_, EL_PROMPT, &ReplInput::prompt_text);
    }
  }
  ~ReplInput() {
    if (history_ != nullptr) history_end(history_);
    if (editor_ != nullptr) el_end(editor_);
  }
  ReplInput(const ReplInput&) = delete;
  ReplInput& operator=(const ReplInput&) = delete;

  enum class Got { Line, Interrupted, End, Failed };
  struct Read {
    Got got = Got::End;
    std::string text;
  };

  Read read() {
    if (editor_ != nullptr) {
      int count = 0;
      errno = 0;
      const char* line = el_gets(editor_, &count);
      if (g_interrupted.exchange(false)) {
        streams_.write_out("\n");
        return {Got::Interrupted, {}};
      }
      if (line == nullptr || count <= 0) {
        if (count < 0 && errno != 0 && errno != EINTR) return {Got::Failed, std::strerror(errno)};
        return {Got::End, {}};
      }
      std::string text(line, static_cast<std::size_t>(count));
      if (!core::is_blank(text)) {
        HistEvent event;
        std::string entry = core::trim_end(text);
        history(history_, &event, H_ENTER, entry.c_str());
      }
      return {Got::Line, std::move(text)};
    }
    streams_.write_out("zentova> ");
    auto read = stdin_line_source().read_line(std::nullopt, [] { return g_interrupted.load(); });
    switch (read.outcome) {
      case TerminalLineSource::Outcome::Line:
        return {Got::Line, std::move(read.line)};
      case TerminalLineSource::Outcome::Abandoned:
        g_interrupted.store(false);
        streams_.write_out("\n");
        return {Got::Interrupted, {}};
      case TerminalLineSource::Outcome::Failed:
        return {Got::Failed, std::move(read.error)};
      case TerminalLineSource::Outcome::HungUp:  // a closed pipe ends the input
        return {Got::End, {}};
      default:
        return {Got::End, {}};
    }
  }

 private:
  static const char* prompt_text(EditLine*) { return "zentova> "; }

  TerminalStreams streams_;
  EditLine* editor_ = nullptr;
  History* history_ = nullptr;
};

// While a turn runs, Ctrl-C stops it (its run id) and the REPL goes back to its prompt.
class TurnInterruptWatcher {
 public:
  TurnInterruptWatcher()
      : thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (g_interrupted.exchange(false)) stop_cli_turn(cli_run_id());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace

Result<void, std::string> run_chat_repl(CliTurnArgs args, const ReplFamilyLine& family_line,
                                        const std::function<void()>& print_help) {
  core::Logger logger;
  logger.record("INFO", "CLI mode: booting Zentova terminal runtime");
  if (background_installs_enabled(/*one_shot=*/false)) {
    logger.record("INFO", "Managed command-line tools are not available yet in this build.");
  }
  const TerminalStreams streams = TerminalStreams::standard();
  auto runtime = CliRuntime::create(std::move(args), streams);
  if (!runtime) return tl::unexpected(std::move(runtime.error()));
  runtime->print_status();

  InterruptGuard interrupts;
  ReplInput input(streams);
  while (true) {
    auto read = input.read();
    if (read.got == ReplInput::Got::Interrupted) continue;
    if (read.got == ReplInput::Got::Failed) {
      return tl::unexpected("Failed to read input: " + read.text);
    }
    if (read.got == ReplInput::Got::End) break;  // end of input counts as /exit
    const std::string line = core::trim(read.text);
    if (line.empty()) continue;
    if (line == "/exit" || line == "/quit") break;
    if (line == "/help") {
      print_help();
      continue;
    }
    if (line == "/clear") {
      runtime->clear_history();
      streams.write_out("Cleared chat history.\n");
      continue;
    }
    if (line == "/status") {
      runtime->print_status();
      continue;
    }
    if (line == "/reload") {
      if (auto reloaded = runtime->reload(); !reloaded) {
        return tl::unexpected(std::move(reloaded.error()));
      }
      streams.write_out("Reloaded settings from " + runtime->settings_path() + "\n");
      continue;
    }
    if (line.front() == '/') {
      if (auto ran = family_line(line); !ran) return ran;
      continue;
    }
    Result<std::string, std::string> reply = tl::unexpected(std::string());
    {
      TurnInterruptWatcher watcher;
      reply = runtime->run_turn_with_images(line, std::nullopt, /*render_events=*/true);
    }
    if (!reply) {
      // The conversation so far stays; the failed turn added nothing to it.
      streams.write_err("Error: " + reply.error() + "\n");
      continue;
    }
    streams.write_out(runtime->chat_config().stream_content ? "\n" : *reply + "\n");
  }
  stop_all_mcp_servers();
  logger.record("INFO", "CLI mode: stopped");
  return {};
}

}  // namespace zentova::cli_runtime
