#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace zentova::liteparse {

// "3", "1-8" or a comma list of those, pages from 1, clipped to `page_count`, in the order
// given without repeats. Errors name the bad part.
tl::expected<std::vector<int>, std::string> parse_page_ranges(std::string_view text,
                                                              int page_count);

}  // namespace zentova::liteparse
