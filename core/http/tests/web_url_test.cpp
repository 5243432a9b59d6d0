#include "core/http/web_url.hpp"

#include <gtest/gtest.h>

namespace zentova::core {
namespace {

TEST(WebUrl, ParsesAndWritesLikeBrowsers) {
  struct Case {
    const char* input;
    const char* written;  // or the fault description when `ok` is false
    bool ok = true;
  };
  const Case cases[] = {
      {"HTTP://LOCALHOST:80", "http://localhost/"},
      {"http://127.1:8788/mcp/", "http://127.0.0.1:8788/mcp/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"https://Example.COM:443/a/./b/../c?q=1#f", "https://example.com/a/c?q=1#f"},
      {"  https://host/x y\t ", "https://host/x%20y"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"http://[::1]:9/", "http://[::1]:9/"},
      {"http://user:pw@host/", "http://user:pw@host/"},
      {"http://localhost.:1/", "http://localhost.:1/"},
      {"https:\\\\host\\a", "https://host/a"},
      {"mailto:a", "mailto:a"},
      {"http://mailto:a", "invalid port number", false},
      {"http://host:99999", "invalid port number", false},
      {"http://", "empty host", false},
      {"http://:80/", "empty host", false},
      {"http://a b/", "invalid domain character", false},
      {"http://1.2.3.256/", "invalid IPv4 address", false},
      {"http://1.2.3.4.5/", "invalid IPv4 address", false},
      {"http://[::1/", "invalid IPv6 address", false},
      {"http://xn--a.com/", "invalid international domain name", false},
      {"http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/"},
      {"https://ex%41mple.com/", "https://example.com/"},
      {"http://a_b.com/", "http://a_b.com/"},
      {"localhost:8788", "localhost:8788", true},
      {"no scheme here", "relative URL without a base", false},
  };
  for (const auto& c : cases) {
    auto url = parse_web_url(c.input);
    if (c.ok) {
      ASSERT_TRUE(url) << c.input << ": " << url.error();
      EXPECT_EQ(url->serialize(), c.written) << c.input;
    } else {
      ASSERT_FALSE(url) << c.input << " gave " << url->serialize();
      EXPECT_EQ(url.error(), c.written) << c.input;
    }
  }
}

TEST(WebUrl, PortsAndFormEncoding) {
  auto url = parse_web_url("https://host/");
  ASSERT_TRUE(url);
  EXPECT_FALSE(url->port);
  EXPECT_EQ(url->port_or_known_default(), 443);
  EXPECT_EQ(form_urlencode("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
}

}  // namespace
}  // namespace zentova::core
