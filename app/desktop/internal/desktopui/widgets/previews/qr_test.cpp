#include "app/desktop/internal/desktopui/widgets/previews/qr.h"

#include <gtest/gtest.h>

namespace zuvi::desktopui::previews {
namespace {

TEST(QRLink, Table) {
  struct Case {
    const char* text;
    bool link;
    const char *url, *host;
  } cases[] = {
      {"https://example.com/a?b#c", true, "https://example.com/a?b#c", "example.com"},
      {"  http://example.com:8080/x \n", true, "http://example.com:8080/x", "example.com"},
      {"http://[::1]:99/", true, "http://[::1]:99/", "::1"},
      {"HTTPS://Example.com", true, "HTTPS://Example.com", "Example.com"},
      {"https://user@example.com", false, "", ""},
      {"https://user:pw@example.com/", false, "", ""},
      {"https://example.com\nmore text", false, "", ""},
      {"https://exa mple.com", false, "", ""},
      {"ftp://example.com", false, "", ""},
      {"example.com", false, "", ""},
      {"http://:80/", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& k : cases) {
    std::optional<QRLink> l = QRLinkOf(k.text);
    ASSERT_EQ(l.has_value(), k.link) << k.text;
    if (!l) continue;
    EXPECT_EQ(l->url, k.url);
    EXPECT_EQ(l->host, k.host);
  }
}

}  // namespace
}  // namespace zuvi::desktopui::previews
