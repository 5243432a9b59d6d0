#pragma once

#include <string_view>
#include <vector>

namespace zentova::app {

// The JSON object candidates embedded in free model text (prose, code fences): every opening
// brace starts a candidate that ends at its balancing closing brace (braces inside strings do
// not count), so nested objects follow the object holding them. Each candidate is a slice of
// the trimmed input, in order of its opening brace; an unclosed candidate is dropped. Candidates
// need not be valid JSON. Runs in time linear in the length of the text.
std::vector<std::string_view> extract_json_objects(std::string_view text);

}  // namespace zentova::app
