#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "desktop/cli/cli.hpp"

namespace zentova::cli::testing {

// One in-process run of command-line mode with captured streams.
struct CliRun {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
  std::vector<std::string> logged;
};

inline CliRun run_cli_main(const std::vector<std::string>& args, const CliCatalogue& catalogue,
                           const std::string& input = {}) {
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in(input);
  CliRun run;
  run.exit_code = cli_main(
      args, CliIo{out, err, in},
      [&](std::string_view level, std::string_view message) {
        run.logged.push_back(std::string(level) + " " + std::string(message));
      },
      catalogue);
  run.out = out.str();
  run.err = err.str();
  return run;
}

inline CliRun run_cli_main(const std::vector<std::string>& args) {
  return run_cli_main(args, default_cli_catalogue());
}

}  // namespace zentova::cli::testing
