#pragma once

#include <string>
#include <vector>

namespace zentova::testsupport {

// A small valid PDF whose page i shows the text pages[i] (ASCII, one line of up to about 120
// characters, small Helvetica).
std::string make_text_pdf(const std::vector<std::string>& pages);

}  // namespace zentova::testsupport
