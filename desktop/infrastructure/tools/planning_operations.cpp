#include <set>
#include <string>

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/operations.hpp"

namespace zentova::infra::tools::planning_operations {

ToolOutput todo_write(const nlohmann::json& input) {
  const nlohmann::json* todos = nullptr;
  if (input.is_object()) {
    auto it = input.find("todos");
    if (it != input.end() && !it->is_null()) todos = &*it;
  }
  if (todos == nullptr) {
    return ToolOutput::error("todo_write requires a 'todos' array of { content, status } items");
  }
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  std::set<std::string> taken;
  std::size_t completed = 0;
  if (todos->is_array()) {
    std::size_t position = 0;
    for (const auto& element : *todos) {
      ++position;
      if (!element.is_object() || element.empty()) continue;
      const nlohmann::json* content = nullptr;
      if (auto it = element.find("content"); it != element.end()) {
        content = &*it;
      } else if (auto text = element.find("text"); text != element.end()) {
        content = &*text;
      }
      if (content == nullptr || !content->is_string()) continue;
      std::string trimmed = core::trim(content->get_ref<const std::string&>());
      if (trimmed.empty()) continue;
      std::string status = "pending";
      if (auto it = element.find("status"); it != element.end() && it->is_string()) {
        std::string value = core::trim(it->get_ref<const std::string&>());
        if (value == "in_progress" || value == "completed" || value == "pending") status = value;
      }
      std::string own_id;
      if (auto it = element.find("id"); it != element.end() && it->is_string()) {
        own_id = core::trim(it->get_ref<const std::string&>());
      }
      if (own_id.empty()) own_id = "todo-" + std::to_string(position);
      std::string id = own_id;
      for (std::size_t counter = 1; taken.count(id) != 0; ++counter) {
        id = own_id + "-" + std::to_string(counter);
      }
      taken.insert(id);
      if (status == "completed") ++completed;
      nlohmann::ordered_json item;
      item["id"] = id;
      item["content"] = std::move(trimmed);
      item["status"] = std::move(status);
      items.push_back(std::move(item));
    }
  }
  nlohmann::ordered_json out;
  out["summary"] = std::to_string(completed) + "/" + std::to_string(items.size()) + " completed";
  out["todos"] = std::move(items);
  return ToolOutput::success(core::dump_json(out));
}

}  // namespace zentova::infra::tools::planning_operations
