#pragma once

#include <string>

namespace zentova::core {

// An operating-system error as shown in messages: "No such file or directory (os error 2)".
std::string io_error_text(int error_number);

}  // namespace zentova::core
