#include "app/service/internal/daemon/x11_clipboard_source.h"

#include <gtest/gtest.h>

namespace zuvi::daemon {
namespace {

namespace xc = platform::clipboard;

xc::Part Text(std::string format, std::string_view text) {
  return xc::Part{std::move(format), std::vector<uint8_t>(text.begin(), text.end())};
}

TEST(X11ClipboardSourceTest, SnapshotKeepsPartsAndTheFilesThatExist) {
  xc::Snapshot s;
  s.copy_id = "0x400001:1234";
  s.parts = {Text("text/plain", "hello"), Text("text/uri-list", "file:///tmp/a\r\n")};
  s.files = {xc::File{"/tmp/a", "a", 5, false, true},
             xc::File{"/tmp/gone", "gone", 0, false, false},
             xc::File{"/tmp/dir", "dir", 4096, true, true}};
  clip::Snapshot out = SnapshotFromX11(s);
  EXPECT_EQ(out.copy_id, "0x400001:1234");
  ASSERT_EQ(out.parts.size(), 1u);  // the file list travels as files, not as its text form
  EXPECT_EQ(out.parts[0].format, "text/plain");
  ASSERT_EQ(out.files.size(), 2u);
  EXPECT_EQ(out.files[0], (clip::File{"a", "/tmp/a", 5, false}));
  EXPECT_EQ(out.files[1], (clip::File{"dir", "/tmp/dir", 0, true}));
  EXPECT_FALSE(out.source_application);

  // Without files a text/uri-list is an ordinary part.
  xc::Snapshot list;
  list.parts = {Text("text/uri-list", "https://example.org/\r\n")};
  EXPECT_EQ(SnapshotFromX11(list).parts.size(), 1u);
}

TEST(X11ClipboardSourceTest, ApplicationIsNamedByItsExecutable) {
  struct Case {
    std::string exe_path;
    std::string name;
    std::optional<std::string> identifier;  // none: no record
    std::string shown;
  };
  const Case cases[] = {
      {"/usr/bin/gedit", "gedit", "gedit", "gedit"},
      {"", "xterm", "xterm", "xterm"},
      {"/opt/app/bin/editor", "bad\x01name", "editor", ""},  // an unusable name is left out
      {"", "", std::nullopt, ""},
      {"", "bad\x01", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    xc::SourceApp app;
    app.pid = 42;
    app.exe_path = c.exe_path;
    app.name = c.name;
    std::optional<sourceapp::Application> a = ApplicationOf(app);
    if (!c.identifier) {
      EXPECT_FALSE(a) << c.name;
      continue;
    }
    ASSERT_TRUE(a) << c.exe_path;
    EXPECT_EQ(a->platform, "linux");
    EXPECT_EQ(a->attribution, "clipboard_owner");
    EXPECT_EQ(a->identifier, *c.identifier);
    EXPECT_EQ(a->name, c.shown);
  }
}

TEST(X11ClipboardSourceTest, CapabilitiesOfferObserveAndApply) {
  engine::HostCapabilities caps = X11Capabilities();
  EXPECT_EQ(caps.observe, "available");
  EXPECT_EQ(caps.apply, "available");
  EXPECT_TRUE(caps.read_files);
  EXPECT_TRUE(caps.write_files);
  base::Result<engine::HostCapabilities> normal = engine::NormalizeHost(caps);
  ASSERT_TRUE(normal) << normal.error().message();
}

}  // namespace
}  // namespace zuvi::daemon
