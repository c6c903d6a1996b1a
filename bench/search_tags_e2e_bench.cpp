// The history search and the tags end to end, as a user goes through them, in the main window
// (drawn headless at 1x on the real clock, 1100 x 720) against a real vazez whose profile holds
// the benchmark history (bench/history_bench_data.h, 100,000 items; every seventh tagged "work",
// each with one of 48 more tags):
//
//  - "#work" typed into the search field offers the tag with its count, which is the service's
//    own (POST /v1/history/search/counts of the same query); Enter makes it a chip, and the
//    list shows only items tagged "work";
//  - the tag editor of the selected item creates the tag "projx" in blue: config.toml holds the
//    colour under the tag's digest, and the item carries the tag;
//  - the tag manager's sidebar switch for "projx", off then on, saves the choice (config.toml)
//    and the sidebar leaves it out, then lists it.
//
//   zuvi_search_tags_e2e_bench [--items=100000] [--dir=/tmp] [--reuse] [--shots=DIR]
//
// The seed is kept in the directory (--reuse takes it again) and copied for the run, which
// changes it. --shots writes pictures of the suggestions, the filter popover, the editor and
// the manager, light and dark. Prints each check; exits 1 when one fails.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/field.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "base/fs.h"
#include "base/json.h"
#include "bench/bench_window.h"
#include "bench/history_bench_data.h"
#include "bench/service_bench_util.h"
#include "internal/localapi/localapi.h"

namespace {

namespace fs = std::filesystem;
namespace du = zuvi::desktopui;
using zuvi::bench::BenchWindow;

constexpr int kTagCount = 48;
constexpr std::string_view kNewTag = "projx";

std::string TagOf(int64_t n) {
  const int k = static_cast<int>(n % kTagCount);
  return k % 2 == 0 ? fmt::format("标签{:02}", k) : fmt::format("tag{:02}", k);
}

int failures = 0;

// Prints one check's outcome.
bool Check(bool ok, std::string_view what) {
  fmt::print("{} {}\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
  return ok;
}

// The live model shows the results of the search as it stands.
bool Settled(BenchWindow& w) {
  const du::ViewState& v = w.view();
  return !v.live->loading && du::LiveQueryKey(v) == v.live->displayed_key;
}

// The number in a count label such as "14,286 项".
int64_t NumberIn(std::string_view label) {
  int64_t n = -1;
  for (char c : label) {
    if (c >= '0' && c <= '9') n = (n < 0 ? 0 : n * 10) + (c - '0');
  }
  return n;
}

// The service's count of q.
int64_t ServiceCount(const std::string& socket, const du::HistorySearchQuery& q) {
  zuvi::api::Client client(socket);
  auto counts =
      client.CountHistorySearches(zuvi::base::Context::Background(), {du::SearchQueryValue(q)});
  return counts.ok() && counts->counts.size() == 1 ? counts->counts[0] : -1;
}

// Whether some element left of x shows text (the sidebar lies at the window's left edge).
bool ShownLeftOf(BenchWindow& w, std::string_view text, int x) {
  const zuvi::gui::Tree& t = w.screen().LastTree();
  for (const zuvi::gui::Node& n : t.nodes()) {
    if (t.Text(n) == text && n.geo.window.w > 0 && n.geo.window.x < x) return true;
  }
  return false;
}

// The line of config.toml under section that holds key, or "" (the same digest keys both the
// colour and the sidebar tables).
std::string ConfigEntry(const fs::path& dir, std::string_view section, std::string_view key) {
  std::string text = zuvi::base::ReadFile((dir / "config.toml").string(), 1 << 20).value_or("");
  std::string_view rest = text;
  bool in = false;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t indent = line.find_first_not_of(' ');
    if (indent != std::string_view::npos) line.remove_prefix(indent);
    if (line.starts_with('[')) in = line == fmt::format("[{}]", section);
    if (in && line.find(key) != std::string_view::npos) return std::string(line);
  }
  return "";
}

// Draws frames for a moment, so that what the last input started (focus, motion) is done.
void Settle(BenchWindow& w, int ms = 300) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  (void)w.FramesUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

// Writes what the window shows as <name>-light.png and <name>-dark.png into shots (nothing
// without a folder).
void Pictures(BenchWindow& w, const fs::path& shots, const std::string& name) {
  if (shots.empty()) return;
  const std::string theme = w.view().theme;
  for (bool dark : {false, true}) {
    w.view().theme = dark ? "dark" : "light";
    Settle(w, 600);  // transitions and popovers at their new look
    const fs::path file = shots / (name + (dark ? "-dark.png" : "-light.png"));
    if (!w.screen().SavePng(file)) fmt::print(stderr, "could not write {}\n", file.string());
  }
  w.view().theme = theme;
  w.Frame();
}

}  // namespace

int main(int argc, char** argv) {
  auto args = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  bool reuse = false;
  fs::path shots;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--reuse") reuse = true;
    if (a.starts_with("--shots=")) shots = std::string(a.substr(8));
  }
  if (!shots.empty()) fs::create_directories(shots);
  const fs::path seed = args.dir / "zuvi_search_tags_e2e_seed";
  if (!zuvi::bench::SeedProfileOnce(seed, args.items, reuse,
                                    [](int64_t n) { return std::vector<std::string>{TagOf(n)}; })) {
    return 1;
  }
  const fs::path dir = args.dir / "zuvi_search_tags_e2e";
  zuvi::bench::CopyProfile(seed, dir);
  const fs::path exe = fs::path(argv[0]).parent_path() / "vazez";
  zuvi::bench::Service service = zuvi::bench::Service::Start(exe, dir);
  if (!service.ok()) return 1;
  const std::string& socket = service.socket();
  if (!Check(ServiceCount(socket, du::AllHistoryQuery()) == args.items,
             fmt::format("the service holds the {} items seeded", args.items))) {
    return 1;
  }

  BenchWindow w(socket, {1100, 720});
  du::ViewState& v = w.view();
  if (!Check(w.FramesUntil([&] {
        return w.desktop().HistoryReady() && !du::LiveHistoryRows(v).entries.empty();
      }),
             "the history shows")) {
    return 1;
  }

  // "#work" offers the tag with the service's count; Enter makes it a chip.
  if (!Check(w.ClickNamed(zuvi::gui::Role::kComboBox, "搜索历史"), "the search field is there")) {
    return 1;
  }
  w.screen().TypeText("#work");
  size_t row = SIZE_MAX;
  const bool offered = w.FramesUntil([&] {
    du::search::Suggestions s = du::search::SuggestionRows(v);
    for (size_t i = 0; i < s.rows.size(); ++i) {
      if (s.rows[i].ID == "tag:work" && !s.rows[i].Detail.empty()) row = i;
    }
    return row != SIZE_MAX;
  });
  if (!Check(offered, "\"#work\" offers the tag work with a count")) {
    for (const auto& r : du::search::SuggestionRows(v).rows) {
      fmt::print("  row {} \"{}\" {}\n", r.ID, r.Label, r.Detail);
    }
    return 1;
  }
  {
    du::search::Suggestions s = du::search::SuggestionRows(v);
    const int64_t shown = NumberIn(s.rows[row].Detail);
    const int64_t counted = ServiceCount(socket, s.queries[row]);
    Check(shown == counted && counted == (args.items + 6) / 7,
          fmt::format("its count \"{}\" is the service's count of the same query ({})",
                      s.rows[row].Detail, counted));
  }
  Pictures(w, shots, "search-suggestions-100k");
  w.screen().PressKey(zuvi::gui::KeyCode::kEnter);
  const bool filtered =
      w.FramesUntil([&] { return du::CurrentSearch(v).conditions.tag == "work" && Settled(w); });
  Check(filtered, "Enter sets the tag condition and the list follows it");
  Check(w.screen().Accessibility().Dump().find("移除标签条件") != std::string::npos,
        "the condition shows as a chip in the field");
  bool all_tagged = !du::LiveHistoryRows(v).entries.empty();
  for (const du::Entry& e : du::LiveHistoryRows(v).entries) {
    all_tagged &= std::find(e.tags.begin(), e.tags.end(), "work") != e.tags.end();
  }
  Check(all_tagged, fmt::format("the {} rows loaded are all tagged work",
                                du::LiveHistoryRows(v).entries.size()));

  // The filter popover with its counted chips.
  Check(w.ClickAnyNamed("筛选条件") &&
            w.FramesUntil([&] { return w.screen().Bounds("filter-popover").has_value(); }),
        "the filter popover opens");
  Pictures(w, shots, "search-filter-popover-100k");
  Check(w.ClickAnyNamed("筛选条件") &&
            w.FramesUntil([&] { return !w.screen().Bounds("filter-popover").has_value(); }),
        "the filter button closes it again");

  // The tag editor of the first row creates "projx" in blue.
  const std::string item = du::LiveHistoryRows(v).entries.front().id;
  du::SelectEntry(v, item);
  Check(w.FramesUntil([&] { return w.ClickAnyNamed("添加标签") && du::history::TagEditorOpen(v); }),
        "the detail's add button opens the tag editor");
  Settle(w);  // the editor's field takes the focus once it is drawn
  w.screen().TypeText(kNewTag);
  Settle(w);
  w.screen().PressKey(zuvi::gui::KeyCode::kTab);
  Settle(w);
  const du::history::TagDraft draft = du::history::TagEditorDraft(v);
  Check(draft.text == kNewTag && draft.color == "blue",
        fmt::format("the editor offers to create projx, Tab turns its colour to blue (\"{}\", {})",
                    draft.text, draft.color));
  Pictures(w, shots, "tag-editor-100k");
  w.screen().PressKey(zuvi::gui::KeyCode::kEnter);
  const std::string digest = du::TagColorKey(kNewTag);
  std::string colour_line;
  const bool coloured = w.FramesUntil([&] {
    colour_line = ConfigEntry(dir, "desktop.tag_colors", digest);
    return colour_line.find("\"blue\"") != std::string::npos;
  });
  Check(coloured, "config.toml holds the colour under the tag's digest: " + colour_line);
  Check(w.FramesUntil([&] {
    auto got = zuvi::api::Client(socket).GetHistory(zuvi::base::Context::Background(), item);
    return got.ok() && std::find(got->tags.begin(), got->tags.end(), kNewTag) != got->tags.end();
  }),
        "the item carries the tag at the service");

  // The manager's sidebar switch: off takes projx out of the sidebar, on brings it back, each
  // saved under the tag's digest.
  const std::string switch_name = fmt::format("在侧边栏显示 #{}", kNewTag);
  for (bool on : {false, true}) {
    const std::string look = on ? "on" : "off";
    Check(w.FramesUntil(
              [&] { return w.ClickAnyNamed("管理标签") && du::history::TagManagerOpen(v); }),
          "the sidebar's manage action opens the tag manager");
    Settle(w);
    if (!w.screen().Accessibility().FindNamed(zuvi::gui::Role::kSwitch, switch_name)) {
      w.screen().TypeText(kNewTag);  // the filter field has the focus
      Settle(w);
    }
    if (on) Pictures(w, shots, "tag-manager-100k");
    Check(w.ClickNamed(zuvi::gui::Role::kSwitch, switch_name),
          "the manager lists projx with its sidebar switch, switched " + look);
    std::string sidebar_line;
    const bool saved = w.FramesUntil([&] {
      sidebar_line = ConfigEntry(dir, "desktop.tag_sidebar", digest);
      return sidebar_line.find(on ? "true" : "false") != std::string::npos;
    });
    Check(saved, "config.toml holds the sidebar choice: " + sidebar_line);
    Check(w.ClickNamed(zuvi::gui::Role::kButton, "完成") &&
              w.FramesUntil([&] { return !du::history::TagManagerOpen(v); }),
          "\"完成\" closes the manager");
    Settle(w);
    Check(ShownLeftOf(w, kNewTag, 260) == on,
          on ? "the sidebar lists projx" : "the sidebar does not list projx");
  }
  Pictures(w, shots, "sidebar-with-new-tag-100k");

  service.Stop();
  if (failures == 0) fs::remove_all(dir);  // else left for a look
  fmt::print("{}\n",
             failures == 0 ? "every check passed" : fmt::format("{} checks failed", failures));
  return failures == 0 ? 0 : 1;
}
