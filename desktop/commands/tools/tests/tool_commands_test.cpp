#include "desktop/commands/tools/tool_commands.hpp"

#include <gtest/gtest.h>

namespace zentova::commands::tools {
namespace {

TEST(BuiltinAppTools, SortedByCategoryLabelAndId) {
  auto tools = get_builtin_app_tools();
  ASSERT_TRUE(tools.has_value());
  ASSERT_EQ(tools->size(), 71u);
  std::vector<std::string> head;
  for (std::size_t i = 0; i < 12; ++i) head.push_back((*tools)[i].label);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "Edit File", "List Directory", "Read File", "Read Skill", "Write File",
                      "Imessage Conversations", "Imessage React", "Imessage Read",
                      "Imessage Search", "Imessage Send", "Imessage Send File", "Video Frame At"}));
  EXPECT_EQ(tools->front().id, "edit_file");
  EXPECT_EQ(tools->back().id, "web_search");
  std::vector<std::string> process;
  for (const auto& tool : *tools) {
    if (tool.category == "Process" && process.size() < 6) process.push_back(tool.label);
  }
  EXPECT_EQ(process, (std::vector<std::string>{"Analyze Image", "App Action Dispatch",
                                               "App Action Search", "App State Get",
                                               "App State Overview", "Custom Cli Command"}));
}

TEST(BuiltinAppTools, RecordShape) {
  auto tools = get_builtin_app_tools();
  auto todo = std::find_if(tools->begin(), tools->end(),
                           [](const auto& t) { return t.id == "todo_write"; });
  ASSERT_NE(todo, tools->end());
  const auto json = to_ordered_json(*todo);
  EXPECT_EQ(json["label"], "Todo Write");
  EXPECT_EQ(json["category"], "Planning");
  EXPECT_EQ(json["silent"], false);
  EXPECT_EQ(json["parameters"].size(), 1u);
  EXPECT_EQ(json["parameters"][0]["parameterType"], "array");
  EXPECT_EQ(json["parameters"][0]["required"], true);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "description", "category", "silent",
                                            "parameters"}));
  auto areas = std::find_if(tools->begin(), tools->end(),
                            [](const auto& t) { return t.id == "memory_list_areas"; });
  EXPECT_EQ(to_ordered_json(*areas)["parameters"].dump(), "[]");
}

TEST(BuiltinAppTools, Labels) {
  const std::pair<const char*, const char*> cases[] = {
      {"read_file", "Read File"}, {"web_extract_text", "Web Extract Text"},
      {"_x__y_", "X Y"},          {"zentova_react", "Zentova React"},
      {"URL_fetch", "Url Fetch"}, {"", ""}};
  for (const auto& [id, label] : cases) EXPECT_EQ(label_from_tool_id(id), label) << id;
}

}  // namespace
}  // namespace zentova::commands::tools
