// The history search and the tags as a user goes through them in the real main window of the
// gui role, over the real helper and service, on a profile seeded with a few hundred items
// (every seventh tagged "work", every eleventh "workshop"):
//
//  - "#work" typed into the search field offers the tag with its count, which is the service's
//    own count of the same query; Enter makes it a chip and the list shows only items the
//    service has tagged "work";
//  - the tag editor of the selected item creates the tag "projx" with a colour: config.toml
//    holds the colour under the tag's digest, and the service's item carries the tag;
//  - the tag manager's sidebar switch for "projx", off then on, saves the choice in config.toml,
//    and the sidebar leaves the tag out, then lists it again.
//
// With ZUVI_SCREENSHOT_DIR set, the suggestions, the filter popover, the editor and the manager
// are kept there as pictures, light and dark.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/search_query.h"
#include "base/fs.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/history_items_test_util.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/parse.h"
#include "internal/localconfig/toml_writer.h"
#include "internal/store/store.h"
// Last: it brings in Xlib, whose macros clash with names above.
#include "app/desktop/cmd/duvi-rererid/main_window_journey_test_util.h"

namespace zuvi::desktopcli {
namespace {

using testing::Shown;

constexpr int kItems = 300;
constexpr int kWorkItems = (kItems + 6) / 7;  // n % 7 == 0
constexpr std::string_view kNewTag = "projx";
// SHA-256 of "projx": the key of the tag's settings in config.toml.
constexpr std::string_view kNewTagDigest =
    "5eaea36a25b9a0261a030d5179ccc84da8f41d7c4f9b005f089e3f75a2a21fcb";

// The text of seeded item n, which its row shows.
std::string TextOf(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "entry-%03d", n);
  return buf;
}

// The item number in a name holding "entry-NNN", or -1.
int ItemIn(std::string_view name) {
  const size_t at = name.find("entry-");
  if (at == std::string_view::npos || at + 9 > name.size()) return -1;
  int n = 0;
  for (char c : name.substr(at + 6, 3)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The number in a label such as "43 项", or -1.
int64_t NumberIn(std::string_view label) {
  int64_t n = -1;
  for (char c : label) {
    if (c >= '0' && c <= '9') n = (n < 0 ? 0 : n * 10) + (c - '0');
  }
  return n;
}

class SearchAndTagsJourneyTest : public testing::MainWindowJourneyTest {
 protected:
  void SetUp() override {
    testing::MainWindowJourneyTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteConfig(
        "[plugins.instances.\"builtin.p2p\"]\nenabled = false\n"
        "[desktop]\ncolor_mode = \"light\"\n");
    Seed();
  }

  // Writes to the profile's store through the engine, before anything runs on the profile.
  void WithStore(const std::function<void(store::Store&)>& write) {
    engine::Options options;
    options.data_dir = dir_;
    options.migration_mode = true;
    auto created = engine::Engine::New(ctx_, std::move(options));
    ASSERT_TRUE(created) << created.error().message();
    write((*created)->core().storage->Db());
    (void)(*created)->Close(ctx_);
  }
  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // The seeded items' spacing: a second, closer just after midnight, so that all of them are
  // today's (the day's group the test reads counts them all).
  static int64_t SeedSpacingMs(int64_t now) {
    const auto t = static_cast<std::time_t>(now / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    const int64_t since_midnight =
        ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000 + now % 1000;
    return std::clamp<int64_t>(since_midnight / (kItems + 1), 1, 1000);
  }

  // The seeded history; the newest item is the last.
  void Seed() {
    WithStore([&](store::Store& st) {
      const int64_t now = NowMs();
      const int64_t spacing = SeedSpacingMs(now);
      for (int n = 0; n < kItems; ++n) {
        std::vector<std::string> tags;
        if (n % 7 == 0) tags.push_back("work");
        if (n % 11 == 0) tags.push_back("workshop");
        auto inserted = st.InsertHistory(engine::testing::StoredText(
            engine::testing::HistID(n), TextOf(n), now - (kItems - n) * spacing, std::move(tags)));
        ASSERT_TRUE(inserted) << inserted.error().message();
      }
    });
  }

  // A device paired before the service starts, whose items (numbered from first on, newer than
  // the seeded ones) came from it.
  void PairDevice(const std::string& id, const std::string& name, int first, int count) {
    WithStore([&](store::Store& st) {
      auto added = st.AddDevice(id, std::vector<uint8_t>(32, uint8_t(id.back())), name);
      ASSERT_TRUE(added) << added.error().message();
      auto trusted = st.TrustDevice(id, added->Revision);
      ASSERT_TRUE(trusted) << trusted.error().message();
      const int64_t now = NowMs();
      for (int n = first; n < first + count; ++n) {
        store::HistoryItem item =
            engine::testing::StoredText(engine::testing::HistID(n), TextOf(n), now + n, {});
        item.OriginKind = "remote_device";
        item.DeviceID = id;
        auto inserted = st.InsertHistory(item);
        ASSERT_TRUE(inserted) << inserted.error().message();
      }
    });
  }

  // The IDs of the service's items tagged tag.
  std::set<std::string> ServiceTagged(std::string_view tag) {
    std::set<std::string> ids;
    api::Client c(sock_);
    std::string cursor;
    do {
      api::Reply<api::HistoryPage> page = c.ListHistory(ctx_, cursor, tag);
      if (!page.ok()) {
        ADD_FAILURE() << page.status.error().message();
        break;
      }
      for (const api::HistoryItem& i : page.value.items) ids.insert(i.id);
      cursor = page.value.next_cursor;
    } while (!cursor.empty());
    return ids;
  }
  int64_t ServiceCount(const desktopui::HistorySearchQuery& q) {
    api::Reply<api::HistorySearchCounts> counts =
        api::Client(sock_).CountHistorySearches(ctx_, {desktopui::SearchQueryValue(q)});
    return counts.ok() && counts.value.counts.size() == 1 ? counts.value.counts[0] : -1;
  }
  // The configuration config.toml holds.
  std::optional<config::Config> SavedConfig() {
    auto text = base::ReadFile(dir_ + "/config.toml", 1 << 20);
    if (!text) return std::nullopt;
    auto parsed = config::ParseWithMeta(*text);
    if (!parsed) return std::nullopt;
    return parsed->config;
  }

  // The items the history list shows, by number: the list's rows that name a seeded item.
  std::vector<int> ListedItems() {
    std::vector<int> out;
    for (const Shown& s : Elements()) {
      if (s.role != "listitem") continue;
      if (int n = ItemIn(s.name); n >= 0) out.push_back(n);
    }
    return out;
  }
  // Whether the sidebar (the window's left edge) shows an element named name.
  bool InSidebar(std::string_view name) {
    for (const Shown& s : Elements()) {
      if (s.name == name && s.w > 0 && s.x < 260) return true;
    }
    return false;
  }

  // What the window shows once two pictures in a row are the same (the frames of a motion
  // differ from each other), or the last one after the wait.
  std::string StillPicture() {
    std::string before, now = testing::WindowPicture(conn_->native(), window_);
    (void)Eventually([&] {
      before = std::exchange(now, testing::WindowPicture(conn_->native(), window_));
      return before == now;
    });
    return now;
  }
  // The picture's mean brightness, 0 to 255; -1 when it holds none.
  static int Brightness(const std::string& ppm) {
    size_t at = 0;
    for (int lines = 0; lines < 3 && at != std::string::npos; ++lines) at = ppm.find('\n', at) + 1;
    if (at == 0 || at >= ppm.size()) return -1;
    uint64_t sum = 0;
    for (size_t i = at; i < ppm.size(); ++i) sum += static_cast<unsigned char>(ppm[i]);
    return static_cast<int>(sum / (ppm.size() - at));
  }
  // Switches the window's colour mode through the service, as another settings editor does.
  void SetColourMode(const std::string& mode) {
    api::Client c(sock_);
    api::Reply<api::ConfigState> state = c.Config(ctx_);
    ASSERT_TRUE(state.ok());
    config::Config cfg = state.value.config;
    cfg.desktop.color_mode = mode;
    auto text = config::EncodeToml(cfg);
    ASSERT_TRUE(text) << text.error().message();
    ASSERT_TRUE(c.SaveConfig(ctx_, state.value.revision, *text).ok());
  }
  // Keeps what the window shows now in the light and the dark colour mode, when pictures are
  // asked for; the window is light again afterwards, its configuration taken in again.
  void Pictures(const std::string& step) {
    const char* folder = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == 0) return;
    const int light = Brightness(StillPicture());  // the window is light between the steps
    for (const std::string mode : {"dark", "light"}) {
      SetColourMode(mode);
      ASSERT_TRUE(Eventually([&] {
        const int b = Brightness(StillPicture());
        return mode == "dark" ? b >= 0 && b < light - 50 : b >= light - 5;
      })) << "the window never turned "
          << mode << " (" << light << " -> " << Brightness(StillPicture()) << ", the service has "
          << api::Client(sock_).Config(ctx_).value.config.desktop.color_mode << ")";
      Shot(step + "-" + mode);
    }
  }
};

TEST_F(SearchAndTagsJourneyTest, ATagIsFoundFilteredByCreatedAndShownInTheSidebar) {
  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually([&] { return !ListedItems().empty(); })) << Dump();

  // The heading and the day's group count the history, not the page of it loaded so far.
  const std::string all = std::to_string(kItems);
  EXPECT_TRUE(Eventually([&] {
    std::optional<Shown> title = Find("statictext", "全部"), day;
    bool total = false;
    for (const Shown& s : Elements()) {
      total |= title && s.name == all && std::abs(s.y - title->y) < 12 && s.x > title->x;
      if (s.name == all + " 项") day = s;
    }
    return total && day;
  })) << Dump();
  EXPECT_FALSE(Showing("50 项")) << Dump();

  // The sidebar counts the tag as the service counts its query.
  std::optional<Shown> counted;
  ASSERT_TRUE(Eventually([&] {
    for (const Shown& s : Elements()) {
      if (s.role == "listitem" && s.name.starts_with("work, ")) counted = s;
    }
    return counted.has_value();
  })) << Dump();
  EXPECT_EQ(NumberIn(counted->name), ServiceCount(desktopui::TagHistoryQuery("work")));
  EXPECT_EQ(NumberIn(counted->name), kWorkItems);

  // "#work" offers the tag, highlighted above "workshop", which it also matches.
  ASSERT_TRUE(Press("combobox", "搜索历史", [&] {
    std::optional<Shown> field = Find("combobox", "搜索历史");
    return field && field->Focused();
  }));
  Type("#work");
  ASSERT_TRUE(Eventually([&] {
    std::optional<Shown> work = Find("option", "work");
    return work && work->Selected() && Find("option", "workshop").has_value();
  })) << Dump();
  Pictures("suggestions");

  // Enter makes it a chip; the list shows the service's items tagged "work", newest first and
  // none left out.
  Key("Return");
  ASSERT_TRUE(Eventually([&] { return Showing("移除标签条件"); })) << Dump();
  const std::set<std::string> work = ServiceTagged("work");
  ASSERT_EQ(work.size(), static_cast<size_t>(kWorkItems));
  std::vector<int> listed;
  ASSERT_TRUE(Eventually([&] {
    listed = ListedItems();
    if (listed.empty()) return false;
    for (int n : listed) {
      if (!work.contains(engine::testing::HistID(n))) return false;
    }
    return true;
  })) << Dump();
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i], (kItems - 1) / 7 * 7 - 7 * static_cast<int>(i)) << Dump();
  }

  // The filter popover, its tag chip taken.
  ASSERT_TRUE(Press("button", "筛选条件", [&] { return Showing("快捷筛选"); }));
  EXPECT_TRUE(Eventually([&] {
    std::optional<Shown> chip = Find("button", "work");
    return chip && chip->Selected();
  })) << Dump();
  Pictures("filter-popover");
  ASSERT_TRUE(Press("button", "筛选条件", [&] { return !Showing("快捷筛选"); }));

  // The newest item selected, its tag editor creates "projx" with a colour.
  const int item = listed.front();
  const std::string item_id = engine::testing::HistID(item);
  ASSERT_TRUE(Press("listitem", TextOf(item), [&] {
    std::optional<Shown> row = Find("listitem", TextOf(item));
    return row && row->Selected();
  }));
  ASSERT_TRUE(Press("button", "添加标签", [&] {
    std::optional<Shown> field = Find("combobox", "标签名");
    return field && field->Focused();
  }));
  Type(std::string(kNewTag));
  const std::string create = "新建 #" + std::string(kNewTag);
  ASSERT_TRUE(Eventually([&] {
    std::optional<Shown> offer = Find("option", create);
    return offer && offer->Selected();
  })) << Dump();
  Key("Tab");  // the next colour
  Pictures("tag-editor");
  Key("Return");
  std::string colour;
  ASSERT_TRUE(Eventually([&] {
    std::optional<config::Config> saved = SavedConfig();
    if (!saved) return false;
    auto it = saved->desktop.tag_colors.find(std::string(kNewTagDigest));
    if (it == saved->desktop.tag_colors.end()) return false;
    colour = it->second;
    return true;
  })) << base::ReadFile(dir_ + "/config.toml", 1 << 20).value_or("");
  EXPECT_EQ(colour, "blue");
  ASSERT_TRUE(Eventually([&] {
    api::Reply<api::HistoryItem> got = api::Client(sock_).GetHistory(ctx_, item_id);
    return got.ok() &&
           std::find(got.value.tags.begin(), got.value.tags.end(), kNewTag) != got.value.tags.end();
  }));
  EXPECT_TRUE(Eventually([&] { return InSidebar(std::string(kNewTag) + ", 1"); })) << Dump();

  // The manager's sidebar switch: off leaves projx out of the sidebar, on lists it again, each
  // choice saved under the tag's digest.
  const std::string sidebar_switch = "在侧边栏显示 #" + std::string(kNewTag);
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "switched on" : "switched off");
    ASSERT_TRUE(Press("button", "管理标签", [&] { return Find("button", "完成").has_value(); }));
    ASSERT_TRUE(Eventually([&] { return Find("switch", sidebar_switch).has_value(); })) << Dump();
    if (on) Pictures("tag-manager");
    ASSERT_TRUE(Press("switch", sidebar_switch, [&] {
      std::optional<config::Config> saved = SavedConfig();
      if (!saved) return false;
      auto it = saved->desktop.tag_sidebar.find(std::string(kNewTagDigest));
      return it != saved->desktop.tag_sidebar.end() && it->second == on;
    })) << base::ReadFile(dir_ + "/config.toml", 1 << 20).value_or("");
    ASSERT_TRUE(Press("button", "完成", [&] { return !Find("button", "完成").has_value(); }));
    EXPECT_TRUE(Eventually([&] { return InSidebar(std::string(kNewTag) + ", 1") == on; }))
        << Dump();
  }
}

// "@" offers the paired devices, those whose copies are in the history and those without any
// yet, and "@" with a device's name and Enter filters the history by that device.
TEST_F(SearchAndTagsJourneyTest, AtAndADevicesNameFilterByThatDevice) {
  PairDevice("dev-b", "desktop-b", kItems, 3);
  PairDevice("dev-c", "desktop-c", kItems + 3, 0);
  if (HasFatalFailure()) return;
  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually([&] { return !ListedItems().empty(); })) << Dump();
  ASSERT_TRUE(Press("combobox", "搜索历史", [&] {
    std::optional<Shown> field = Find("combobox", "搜索历史");
    return field && field->Focused();
  }));
  Type("@");
  ASSERT_TRUE(Eventually([&] {
    return Find("option", "desktop-b").has_value() && Find("option", "desktop-c").has_value();
  })) << Dump();
  EXPECT_FALSE(Showing("没有匹配的")) << Dump();
  Type("desktop-b");
  ASSERT_TRUE(Eventually([&] {
    std::optional<Shown> b = Find("option", "desktop-b");
    return b && b->Selected() && !Find("option", "desktop-c");
  })) << Dump();
  Key("Return");
  ASSERT_TRUE(Eventually([&] { return Showing("移除设备条件"); })) << Dump();
  EXPECT_TRUE(Eventually([&] {
    return ListedItems() == std::vector<int>{kItems + 2, kItems + 1, kItems};
  })) << Dump();
  Shot("device-filter");
}

}  // namespace
}  // namespace zuvi::desktopcli
