#include "internal/localconfig/model.h"

#include <gtest/gtest.h>

#include "base/text.h"

#include "internal/localconfig/json_form.h"
#include "internal/localconfig/state.h"

namespace zuvi::config {
namespace {

TEST(ParseSize, Table) {
  struct Case {
    std::string text;
    int64_t want;  // -1: refused
  } cases[] = {
      {"  512 mb ", 536870912},
      {"512MB", 536870912},
      {" 512 MiB ", 536870912},
      {"1.5GB", -1},
      {"-1", -1},
      {"+5", 5},
      {"4611686018427387904", int64_t{1} << 62},
      {"4611686018427387905", -1},
      {"4294967296KiB", int64_t{1} << 42},
      {"1KB", 1024},
      {"1kib", 1024},
      {"10b", 10},
      {"", -1},
      {"MB", -1},
      {"12 3", 123},
      {"0x10", -1},
  };
  for (const Case& c : cases) {
    auto got = ParseSize(c.text);
    if (c.want < 0) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(), "invalid size " + base::Quote(c.text));
    } else {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

TEST(Accessors, CueDurationBounds) {
  DesktopCue cue;
  for (auto [in, want] :
       {std::pair<int64_t, int64_t>{1999, 5000}, {15001, 5000}, {2000, 2000}, {15000, 15000}}) {
    cue.duration_ms = in;
    EXPECT_EQ(cue.DurationOrDefault(), want) << in;
  }
}

TEST(Accessors, DevicePairingFollowsMasterSwitch) {
  DesktopNotifications n;
  EXPECT_TRUE(n.DevicePairingEnabled());
  n.enabled = false;
  n.device_pairing = true;
  EXPECT_FALSE(n.DevicePairingEnabled());
  n.enabled.reset();
  n.device_pairing = false;
  EXPECT_FALSE(n.DevicePairingEnabled());
}

TEST(Accessors, OptionalDefaults) {
  Config c = Default();
  EXPECT_EQ(c.desktop.QuickPanelPositionOrDefault(), "center");
  EXPECT_EQ(c.desktop.stack.DisplayModeOrDefault(), "cursor");
  EXPECT_TRUE(c.desktop.stack.InterceptPasteOrDefault());
  EXPECT_TRUE(c.desktop.cue.EnabledOrDefault());
  EXPECT_FALSE(c.desktop.cue.AllowLocalCopyOrDefault());
  const DesktopQuickOpen& q = c.desktop.quick_open;
  EXPECT_TRUE(q.URLOrDefault() && q.RevealOrDefault() && q.FileOrDefault());
  EXPECT_FALSE(q.AppOrDefault() || q.RevealPathOrDefault() || q.EmailOrDefault());
}

TEST(Default, FreshValues) {
  Config a = Default();
  a.history.excluded_tags.push_back("x");
  EXPECT_EQ(Default().history.excluded_tags, std::vector<std::string>{"favorite"});
  EXPECT_EQ(Default().storage.max_bytes, 4 * kGiB);
  EXPECT_EQ(Default().sync.cross_network_file_max_bytes, 100 * kMiB);
}

TEST(JsonForm, StateNeverCarriesAccessKeyAndRoundTrips) {
  State s;
  s.revision = std::string(64, 'a');
  s.path = "/p/config.toml";
  s.config.sync.relay.access_key = "secret-key";
  s.config.sync.relay.access_key_set = true;
  s.config.plugins.instances["a.b"].config = PluginConfig{{{"k", base::json::Value::Number("1")}}};
  auto text = base::json::Marshal(s);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("secret-key"), std::string::npos);
  EXPECT_NE(text->find("\"access_key_set\":true"), std::string::npos);
  EXPECT_NE(text->find("\"scope\":\"default_directory_only\""), std::string::npos);
  auto back = base::json::Unmarshal<State>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  s.config.sync.relay.access_key.clear();
  EXPECT_EQ(*back, s);
}

// An empty download mirror (download directly) is not the default mirror: it survives the
// JSON form as itself.
TEST(JsonForm, AnEmptyMirrorStaysEmpty) {
  State s;
  s.config.plugins.mirror_url = "";
  auto text = base::json::Marshal(s);
  ASSERT_TRUE(text.has_value());
  auto back = base::json::Unmarshal<State>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->config.plugins.mirror_url, "");
  EXPECT_EQ(Default().plugins.mirror_url, kDefaultPluginMirrorURL);
}

TEST(JsonForm, SizeReadsTextAndRefusesOtherTypes) {
  auto st = base::json::Unmarshal<Storage>(R"({"max_bytes":"2GiB"})");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->max_bytes, 2 * kGiB);
  auto bad = base::json::Unmarshal<Storage>(R"({"max_bytes":true})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("must be a number of bytes"), std::string::npos);
}

}  // namespace
}  // namespace zuvi::config
