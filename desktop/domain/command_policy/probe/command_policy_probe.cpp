// Prints one JSON line {"verdict","kind","segment"} for each command line read on standard input.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop/domain/command_policy/command_policy.hpp"

int main() {
  using zentova::domain::command_deny_kind_name;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto verdict = zentova::domain::default_command_policy().evaluate(line);
    nlohmann::ordered_json out;
    out["verdict"] = verdict.is_allowed() ? "allow" : "deny";
    out["kind"] = nullptr;
    out["segment"] = nullptr;
    if (verdict.denial) {
      out["kind"] = std::string(command_deny_kind_name(verdict.denial->kind));
      if (verdict.denial->segment) out["segment"] = *verdict.denial->segment;
    }
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
