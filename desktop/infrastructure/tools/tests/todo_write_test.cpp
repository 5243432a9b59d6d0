#include <gtest/gtest.h>

#include "desktop/infrastructure/tools/operations.hpp"

namespace zentova::infra::tools {
namespace {

using nlohmann::json;

TEST(TodoWrite, NormalisesThePlan) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"todos":[]})", R"({"summary":"0/0 completed","todos":[]})"},
      {R"({"todos":"Read logs"})", R"({"summary":"0/0 completed","todos":[]})"},
      {R"({"todos":[{"id":"a","content":"x"},{"id":"a","content":"y"},{"id":"a","content":"z"}]})",
       R"({"summary":"0/3 completed","todos":[{"id":"a","content":"x","status":"pending"},{"id":"a-1","content":"y","status":"pending"},{"id":"a-2","content":"z","status":"pending"}]})"},
      {R"({"todos":[{"id":"todo-2","content":"x"},{"content":"y"}]})",
       R"({"summary":"0/2 completed","todos":[{"id":"todo-2","content":"x","status":"pending"},{"id":"todo-2-1","content":"y","status":"pending"}]})"},
      {R"({"todos":["x",{"content":"Write tests"}]})",
       R"({"summary":"0/1 completed","todos":[{"id":"todo-2","content":"Write tests","status":"pending"}]})"},
      {R"({"todos":[{"content":"  Deploy  ","status":" completed "},{"content":"a","status":"Completed"},{"content":"b","status":"done"},{"content":"c","status":3}]})",
       R"({"summary":"1/4 completed","todos":[{"id":"todo-1","content":"Deploy","status":"completed"},{"id":"todo-2","content":"a","status":"pending"},{"id":"todo-3","content":"b","status":"pending"},{"id":"todo-4","content":"c","status":"pending"}]})"},
      {R"({"todos":[{"text":"Fix bug"},{"content":"","text":"Fix bug"},{},{"content":7}]})",
       R"({"summary":"0/1 completed","todos":[{"id":"todo-1","content":"Fix bug","status":"pending"}]})"},
      {R"({"todos":[1,2,3,{"id":"  ","content":"Plan"},{"id":7,"content":"Plan","status":"in_progress"}]})",
       R"({"summary":"0/2 completed","todos":[{"id":"todo-4","content":"Plan","status":"pending"},{"id":"todo-5","content":"Plan","status":"in_progress"}]})"},
      {R"({"todos":[{"content":"a","status":"completed"},{"content":"b","status":"completed"},{"content":"c"}]})",
       R"({"summary":"2/3 completed","todos":[{"id":"todo-1","content":"a","status":"completed"},{"id":"todo-2","content":"b","status":"completed"},{"id":"todo-3","content":"c","status":"pending"}]})"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(planning_operations::todo_write(json::parse(input)),
              domain::tools::ToolOutput::success(expected))
        << input;
  }
}

TEST(TodoWrite, MissingListIsAnError) {
  for (const char* input : {"{}", R"({"todos":null})", "[1]", R"("text")"}) {
    EXPECT_EQ(planning_operations::todo_write(json::parse(input)),
              domain::tools::ToolOutput::error(
                  "todo_write requires a 'todos' array of { content, status } items"))
        << input;
  }
}

}  // namespace
}  // namespace zentova::infra::tools
