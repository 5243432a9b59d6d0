#include "desktop/cli/command/cli_readers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

using Words = std::vector<std::string>;
using nlohmann::json;

TEST(CliReadersTest, FlagValues) {
  const Words twice{"--name", "--other", "--name", "x"};
  EXPECT_EQ(flag_value_strict(twice, "--name"), "x");
  EXPECT_EQ(nonempty_flag_value(twice, "--name"), "--other");

  const Words blank_first{"--name", "  ", "--name", "x"};
  EXPECT_EQ(flag_value_strict(blank_first, "--name"), std::nullopt);
  EXPECT_EQ(nonempty_flag_value(blank_first, "--name"), std::nullopt);

  EXPECT_EQ(nonempty_flag_value({"get", "--name"}, "--name"), std::nullopt);
  EXPECT_EQ(nonempty_flag_value({"get", "--name", " v "}, "--name"), " v ");
  EXPECT_EQ(nonempty_flag_value({"get", "--Name", "v"}, "--name"), std::nullopt);
  EXPECT_TRUE(has_flag({"x", "--yes"}, "--yes"));
  EXPECT_FALSE(has_flag({"x", "--yes=1", "--YES"}, "--yes"));
}

TEST(CliReadersTest, Positionals) {
  const Words args{"get", "id-1", "--flag", "-", ""};
  EXPECT_EQ(positional_non_flag(args, 1), "id-1");
  EXPECT_EQ(positional_non_flag(args, 2), std::nullopt);
  EXPECT_EQ(positional_non_flag(args, 3), "-");
  EXPECT_EQ(positional_non_flag(args, 4), "");
  EXPECT_EQ(positional_non_flag(args, 9), std::nullopt);

  EXPECT_EQ(positional_or_flag({"get", "pos", "--id", "flagged"}, 1, "--id"), "flagged");
  EXPECT_EQ(positional_or_flag({"get", "--other"}, 1, "--id"), "--other");
  EXPECT_EQ(positional_or_flag({"get"}, 1, "--id"), std::nullopt);

  const CliCommand command{CliFamily::Conversations, {"load"}};
  auto missing = required_positional_or_flag(command, 1, "--id");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "conversations load requires a value as positional argument 1 or --id VALUE");
  const CliCommand secret{CliFamily::Tools, {"call", "--payload", "xyz"}};
  EXPECT_EQ(required_positional_or_flag(secret, 5, "--name").error(),
            "tools call --payload [redacted] requires a value as positional argument 5 or "
            "--name VALUE");

  EXPECT_EQ(optional_model_id({"models", "gpt", "--model", "m"}), "m");
  EXPECT_EQ(optional_model_id({"models", "gpt"}), "gpt");
  EXPECT_EQ(optional_model_id({"models"}), std::nullopt);
}

TEST(CliReadersTest, Numbers) {
  EXPECT_EQ(optional_u32_flag({"--limit", "+5"}, "--limit").value(), 5u);
  EXPECT_EQ(optional_u32_flag({"x"}, "--limit").value(), std::nullopt);
  EXPECT_EQ(optional_u32_flag({"--limit", "4294967295"}, "--limit").value(), 4294967295u);
  for (std::string bad : {"5 ", "+", "-", "-1", "1.5", " 7", "4294967296", "1_000", "0x1"}) {
    auto result = optional_u32_flag({"--limit", bad}, "--limit");
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "Invalid --limit '" + bad + "'");
  }
  EXPECT_EQ(optional_usize_flag({"--n", "18446744073709551615"}, "--n").value(),
            18446744073709551615ull);
  EXPECT_FALSE(optional_usize_flag({"--n", "18446744073709551616"}, "--n"));

  EXPECT_EQ(parse_positive_u32_flag_value("--limit", "7").value(), 7u);
  EXPECT_EQ(parse_positive_u32_flag_value("--limit", "0").error(),
            "--limit must be greater than zero");
  EXPECT_EQ(parse_positive_u32_flag_value("--limit", "--scope").error(),
            "--limit requires a value");
  EXPECT_EQ(parse_positive_u32_flag_value("--limit", std::nullopt).error(),
            "--limit requires a value");
  EXPECT_EQ(parse_positive_u32_flag_value("--limit", "").error(), "Invalid --limit ''");
  EXPECT_EQ(parse_positive_u32_flag_value("--limit", "-").error(), "Invalid --limit '-'");
}

TEST(CliReadersTest, BooleansAndLists) {
  for (std::string_view yes : {" YES ", "true", "y", "1", "On", "enabled"}) {
    EXPECT_EQ(parse_bool_value(yes).value(), true) << yes;
  }
  for (std::string_view no : {"false", "NO", "n", "0", "off", "Disabled"}) {
    EXPECT_EQ(parse_bool_value(no).value(), false) << no;
  }
  EXPECT_EQ(parse_bool_value("Maybe").error(),
            "Invalid boolean value 'maybe'. Expected true/false, yes/no, 1/0, on/off, or "
            "enabled/disabled.");
  EXPECT_EQ(parse_bool_value("  ").error(),
            "Invalid boolean value ''. Expected true/false, yes/no, 1/0, on/off, or "
            "enabled/disabled.");

  EXPECT_EQ(comma_flag_values({"--tags", "a, ,b,"}, "--tags"), (Words{"a", "b"}));
  EXPECT_EQ(comma_flag_values({"--tags", ",,"}, "--tags"), Words{});
  EXPECT_EQ(optional_csv_flag({"x"}, "--tags"), std::nullopt);
}

TEST(CliReadersTest, LookupForm) {
  for (std::string_view name : {"coding-orchestrator", "Coding_Orchestrator",
                                "  CODING orchestrator ", "coding--orchestrator"}) {
    EXPECT_EQ(normalize_cli_lookup(name), "coding orchestrator") << name;
  }
  EXPECT_EQ(normalize_cli_lookup("v2 \xC3\xA9t\xC3\xA9"), "v2 t");
  EXPECT_EQ(normalize_cli_lookup("---"), "");
}

TEST(CliReadersTest, JsonPaths) {
  const json value = {{"a", {{"b", 1}, {"", {{"c", 2}}}}}, {"arr", json::array({1})}};
  EXPECT_EQ(read_json_path(value, "a.b"), json(1));
  EXPECT_EQ(read_json_path(value, "a..c"), json(2));  // empty segment is a member name
  EXPECT_EQ(read_json_path(value, "a.b.c"), std::nullopt);
  EXPECT_EQ(read_json_path(value, "arr.0"), std::nullopt);
  EXPECT_EQ(read_json_path(value, "missing"), std::nullopt);

  json root = json::object();
  ASSERT_TRUE(write_json_path(root, "a..b", json("v")));
  EXPECT_EQ(root, (json{{"a", {{"b", "v"}}}}));
  ASSERT_TRUE(write_json_path(root, "a.c", json(2)));
  EXPECT_EQ(root, (json{{"a", {{"b", "v"}, {"c", 2}}}}));
  EXPECT_EQ(write_json_path(root, " . ", json(1)).error(),
            "settings set requires a non-empty dotted key path");
  EXPECT_EQ(write_json_path(root, "a.b.x", json(1)).error(),
            "settings set: 'a.b' is not an object; refusing to overwrite existing value");
  json scalar = 5;
  EXPECT_EQ(write_json_path(scalar, "k", json(1)).error(),
            "settings set: '' is not an object; refusing to overwrite existing value");

  EXPECT_EQ(parse_json_or_string_value("42"), json(42));
  EXPECT_EQ(parse_json_or_string_value("abc"), json("abc"));
  EXPECT_EQ(parse_json_or_string_value("\"abc\""), json("abc"));
  EXPECT_EQ(parse_json_or_string_value("{\"a\":1}"), (json{{"a", 1}}));
}

class CliPayloadTest : public ::testing::Test {
 protected:
  std::string write_file(const std::string& name, const std::string& content) {
    const auto path = home_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  testsupport::TempHome home_;
};

TEST_F(CliPayloadTest, ExpandLeadingHome) {
  const std::string home = home_.path().string();
  EXPECT_EQ(expand_leading_home("~"), home);
  EXPECT_EQ(expand_leading_home("~/a/b"), home + "/a/b");
  EXPECT_EQ(expand_leading_home("~user/a"), "~user/a");
  EXPECT_EQ(expand_leading_home("/x/~/y"), "/x/~/y");
  {
    testsupport::ScopedEnv slash("HOME", home + "//");
    EXPECT_EQ(expand_leading_home("~/a"), home + "/a");
  }
  testsupport::ScopedEnv unset("HOME", std::nullopt);
  EXPECT_EQ(expand_leading_home("~"), "~");
  EXPECT_EQ(expand_leading_home("~/a"), "~/a");
}

TEST_F(CliPayloadTest, TextPayload) {
  write_file("notes.md", "# notes\n");
  EXPECT_EQ(read_cli_text_payload({"x", "--file", "notes.md", "--text", "hi"}, "note").value(),
            "hi");
  EXPECT_EQ(read_cli_text_payload({"x", "--input-file", "~/notes.md"}, "note").value(),
            "# notes\n");
  EXPECT_EQ(read_cli_text_payload({"x"}, "note").error(),
            "note requires --text/--markdown VALUE or --file/--input-file PATH");
  auto missing = read_cli_text_payload({"x", "--path", "~/none.md"}, "note");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Failed to read note " + home_.path().string() + "/none.md: ", 0),
            0u)
      << missing.error();
  auto directory = read_cli_text_payload({"x", "--path", home_.path().string()}, "note");
  ASSERT_FALSE(directory);
  EXPECT_NE(directory.error().find("Failed to read note "), std::string::npos);
}

TEST_F(CliPayloadTest, JsonPayload) {
  const std::string file = write_file("req.json", R"({"id": "from-file"})");
  const CliCommand inline_first{CliFamily::Tools,
                                {"call", "--file", file, "--payload", "{\"id\":1}"}};
  EXPECT_EQ(read_cli_json_payload(inline_first, "tool call").value(), (json{{"id", 1}}));
  // A blank inline value counts as absent; the file is read.
  const CliCommand blank_inline{CliFamily::Tools, {"call", "--payload", " ", "--file", file}};
  EXPECT_TRUE(has_json_payload_arg(blank_inline));
  EXPECT_EQ(read_cli_json_payload(blank_inline, "tool call").value(), (json{{"id", "from-file"}}));

  const CliCommand none{CliFamily::Tools, {"call"}};
  EXPECT_FALSE(has_json_payload_arg(none));
  EXPECT_EQ(read_cli_json_payload(none, "tool call").error(),
            "tool call requires --file/--input-file/--request-file PATH or "
            "--payload/--input-json/--request JSON_OBJECT");
  EXPECT_EQ(read_optional_json_payload(none).value(), std::nullopt);

  auto bad =
      read_cli_json_payload(CliCommand{CliFamily::Tools, {"call", "--request", "{"}}, "tool call");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Failed to parse tool call JSON: ", 0), 0u) << bad.error();

  auto unreadable = read_cli_json_payload(
      CliCommand{CliFamily::Tools, {"call", "--request-file", "~/missing.json"}}, "tool call");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().rfind(
                "Failed to read tool call " + home_.path().string() + "/missing.json: ", 0),
            0u);

  std::function<CliResult<int>(const json&)> decode = [](const json& value) -> CliResult<int> {
    if (!value.contains("id")) return tl::make_unexpected(std::string("missing field `id`"));
    return value["id"].get<int>();
  };
  EXPECT_EQ(read_cli_json_payload<int>(
                CliCommand{CliFamily::Tools, {"call", "--payload", "{\"id\":3}"}}, "rec", decode)
                .value(),
            3);
  EXPECT_EQ(read_cli_json_payload<int>(CliCommand{CliFamily::Tools, {"call", "--payload", "{}"}},
                                       "rec", decode)
                .error(),
            "Failed to parse rec JSON: missing field `id`");
}

TEST_F(CliPayloadTest, JsonArgPair) {
  const std::string file = write_file("v.json", "[1,2]");
  EXPECT_EQ(read_json_arg_pair({"--metadata", "{\"k\":true}", "--metadata-file", file},
                               "--metadata", "--metadata-file", "metadata")
                .value(),
            (json{{"k", true}}));
  EXPECT_EQ(
      read_json_arg_pair({"--metadata-file", file}, "--metadata", "--metadata-file", "metadata")
          .value(),
      json::array({1, 2}));
  EXPECT_EQ(read_json_arg_pair({}, "--metadata", "--metadata-file", "metadata").value(),
            std::nullopt);
  EXPECT_EQ(read_json_arg_pair({"--metadata", "nope"}, "--metadata", "--metadata-file", "metadata")
                .error()
                .rfind("Failed to parse metadata JSON: ", 0),
            0u);
}

}  // namespace
}  // namespace zentova::cli
