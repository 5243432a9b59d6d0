#include "desktop/application/chat/chat_run_workspace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::chat {
namespace {

namespace fs = std::filesystem;

ChatWorkspaceTargetInput remote(std::string label, std::string host, std::string path) {
  ChatWorkspaceTargetInput target;
  target.kind = ChatWorkspaceTargetInput::Kind::Remote;
  target.target_id = "t1";
  target.label = std::move(label);
  target.host = std::move(host);
  target.remote_path = std::move(path);
  return target;
}

ChatWorkspaceTargetInput local(std::string path) {
  ChatWorkspaceTargetInput target;
  target.path = std::move(path);
  return target;
}

TEST(ChatRuntimeWorkspace, RemoteTargets) {
  auto ok =
      resolve_chat_runtime_workspace(std::string("  /srv/app  "), remote("L", "h", "/srv/app"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->working_dir, "/srv/app");
  ASSERT_TRUE(ok->remote);
  EXPECT_EQ(ok->remote->host, "h");

  const std::vector<std::tuple<std::optional<std::string>, ChatWorkspaceTargetInput, std::string>>
      refused = {
          {std::string("/srv"), remote("L", "h", "/srv/app"),
           "Remote workspace working directory must match the selected remote root: /srv != "
           "/srv/app"},
          {std::nullopt, remote(" ", " ", "/srv"), "Remote workspace label must be non-empty"},
          {std::nullopt, remote("L", "", "/srv"), "Remote workspace host must be non-empty"},
          {std::nullopt, remote("L", "h", "  "), "Remote workspace path must be non-empty"},
      };
  for (const auto& [dir, target, expected] : refused) {
    auto read = resolve_chat_runtime_workspace(dir, target);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), expected);
  }
}

TEST(ChatRuntimeWorkspace, LocalFoldersAndManagedWorkspaces) {
  testsupport::TempHome home;
  const fs::path root = home.path();
  fs::create_directories(root / "Documents");
  std::ofstream(root / "file.txt") << "x";

  struct Case {
    std::optional<std::string> dir;
    std::optional<ChatWorkspaceTargetInput> target;
    std::string expected;  // the folder, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, root.string(), true},
      {std::string("   "), local((root / "Documents").string()), root.string(), true},
      {std::nullopt, local((root / "Documents").string()), (root / "Documents").string(), true},
      {std::string("~/Documents"), std::nullopt, (root / "Documents").string(), true},
      {std::string("~\\Documents"), std::nullopt, (root / "Documents").string(), true},
      {std::string("zentova/demo"), std::nullopt, (root / ".zentova/workspaces/demo").string(),
       true},
      {std::string("zentova/../x"), std::nullopt,
       "Managed workspace path must stay inside ~/.zentova/workspaces", false},
      {(root / "missing").string(), std::nullopt,
       "Working directory does not exist: " + (root / "missing").string(), false},
      {(root / "file.txt").string(), std::nullopt,
       "Working directory is not a directory: " + (root / "file.txt").string(), false},
  };
  for (const auto& c : cases) {
    auto read = resolve_chat_runtime_workspace(c.dir, c.target);
    ASSERT_EQ(read.has_value(), c.ok) << c.expected;
    if (c.ok) {
      EXPECT_EQ(read->working_dir, c.expected);
      EXPECT_FALSE(read->remote);
    } else {
      EXPECT_EQ(read.error(), c.expected);
    }
  }
  EXPECT_TRUE(fs::is_directory(root / ".zentova/workspaces/demo"));
}

ChatSettings local_route_settings() {
  ChatSettings settings;
  provider_registration_service::OpenAiCompatibleEndpointConfig endpoint;
  endpoint.id = "zentova-local-inference";
  settings.openai_compatible_endpoint = endpoint;
  return settings;
}

TEST(LocalInferenceRoute, RouteTestAndTemplateArguments) {
  auto settings = local_route_settings();
  EXPECT_TRUE(is_local_inference_chat_route(" OpenAI-Compatible:local", settings));
  EXPECT_FALSE(is_local_inference_chat_route("openai", settings));
  settings.openai_compatible_endpoint->id = "other";
  settings.openai_compatible_endpoint->name = "zentova local";
  EXPECT_FALSE(is_local_inference_chat_route("openai-compatible", settings));

  settings = local_route_settings();
  settings.local_inference_thinking = "Standard";
  EXPECT_EQ(local_inference_chat_template_kwargs("openai-compatible", settings),
            (nlohmann::json{{"enable_thinking", false}}));
  settings.local_inference_thinking = "standard";
  EXPECT_EQ(local_inference_chat_template_kwargs("openai-compatible", settings),
            (nlohmann::json{{"enable_thinking", true}}));
  EXPECT_FALSE(local_inference_chat_template_kwargs("openai", settings));
}

ChatMessage message(domain::ChatRole role, std::string text) {
  ChatMessage m;
  m.role = role;
  m.content = std::move(text);
  return m;
}

TEST(LocalInferenceRoute, BoundedHistory) {
  const auto settings = local_route_settings();
  std::vector<ChatMessage> eight;
  for (int i = 0; i < 8; ++i) eight.push_back(message(domain::ChatRole::User, std::to_string(i)));
  eight.insert(eight.begin() + 7, message(domain::ChatRole::System, "sys"));
  eight.insert(eight.begin() + 7, message(domain::ChatRole::Tool, "tool"));
  auto bounded = local_inference_bounded_history("openai-compatible", settings, eight);
  ASSERT_EQ(bounded.size(), 6u);
  EXPECT_EQ(bounded.front().content, "2");
  EXPECT_EQ(bounded.back().content, "7");
  EXPECT_EQ(local_inference_bounded_history("openai", settings, eight).size(), eight.size());

  auto long_last =
      local_inference_bounded_history("openai-compatible", settings,
                                      {message(domain::ChatRole::Assistant, std::string(10, 'b')),
                                       message(domain::ChatRole::User, std::string(1000, 'a'))});
  ASSERT_EQ(long_last.size(), 2u);
  EXPECT_EQ(long_last.back().content,
            std::string(654, 'a') + "\n[Earlier message truncated for local inference speed.]");
  EXPECT_EQ(long_last.front().content, std::string(10, 'b'));

  // 2,530 characters kept leave a budget of 70: the walk stops there.
  std::vector<ChatMessage> full = {message(domain::ChatRole::User, "older")};
  for (int i = 0; i < 5; ++i)
    full.push_back(message(domain::ChatRole::User, std::string(506, 'x')));
  auto stopped = local_inference_bounded_history("openai-compatible", settings, full);
  EXPECT_EQ(stopped.size(), 5u);
}

}  // namespace
}  // namespace zentova::app::chat
