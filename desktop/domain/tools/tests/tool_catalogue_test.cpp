#include "desktop/domain/tools/tool_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace zentova::domain::tools {
namespace {

using registry::ToolRegistry;

// Every built-in tool: category, name, silent flag ("S" or "-"), and its parameters in order as
// name:type, "!" marking a required one ("-" for none).
constexpr const char* kCatalogue =
    "FileSystem read_file - "
    "path:string!,max_chars:integer,max_pages:integer,start_page:integer,end_page:integer\n"
    "FileSystem read_skill - name:string!,max_chars:integer\n"
    "FileSystem write_file - path:string!,content:string!\n"
    "FileSystem list_directory - path:string!\n"
    "FileSystem edit_file - path:string!,old_text:string!,new_text:string!\n"
    "Process run_command - "
    "command:string,cmd:string,arguments:object,input:object,working_dir:string\n"
    "Process app_state_overview - -\n"
    "Process app_state_get - path:string!\n"
    "Process app_action_search - feature:string,query:string,approved_only:boolean\n"
    "Process app_action_dispatch - command:object!,dry_run:boolean\n"
    "Process kalker_calculate S expression:string!\n"
    "Process math S expression:string!\n"
    "Process hledger_command S args:array!,journal_file:string,working_dir:string\n"
    "Process finance S "
    "action:string!,amount:string,description:string,category:string,period:string,query:string,"
    "account:string,date:string,from_account:string,to_account:string,working_dir:string\n"
    "Process update_finance S "
    "old_text:string,new_text:string,match_text:string,occurrence:integer,remove:boolean,replace_"
    "entry:string,new_date:string,new_description:string,new_amount:string,new_category:string,"
    "kind:string,from_account:string,to_account:string,working_dir:string\n"
    "Process taskwarrior_command S args:array!,working_dir:string\n"
    "Process todos S "
    "action:string!,description:string,task:string,filter:string,project:string,priority:string,"
    "due:string,format:string,limit:integer,working_dir:string\n"
    "Process habits S "
    "action:string!,habit:string,name:string,habits:array,status:string,completed:boolean,query:"
    "string,working_dir:string\n"
    "Process jrnl_command S args:array!,working_dir:string\n"
    "Process journal S "
    "action:string!,entry:string,text:string,date:string,query:string,from:string,to:string,limit:"
    "integer,working_dir:string\n"
    "Process icalbuddy_command S args:array,working_dir:string\n"
    "Process custom_cli_command - tool_name:string!,args:array,working_dir:string\n"
    "Process open_application - target:string!\n"
    "Process web_open - url:string!,show_browser:boolean,new_tab:boolean,wait_timeout_ms:integer\n"
    "Process web_list_clickables - limit:integer,wait_timeout_ms:integer\n"
    "Process web_find_selector - query:string!,scan_limit:integer,wait_timeout_ms:integer\n"
    "Process web_click - selector:string!,wait_timeout_ms:integer\n"
    "Process web_scroll - direction:string,amount:integer,selector:string,wait_timeout_ms:integer\n"
    "Process web_type - selector:string!,text:string!,submit:boolean,wait_timeout_ms:integer\n"
    "Process take_screenshot S region:string,prompt:string,max_output_chars:integer\n"
    "Process analyze_image S image_path:string!,prompt:string,max_output_chars:integer\n"
    "Process ocr_image S image_path:string!,min_confidence:number,max_results:integer\n"
    "Process zentova_react S target:string!,emoji:string!\n"
    "Planning todo_write - todos:array!\n"
    "Search glob_search - pattern:string!,base_path:string,limit:integer\n"
    "Search grep_search - pattern:string!,path:string!,file_pattern:string,context_lines:integer\n"
    "Search session_search S query:string!,source:string,limit:integer\n"
    "Search session_read S "
    "session_id:string!,source:string,max_messages:integer,max_events:integer\n"
    "Search web_search - query:string!,max_chars:integer,wait_timeout_ms:integer\n"
    "Search web_extract_text - max_chars:integer,wait_timeout_ms:integer\n"
    "Memory memory_store S "
    "summary:string!,title:string,area:string,category:string,entity_kind:string,kind:string,"
    "parent_id:string,links:array,tags:array,aliases:array,importance:string,source:string,detail_"
    "content:string\n"
    "Memory memory_glance S query:string!,limit:integer\n"
    "Memory memory_recall S "
    "query:string,area:string,category:string,kind:string,parent_id:string,tags:array,importance:"
    "string,limit:integer\n"
    "Memory memory_detail S id:string!\n"
    "Memory memory_list_areas S -\n"
    "Memory memory_update S "
    "id:string!,title:string,summary:string,category:string,entity_kind:string,area:string,kind:"
    "string,tags:array,aliases:array,parent_id:string,links:array,importance:string,detail_content:"
    "string\n"
    "Memory memory_archive S id:string!,hard_delete:boolean\n"
    "Memory memory_graph_node S "
    "title:string!,id:string,parent_id:string,area:string,category:string,entity_kind:string,tags:"
    "array,aliases:array,description:string\n"
    "Memory memory_graph_link S "
    "from_id:string!,to_id:string!,relation:string,bidirectional:boolean\n"
    "Memory memory_graph_outline S max_depth:integer,include_ids:boolean\n"
    "Memory memory_graph_children S parent_id:string,include_memories:boolean\n"
    "ScheduledTask schedule_later S "
    "name:string,schedule:object!,action:object!,deliveryPolicy:object,category:string,audience:"
    "string,enabled:boolean,metadata:object\n"
    "ScheduledTask scheduled_thread_monitor_create S "
    "name:string,schedule:object!,targets:array!,stuckAfterMinutes:number,unblockMessage:string,"
    "completionFollowUp:object,disableWhenComplete:boolean,deliveryPolicy:object,category:string,"
    "audience:string,enabled:boolean,metadata:object\n"
    "ScheduledTask scheduled_thread_monitor_tick S "
    "monitorWorkflowId:string!,targets:array!,stuckAfterMinutes:number,unblockMessage:string,"
    "completionFollowUp:object,disableWhenComplete:boolean\n"
    "ScheduledTask scheduled_task_list S -\n"
    "ScheduledTask scheduled_task_delete S id:string!\n"
    "ScheduledTask scheduled_task_toggle S id:string!,enabled:boolean!\n"
    "ScheduledTask workflow_studio_list S -\n"
    "ScheduledTask workflow_studio_save S workflow:object!\n"
    "ScheduledTask workflow_studio_validate S workflowId:string,workflow:object\n"
    "ScheduledTask scheduled_task_create_from_workflow S "
    "name:string!,schedule:object!,workflowId:string!,workflowTitle:string,input:object,"
    "deliveryPolicy:object,category:string,audience:string,enabled:boolean,metadata:object\n"
    "Messaging messaging_send - channel:string!,to:string,message:string!\n"
    "Messaging telegram_send - to:string,message:string!\n"
    "Messaging whatsapp_send - to:string,message:string!\n"
    "IMessage imessage_read S handle:string!,limit:integer\n"
    "IMessage imessage_send S to:string!,message:string!\n"
    "IMessage imessage_send_file S to:string!,file_path:string!\n"
    "IMessage imessage_react S to:string!,emoji:string!\n"
    "IMessage imessage_search S query:string!,limit:integer\n"
    "IMessage imessage_conversations S limit:integer\n"
    "Media video_frame_at S video_id:string!,timestamp_seconds:number!\n";

std::string describe(const ToolDefinition& definition) {
  std::string params;
  for (const auto& p : definition.parameters) {
    if (!params.empty()) params += ",";
    params +=
        p.name + ":" + std::string(parameter_type_text(p.parameter_type)) + (p.required ? "!" : "");
  }
  return definition.category.text() + " " + definition.name + " " +
         (definition.is_silent ? "S" : "-") + " " + (params.empty() ? "-" : params);
}

TEST(ToolCatalogue, EveryBuiltinToolWithItsParameters) {
  const auto registry = ToolRegistry::with_builtin_tools();
  std::istringstream expected(kCatalogue);
  std::set<std::string> seen;
  for (std::string line; std::getline(expected, line);) {
    const std::string name =
        line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
    const auto* definition = registry.find(name);
    ASSERT_NE(definition, nullptr) << name;
    EXPECT_EQ(describe(*definition), line);
    EXPECT_FALSE(definition->description.empty()) << name;
    for (const auto& p : definition->parameters) EXPECT_FALSE(p.description.empty()) << name;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 71u);
  EXPECT_EQ(registry.size(), 71u);
}

TEST(ToolCatalogue, CountsPerCategoryAndSilentTools) {
  const auto registry = ToolRegistry::with_builtin_tools();
  const std::vector<std::pair<ToolCategory::Kind, std::size_t>> counts{
      {ToolCategory::Kind::FileSystem, 5}, {ToolCategory::Kind::Process, 28},
      {ToolCategory::Kind::Search, 6},     {ToolCategory::Kind::Memory, 11},
      {ToolCategory::Kind::Planning, 1},   {ToolCategory::Kind::ScheduledTask, 10},
      {ToolCategory::Kind::Messaging, 3},  {ToolCategory::Kind::IMessage, 6},
      {ToolCategory::Kind::Media, 1}};
  for (const auto& [kind, count] : counts) {
    EXPECT_EQ(registry.get_by_category(kind).size(), count) << ToolCategory(kind).text();
  }
  EXPECT_TRUE(registry.get_by_category(ToolCategory::custom("Extensions")).empty());
  const auto silent = registry.get_silent_tools();
  EXPECT_EQ(silent.size(), 45u);
  EXPECT_TRUE(std::none_of(silent.begin(), silent.end(),
                           [](const auto& d) { return d.name == "todo_write"; }));
}

TEST(ToolCatalogue, BuiltinSilentNamesAreSilentWhateverTheirDefinitionSays) {
  ToolRegistry registry;
  ToolDefinition flagged("custom_quiet", "q", ToolCategory::custom("X"));
  flagged.is_silent = true;
  registry.register_all({ToolDefinition("memory_recall", "m", ToolCategory::custom("X")),
                         ToolDefinition("loud", "l", ToolCategory::custom("X")), flagged});
  std::vector<std::string> names;
  for (const auto& definition : registry.get_silent_tools()) names.push_back(definition.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"custom_quiet", "memory_recall"}));
}

TEST(ToolCatalogue, QuotedDescriptionsAreVerbatim) {
  const auto& registry = TOOL_REGISTRY();
  EXPECT_EQ(registry.find("grep_search")->description,
            "Search for text/regex pattern in files. Uses ripgrep if available, falls back to "
            "grep.");
  EXPECT_EQ(registry.find("todo_write")->parameters[0].description.substr(0, 60),
            "The complete ordered plan as a JSON array. Each item is an o");
  EXPECT_NE(registry.find("zentova_react")->description.find("\xF0\x9F\x91\x80"),
            std::string::npos);
}

TEST(ToolCatalogue, LookupIsExact) {
  const auto& registry = TOOL_REGISTRY();
  EXPECT_NE(registry.find("read_file"), nullptr);
  EXPECT_EQ(registry.find("Read_file"), nullptr);
  EXPECT_EQ(registry.find("read_file "), nullptr);
}

TEST(ToolCatalogue, RegisteringTheSameNameReplaces) {
  ToolRegistry registry = ToolRegistry::with_builtin_tools();
  registry.register_all({ToolDefinition("read_file", "other", ToolCategory::custom("X"))});
  EXPECT_EQ(registry.size(), 71u);
  EXPECT_EQ(registry.find("read_file")->description, "other");
}

TEST(ToolDocumentReader, ParameterTypesAndDefaults) {
  const std::vector<std::pair<std::string, ParameterType>> cases{
      {"Boolean", ParameterType::Boolean}, {"BOOL", ParameterType::Boolean},
      {"boolean", ParameterType::Boolean}, {"Integer", ParameterType::Integer},
      {"float", ParameterType::String},    {"int", ParameterType::String},
      {"", ParameterType::String},         {"OBJECT", ParameterType::Object}};
  for (const auto& [text, type] : cases) {
    EXPECT_EQ(parameter_type_from_json_type(text), type) << text;
  }
  auto loaded = load_tools_from_json_str(
      R"([{"name":"a","description":"d","aliases":["x"],
           "parameters":[{"name":"p","description":"q"}]},
          {"name":"b","description":"e","is_silent":true}])",
      ToolCategory::custom("Extensions"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].parameters[0].parameter_type, ParameterType::String);
  EXPECT_FALSE((*loaded)[0].parameters[0].required);
  EXPECT_FALSE((*loaded)[0].is_silent);
  EXPECT_TRUE((*loaded)[1].parameters.empty());
  EXPECT_TRUE((*loaded)[1].is_silent);
  EXPECT_EQ((*loaded)[1].category.text(), "Extensions");
}

TEST(ToolDocumentReader, InvalidDocumentsNameThePosition) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"([{"name":"a"}])", "missing field `description`"},
      {"[{\"name\":\"a\",\"description\":\"d\",\n\"name\":\"b\"}]", "duplicate field `name`"},
      {R"([{"name":"a","description":"d","is_silent":"yes"}])", "invalid type"},
      {R"([{"name":"a","description":"d","parameters":[{"name":"p"}]}])",
       "missing field `description`"},
  };
  for (const auto& [text, fragment] : cases) {
    auto loaded = load_tools_from_json_str(text, ToolCategory::Kind::Process);
    ASSERT_FALSE(loaded.has_value()) << text;
    EXPECT_NE(loaded.error().find(fragment), std::string::npos) << loaded.error();
    EXPECT_NE(loaded.error().find(" at line "), std::string::npos) << loaded.error();
  }
}

TEST(ToolOutputTypes, ErrorKindAndApprovalMode) {
  EXPECT_EQ(ToolErrorKind{"session_id"}.debug_text(),
            "MissingRequiredArgument { field: \"session_id\" }");
  EXPECT_EQ(parse_tool_approval_run_mode("yolo"), ToolApprovalRunMode::Yolo);
  EXPECT_EQ(parse_tool_approval_run_mode("Yolo").error(),
            "unknown variant `Yolo`, expected `prompt` or `yolo`");
}

}  // namespace
}  // namespace zentova::domain::tools
