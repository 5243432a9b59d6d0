#pragma once

// The domain's error type is the process-wide DomainError.
#include "core/error/domain_error.hpp"

namespace zentova::domain {
using core::DomainError;
using core::fail;
using core::Result;
}  // namespace zentova::domain
