#pragma once

namespace zentova::app {

// Hands the launch lifecycle the clean-ups and stops of the subsystems that exist
// (launch_lifecycle_services()). Called once by the desktop start-up before the reconciliation.
void install_launch_lifecycle_services();

}  // namespace zentova::app
