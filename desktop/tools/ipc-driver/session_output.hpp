#pragma once

#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

namespace zentova::ipc_driver {

// One JSON object per line on standard output; safe from any thread.
class LineWriter {
 public:
  void write(const nlohmann::json& line) {
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    std::cout << text << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

}  // namespace zentova::ipc_driver
