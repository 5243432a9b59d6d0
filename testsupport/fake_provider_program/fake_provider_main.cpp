// zentova_fake_provider SCRIPT.json
//
// Serves the fake model service on 127.0.0.1 (an ephemeral port), prints the port as one line on
// standard output, and plays back the script's replies to chat requests in order, first in first
// out, then the built-in short reply. It runs until standard input closes.
//
// The script is a JSON array; each entry is one reply:
//   {"text": ["Hel", "lo"]}
//   {"toolCalls": [{"id": "c1", "name": "run_command", "arguments": {"command": "ls"}}],
//    "text": ["optional"]}
//   {"status": 500, "body": "{\"error\":\"boom\"}"}
//   "delayMs" on any entry pauses between the streamed pieces.
// With "--requests FILE" every received request body is appended to FILE, one line each, when
// the program ends. A client's endpoint check (a short chat request) takes a reply like any other.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testsupport/fake_provider/fake_provider_server.hpp"

namespace ts = zentova::testsupport;

namespace {

ts::ScriptedReply reply_from(const nlohmann::json& entry) {
  ts::ScriptedReply reply;
  if (entry.contains("status")) {
    return ts::ScriptedReply::error(entry.value("status", 500), entry.value("body", std::string()));
  }
  std::vector<std::string> text;
  if (auto it = entry.find("text"); it != entry.end()) {
    for (const auto& piece : *it) text.push_back(piece.get<std::string>());
  }
  std::vector<ts::ScriptedToolCall> calls;
  if (auto it = entry.find("toolCalls"); it != entry.end()) {
    for (const auto& call : *it) {
      ts::ScriptedToolCall scripted;
      scripted.id = call.value("id", std::string("call_1"));
      scripted.name = call.value("name", std::string());
      const auto& arguments =
          call.contains("arguments") ? call["arguments"] : nlohmann::json::object();
      scripted.arguments_json =
          arguments.is_string() ? arguments.get<std::string>() : arguments.dump();
      calls.push_back(std::move(scripted));
    }
  }
  reply = calls.empty() ? ts::ScriptedReply::text_reply(std::move(text))
                        : ts::ScriptedReply::tool_reply(std::move(calls), std::move(text));
  reply.write_delay = std::chrono::milliseconds(entry.value("delayMs", 0));
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: zentova_fake_provider SCRIPT.json [--requests FILE]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json script = nlohmann::json::parse(text.str(), nullptr, false);
  if (!script.is_array()) {
    std::cerr << "the script must be a JSON array of replies\n";
    return 2;
  }
  std::string requests_path;
  if (argc >= 4 && std::string(argv[2]) == "--requests") requests_path = argv[3];
  ts::FakeProviderServer server;
  for (const auto& entry : script) server.enqueue(ts::kOpenAiChatPath, reply_from(entry));
  std::cout << server.port() << std::endl;
  char byte = 0;
  while (::read(0, &byte, 1) > 0) {
  }
  if (!requests_path.empty()) {
    std::ofstream out(requests_path, std::ios::app);
    for (const auto& request : server.requests()) out << request.body << "\n";
  }
  return 0;
}
