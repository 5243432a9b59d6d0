#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "desktop/infrastructure/mcp/line_decoder.hpp"
#include "desktop/infrastructure/mcp/mcp_http_client.hpp"

namespace zentova::infra::mcp {
namespace {

std::vector<std::string> decode_in_pieces(std::string_view bytes, std::mt19937& rng,
                                          std::size_t cap = MCP_MAX_LINE_BYTES) {
  JsonRpcLineDecoder decoder(cap);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t take = std::min<std::size_t>(1 + rng() % 7, bytes.size() - at);
    EXPECT_TRUE(decoder.push(bytes.substr(at, take), lines));
    at += take;
  }
  if (auto last = decoder.finish()) lines.push_back(*last);
  return lines;
}

TEST(JsonRpcLineDecoder, RandomSplitsGiveTheSameLines) {
  const std::string stream = "{\"a\":1}\n\r\n{\"b\":\"\xc3\xa9\"}\r\n\nlast";
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    EXPECT_EQ(decode_in_pieces(stream, rng),
              (std::vector<std::string>{"{\"a\":1}", "\r", "{\"b\":\"\xc3\xa9\"}\r", "", "last"}));
  }
}

TEST(JsonRpcLineDecoder, CapCountsTheLineFeedAndStopsBufferingPastIt) {
  std::vector<std::string> lines;
  JsonRpcLineDecoder exact(8);
  EXPECT_TRUE(exact.push("1234567\n", lines));
  ASSERT_EQ(lines.size(), 1u);

  JsonRpcLineDecoder over(8);
  lines.clear();
  EXPECT_TRUE(over.push("1234", lines));
  EXPECT_FALSE(over.push("5678\n{}\n", lines));
  EXPECT_EQ(over.oversized_length(), 9u);
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(over.push("{}\n", lines));  // nothing more is taken

  // Without a line feed in sight the refusal comes as soon as the line passes the cap.
  JsonRpcLineDecoder endless(8);
  EXPECT_FALSE(endless.push("123456789", lines));
}

TEST(JsonRpcLineDecoder, RealCapBoundary) {
  std::vector<std::string> lines;
  JsonRpcLineDecoder decoder;
  std::string line(MCP_MAX_LINE_BYTES - 1, 'x');
  line.push_back('\n');
  EXPECT_TRUE(decoder.push(line, lines));
  EXPECT_EQ(lines.size(), 1u);
  line.insert(0, "x");
  EXPECT_FALSE(decoder.push(line, lines));
  EXPECT_EQ(decoder.oversized_length(), MCP_MAX_LINE_BYTES + 1);
}

std::optional<std::string> sse_response(std::string_view body, std::mt19937& rng) {
  McpSseReader reader;
  std::string pending;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t take = std::min<std::size_t>(1 + rng() % 5, body.size() - at);
    pending.append(body.substr(at, take));
    at += take;
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (reader.feed_line(line)) return reader.data();
    }
  }
  if (!pending.empty()) reader.feed_line(pending);
  if (reader.finish()) return reader.data();
  return std::nullopt;
}

TEST(McpSseReader, PicksTheAnswerOverRandomSplits) {
  struct Case {
    const char* body;
    std::optional<std::string> data;
  };
  const Case cases[] = {
      {"event: message\r\ndata: {\"id\":1}\r\n\r\n", "{\"id\":1}"},
      // An event without a name is a message.
      {"data: {\"id\":1}\n\n", "{\"id\":1}"},
      // Notifications of the server come first on the request's stream and are skipped.
      {"event: message\ndata: {\"method\":\"notifications/progress\"}\n\n"
       "data: {\"method\":\"notifications/message\"}\n\n"
       "event: message\ndata:    {\"id\":2,\n"
       "data: \"result\":{}}\n\n",
       "{\"id\":2,\n\"result\":{}}"},
      {": comment\nid: 4\nretry: 10\nevent: ping\ndata: {\"id\":1}\n\n", std::nullopt},
      {"event: message\n\n", std::nullopt},
      // The pending event at the end of the body counts.
      {"event:message\ndata:{\"id\":3}", "{\"id\":3}"},
      // Data that is not JSON is the answer all the same (its decoding then fails).
      {"event: message\ndata: oops\n\n", "oops"},
  };
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    for (int round = 0; round < 50; ++round) {
      EXPECT_EQ(sse_response(c.body, rng), c.data) << c.body;
    }
  }
}

class FakeSecrets final : public SecretResolver {
 public:
  std::map<std::string, std::string> values;
  std::optional<std::string> failure;
  Result<std::optional<std::string>, std::string> lookup(std::string_view name) const override {
    if (failure) return core::fail(*failure);
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
};

TEST(HeaderTemplates, FillingTable) {
  FakeSecrets secrets;
  secrets.values = {{"API_TOKEN", "s3cret"}, {"", "empty-name"}};
  const std::vector<std::string> allowed = {"API_TOKEN", "UNSET", ""};
  struct Case {
    const char* value;
    std::optional<std::string> filled;  // none: left out
  };
  const Case cases[] = {
      {"Bearer ${API_TOKEN}", "Bearer s3cret"},
      {"plain", "plain"},
      {"$1 and $$", "$1 and $$"},
      {"$${API_TOKEN}", "$s3cret"},
      {"end$", "end$"},
      {"${}", "empty-name"},
      {"${UNSET}", std::nullopt},
      {"${NOT_ALLOWED} ${API_TOKEN}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto filled = fill_header_template(c.value, allowed, secrets);
    ASSERT_TRUE(filled) << c.value;
    EXPECT_EQ(*filled, c.filled) << c.value;
  }
  auto open = fill_header_template("x ${OPEN", allowed, secrets);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), "unterminated ${...} in template (started near 'OPEN...)'");
  secrets.failure = "vault broke";
  auto failing = fill_header_template("${API_TOKEN}", allowed, secrets);
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), "vault broke");
}

}  // namespace
}  // namespace zentova::infra::mcp
