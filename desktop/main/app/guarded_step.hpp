#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zentova::app {

// Runs one step of the start-up or exit sequence. Those sequences go on past a failing step, so
// an exception thrown inside one must not skip the steps after it: its text comes back instead.
template <class F>
std::optional<std::string> exception_of_step(std::string_view step, F&& run) {
  try {
    run();
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(step) + " failed: " + error.what();
  } catch (...) {
    return std::string(step) + " failed";
  }
}

}  // namespace zentova::app
