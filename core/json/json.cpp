#include "core/json/json.hpp"

namespace zentova::core {

namespace {
template <class J>
Result<J, std::string> parse_with_library(std::string_view text) {
  J value = J::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return fail(std::string("invalid JSON"));
  return value;
}

template <class J>
std::string dump_replacing(const J& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
}
}  // namespace

Result<Json, std::string> parse_json(std::string_view text, JsonMode) {
  return parse_with_library<Json>(text);
}
Result<OrderedJson, std::string> parse_ordered_json(std::string_view text, JsonMode) {
  return parse_with_library<OrderedJson>(text);
}
std::string dump_json(const Json& value, int indent) { return dump_replacing(value, indent); }
std::string dump_json(const OrderedJson& value, int indent) {
  return dump_replacing(value, indent);
}
OrderedJson to_ordered_json(const Json& value) { return OrderedJson::parse(value.dump()); }
Json to_json_value(const OrderedJson& value) { return Json::parse(value.dump()); }
Result<Json, std::string> parse_yaml(std::string_view) {
  return fail(std::string("YAML reading is not available yet"));
}
Result<OrderedJson, std::string> parse_ordered_yaml(std::string_view) {
  return fail(std::string("YAML reading is not available yet"));
}

}  // namespace zentova::core
