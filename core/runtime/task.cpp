#include "core/runtime/task.hpp"

#include <exception>
#include <stdexcept>

namespace zentova::core::detail {

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "task ended with an exception that is not a std::exception";
  }
}

}  // namespace zentova::core::detail
