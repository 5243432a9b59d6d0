#pragma once

#include "desktop/cli/cli.hpp"

namespace zentova::cli {

// Registers every command family built so far (and the REPL and bridge runners once they
// exist). A family that lands adds its one register call in family_catalogue.cpp.
void register_cli_families(CliCatalogue& catalogue);

}  // namespace zentova::cli
