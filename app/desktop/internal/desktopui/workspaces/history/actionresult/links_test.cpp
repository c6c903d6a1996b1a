#include "app/desktop/internal/desktopui/workspaces/history/actionresult/links.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "base/fs.h"
#include "gui/image.h"
#include "platform/desktop_open_test_util.h"

namespace zuvi::desktopui::actionresult {
namespace {

TEST(ValidHTTPURL, AcceptsOneAbsoluteWebLink) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"  https://example.com/a?b=c \n", "https://example.com/a?b=c"},
      {"HTTP://Example.com", "HTTP://Example.com"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"https://example.com/a b", ""},
      {"https://example.com/a\tb", ""},
      {"https://a.example\nhttps://b.example", ""},
      {"ftp://example.com", ""},
      {"mailto:a@example.com", ""},
      {"https://", ""},
      {"https:///path", ""},
      {"example.com", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidHTTPURL(c.text), c.want) << c.text;
}

TEST(QRScannableURL, LinksAPhoneOnTheNetworkCanOpen) {
  struct Case {
    std::string text;
    bool scannable;
  } cases[] = {
      {"https://example.com", true},
      {"http://192.168.1.20:8080/x", true},
      {"http://10.0.0.1", true},
      {"http://[fe80::1]/", true},
      {"http://localhost", false},
      {"http://LOCALHOST:3000/x", false},
      {"http://app.localhost/", false},
      {"http://127.0.0.1:8080", false},
      {"http://127.255.0.9", false},
      {"http://[::1]:80/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://0.0.0.0:9000", false},
      {"http://[::]/", false},
      {"http://[::ffff:0.0.0.0]/", false},
      {"http://[::ffff:10.0.0.1]/", true},
      {"http://[::2]/", true},
      {"not a link", false},
      {"https://" + std::string(1024 - 12, 'a') + ".com", true},  // 1024 bytes
      {"https://" + std::string(1025 - 12, 'a') + ".com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(QRScannableURL(c.text), c.scannable ? ValidHTTPURL(c.text) : "");
    // Every valid link can still be opened.
    if (!ValidHTTPURL(c.text).empty()) {
      EXPECT_TRUE(OpenExternalURL([](std::string_view) -> base::Status { return {}; }, c.text));
    }
  }
}

TEST(EncodeActionQRImage, LevelBySizeAndNothingForUnscannable) {
  auto link = [](size_t n) { return "https://example.com/" + std::string(n - 20, 'x'); };
  EXPECT_EQ(ActionQRLevel(link(512)), qrcode::Level::kM);
  EXPECT_EQ(ActionQRLevel(link(513)), qrcode::Level::kL);
  EXPECT_EQ(ActionQRLevel(link(600)), qrcode::Level::kL);
  for (size_t n : {30, 512, 600, 1024}) {
    SCOPED_TRACE(n);
    std::shared_ptr<const gui::Image> img = EncodeActionQRImage(link(n));
    ASSERT_NE(img, nullptr);
    EXPECT_GE(img->width(), 512);
    EXPECT_EQ(img->width(), img->height());
  }
  // The image is the one of the link at its level.
  auto side = [](const std::string& u, qrcode::Level l) {
    return qrcode::RenderMatrix(*qrcode::Encode(u, l), kQRImagePx).side_px;
  };
  for (size_t n : {512, 600}) {
    SCOPED_TRACE(n);
    ASSERT_NE(side(link(n), qrcode::Level::kM), side(link(n), qrcode::Level::kL));
    EXPECT_EQ(EncodeActionQRImage(link(n))->width(), side(link(n), ActionQRLevel(link(n))));
  }
  EXPECT_EQ(EncodeActionQRImage(link(1025)), nullptr);
  EXPECT_EQ(EncodeActionQRImage("http://localhost/x"), nullptr);
  EXPECT_EQ(EncodeActionQRImage("hello"), nullptr);
}

TEST(OpenExternalURL, RefusesAnythingButWebLinks) {
  std::vector<std::string> opened;
  URLOpener opener = [&](std::string_view u) -> base::Status {
    opened.emplace_back(u);
    return {};
  };
  ASSERT_TRUE(OpenExternalURL(opener, " https://example.com/x "));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/x"});
  for (std::string_view bad : {"file:///etc/passwd", "javascript:alert(1)", "https://a b", ""}) {
    base::Status st = OpenExternalURL(opener, bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().message(), kOnlyHTTP);
    st = OpenSystemURL(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().message(), kOnlyHTTP);
  }
  EXPECT_EQ(opened.size(), 1u);
}

TEST(OpenSystemURL, StartsTheDefaultHandlerWithTheLinkAsItsOneArgument) {
  std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / base::UniqueName("openurl-");
  std::filesystem::create_directories(dir);
  platform::testing::FakeXdgOpen xdg(dir);
  const std::string link = "https://example.com/a?x=1&y=$(touch%20pwned);z";
  ASSERT_TRUE(OpenSystemURL(link, {.search_path = dir.string() + ":/usr/bin:/bin"}));
  std::vector<std::vector<std::string>> calls = xdg.WaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::vector<std::string>{link});
  std::filesystem::remove_all(dir);
}

TEST(ActionResultText, TheCutNeverSplitsACharacter) {
  // 65,535 ASCII bytes then a three-byte character across the limit.
  std::string text = std::string(kActionTextMax - 1, 'a') + "\xE4\xB8\xAD" + "tail";
  std::string shown = DropInvalidUTF8(std::string_view(text).substr(0, kActionTextMax));
  EXPECT_EQ(shown, std::string(kActionTextMax - 1, 'a'));
}

}  // namespace
}  // namespace zuvi::desktopui::actionresult
