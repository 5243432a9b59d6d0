#include "desktop/cli/family_catalogue.hpp"

// One include per family library under desktop/cli/families/.

namespace zentova::cli {

void register_cli_families(CliCatalogue& catalogue) {
  [[maybe_unused]] auto& families = catalogue.families;
  // One line per family, e.g.: register_settings_family(families);
}

}  // namespace zentova::cli
