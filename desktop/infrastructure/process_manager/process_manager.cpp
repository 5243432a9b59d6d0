#include "desktop/infrastructure/process_manager/process_manager.hpp"

#include <signal.h>

#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace zentova::infra {

bool ProcessManager::StopState::is_marked(std::string_view conversation_id) const {
  std::lock_guard lock(stopped_mutex);
  return stopped_conversations.find(conversation_id) != stopped_conversations.end();
}

ProcessManager::ProcessManager()
    : logger_(std::make_shared<core::Logger>()), stop_(std::make_shared<StopState>()) {}

std::uint64_t ProcessManager::register_pid(std::uint32_t pid) {
  const std::uint64_t id = next_id_.fetch_add(1);
  logger_->record("INFO",
                  "Registering process: id=" + std::to_string(id) + ", pid=" + std::to_string(pid));
  std::lock_guard lock(processes_mutex_);
  processes_.insert_or_assign(id, pid);
  return id;
}

std::uint64_t ProcessManager::register_pid_for(std::string_view conversation_id,
                                               std::uint32_t pid) {
  const std::uint64_t id = register_pid(pid);
  std::lock_guard lock(conversations_mutex_);
  process_conversations_.insert_or_assign(id, std::string(conversation_id));
  return id;
}

void ProcessManager::unregister(std::uint64_t registry_id) {
  std::optional<std::uint32_t> pid;
  {
    std::lock_guard lock(processes_mutex_);
    auto it = processes_.find(registry_id);
    if (it != processes_.end()) {
      pid = it->second;
      processes_.erase(it);
    }
  }
  if (pid) {
    logger_->record("INFO", "Unregistering process: id=" + std::to_string(registry_id) +
                                ", pid=" + std::to_string(*pid));
  }
  std::lock_guard lock(conversations_mutex_);
  process_conversations_.erase(registry_id);
}

bool ProcessManager::kill(std::uint64_t registry_id) {
  bool found = false;
  {
    std::lock_guard lock(processes_mutex_);
    auto it = processes_.find(registry_id);
    if (it != processes_.end()) {
      found = true;
      const std::uint32_t pid = it->second;
      processes_.erase(it);
      logger_->record("INFO", "Killing process: id=" + std::to_string(registry_id) +
                                  ", pid=" + std::to_string(pid));
      kill_pid(pid);
    }
  }
  std::lock_guard lock(conversations_mutex_);
  process_conversations_.erase(registry_id);
  return found;
}

void ProcessManager::kill_all() {
  {
    std::lock_guard lock(processes_mutex_);
    for (const auto& [id, pid] : processes_) {
      logger_->record("INFO",
                      "Killing process: id=" + std::to_string(id) + ", pid=" + std::to_string(pid));
      kill_pid(pid);
    }
    processes_.clear();
  }
  std::lock_guard lock(conversations_mutex_);
  process_conversations_.clear();
}

void ProcessManager::kill_pid(std::uint32_t pid) const {
  logger_->record("INFO", "Killing PID " + std::to_string(pid) + " with SIGTERM");
  // Zero or an id that does not fit would signal our own group or every process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return;
  const auto target = static_cast<pid_t>(pid);
  ::kill(-target, SIGTERM);
  ::kill(target, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(-target, SIGKILL);
  ::kill(target, SIGKILL);
}

std::size_t ProcessManager::get_process_count() const {
  std::lock_guard lock(processes_mutex_);
  return processes_.size();
}

bool ProcessManager::has_running_processes() const { return get_process_count() > 0; }

bool ProcessManager::should_stop_for(std::string_view conversation_id) const {
  return stop_->stop_flag.load() || stop_->is_marked(conversation_id);
}

void ProcessManager::signal_stop_for(std::string_view conversation_id) {
  logger_->record("INFO", "Signal stop for conversation " + std::string(conversation_id));
  {
    std::lock_guard lock(stop_->stopped_mutex);
    stop_->stopped_conversations.insert(std::string(conversation_id));
  }
  std::vector<std::uint64_t> tagged;
  {
    std::lock_guard lock(conversations_mutex_);
    for (const auto& [id, conversation] : process_conversations_) {
      if (conversation == conversation_id) tagged.push_back(id);
    }
  }
  for (auto id : tagged) kill(id);
}

void ProcessManager::reset_for(std::string_view conversation_id) {
  std::lock_guard lock(stop_->stopped_mutex);
  auto it = stop_->stopped_conversations.find(conversation_id);
  if (it != stop_->stopped_conversations.end()) stop_->stopped_conversations.erase(it);
}

void ProcessManager::signal_stop() {
  logger_->record("INFO", "Signal stop received - stopping all processes");
  stop_->stop_flag.store(true);
  stop_->global_stops.fetch_add(1);
  kill_all();
}

void ProcessManager::reset() { stop_->stop_flag.store(false); }

StopCheck ProcessManager::make_stop_check(std::optional<std::string> conversation_id) const {
  return [state = stop_, id = std::move(conversation_id)] {
    if (state->stop_flag.load()) return true;
    return id ? state->is_marked(*id) : false;
  };
}

StopCheck ProcessManager::make_turn_stop_check(std::string conversation_id) const {
  const std::uint64_t seen = stop_->global_stops.load();
  return [state = stop_, id = std::move(conversation_id), seen] {
    return state->global_stops.load() != seen || state->is_marked(id);
  };
}

bool ProcessManager::global_stop_flag() const { return stop_->stop_flag.load(); }

std::uint64_t ProcessManager::global_stop_count() const { return stop_->global_stops.load(); }

ProcessManager& process_manager() {
  static auto* manager = new ProcessManager();
  return *manager;
}

}  // namespace zentova::infra
