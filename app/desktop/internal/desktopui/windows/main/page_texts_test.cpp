// Every page of the main window, against the real service, in each interface language: the texts
// a page shows are in that language, and no label is cut by its box.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/windows/main/main_window.h"
#include "app/desktop/internal/desktopui/windows/main/own_service_test_util.h"
#include "app/desktop/internal/desktopui/windows/main/screen_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/builtin_plugins.h"
#include "app/desktop/internal/desktopui/workspaces/settings/sections.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "gui/headless_host.h"
#include "internal/localconfig/toml_writer.h"

namespace zuvi::desktopui::mainwindow {
namespace {

namespace fs = std::filesystem;

// The rail's pages and their untranslated labels, in the rail's order.
constexpr std::pair<std::string_view, std::string_view> kRailPages[] = {{"history", "历史"},
                                                                        {"devices", "设备"},
                                                                        {"plugins", "插件"},
                                                                        {"audit", "审计日志"},
                                                                        {"settings", "设置"}};

// The audit log's views besides the one it opens with: their sidebar labels and titles.
struct AuditView {
  std::string_view view, label, title;
};
constexpr AuditView kAuditViews[] = {{"audit-system", "系统与信任", "系统与信任事件"},
                                     {"audit-perf", "性能统计", "性能统计"}};

// Whether text is pattern with each of its printf conversions ("%s", "%d", "%.1f", ...) filled by
// some non-empty text; "%%" stands for "%".
bool FilledFrom(std::string_view pattern, std::string_view text) {
  std::vector<std::string> pieces(1);  // the literal texts around the conversions
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      pieces.back() += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (pattern[i] == '%' && j < pattern.size() &&
           (pattern[j] == '.' || (pattern[j] >= '0' && pattern[j] <= '9'))) {
      ++j;
    }
    if (pattern[i] == '%' && j < pattern.size() &&
        std::string_view("sdfgu").find(pattern[j]) != std::string_view::npos) {
      pieces.emplace_back();
      i = j;
      continue;
    }
    pieces.back() += pattern[i];
  }
  if (pieces.size() == 1 || !text.starts_with(pieces.front())) return false;
  size_t at = pieces.front().size();
  for (size_t k = 1; k + 1 < pieces.size(); ++k) {
    const size_t found = pieces[k].empty() ? at + 1 : text.find(pieces[k], at + 1);
    if (found == std::string_view::npos || found > text.size()) return false;
    at = found + pieces[k].size();
  }
  const std::string& last = pieces.back();
  return text.size() >= at + 1 + last.size() && text.ends_with(last);
}

// The window's first size and its smallest one.
constexpr gui::Size kFirstSize{1100, 720}, kSmallestSize{600, 480};

// Whether the text holds a Han character (the unified ideographs and their first extension).
bool HasHan(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len == 3 && i + 2 < s.size()) {
      const uint32_t cp = (uint32_t(c & 0x0F) << 12) |
                          (uint32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                          (uint32_t(static_cast<unsigned char>(s[i + 2]) & 0x3F));
      if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF)) return true;
    }
    i += size_t(len);
  }
  return false;
}

class PageTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OwnService::Built()) GTEST_SKIP() << "vazez is not built";
    ASSERT_TRUE(service_.Start());
    window_ = NewMainWindow(base::Context::Background(),
                            MainWindowHost{.socket = service_.sock(), .wake = [this] { Woken(); }});
    screen_.SetView([this](gui::Ui& ui) { window_->View(ui); });
    ASSERT_TRUE(Until([&] { return window_->Loaded(); }));
  }
  void TearDown() override {
    if (window_) window_->Close();
    window_.reset();
  }
  void Woken() { wakes_.Wake(); }
  // Frames (the screen's clock moving on, so that motions end) until pred holds; gives up after
  // 60 s however often the window is woken.
  [[nodiscard]] bool Until(const std::function<bool()>& pred) {
    return wakes_.FramesUntil(
        [&] {
          clock_.Advance(200);
          screen_.Frame();
        },
        pred);
  }
  // Frames until the page has answered its reads and its motions have ended: a frame drawn with
  // no read of the service in flight or waiting to be applied is followed by one that shows the
  // same with none still (a frame may start reads, or set what the next starts), after which the
  // screen wants no frame at once (a motion runs: later ones, a timer or a steady animation, do
  // not count). The clock moves on for every frame but that second one, unless a motion runs.
  // Between frames it waits for a wake while reads are in flight, 200 ms at most; gives up after
  // 60 s.
  void Settle() {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::seconds(60);
    auto motion = [&] { return screen_.scheduler().FrameAsked(); };
    std::string last;
    bool idle = false;
    while (true) {
      ASSERT_LT(steady_clock::now(), deadline) << "never settled\n" << last;
      const int seen = wakes_.Seen();
      if (!idle || motion()) clock_.Advance(200);
      screen_.Frame();
      std::string now = screen_.Accessibility().Dump();
      const bool was_idle = idle;
      idle = window_->Idle();
      if (was_idle && idle && now == last && !motion()) return;
      last = std::move(now);
      if (!idle) {
        (void)wakes_.WaitAfter(
            seen, std::min(deadline, steady_clock::now() + std::chrono::milliseconds(200)));
      }
    }
  }
  [[nodiscard]] bool Click(gui::Role role, std::string_view name) {
    return Until([&] { return ClickNamed(screen_, role, name); });
  }
  void SetLanguage(std::string_view code) {
    api::Client c(service_.sock());
    api::Reply<api::ConfigState> state = c.Config(base::Context::Background());
    ASSERT_TRUE(state.ok());
    config::Config cfg = state.value.config;
    cfg.desktop.language = std::string(code);
    base::Result<std::string> text = config::EncodeToml(cfg);
    ASSERT_TRUE(text) << text.error().message();
    ASSERT_TRUE(c.SaveConfig(base::Context::Background(), state.value.revision, *text).ok());
  }

  // What the page shows now that is not in the language, and the labels its boxes cut.
  void Check(std::string_view language, const std::string& page) {
    const std::set<std::string_view> labels = Labels(language);
    const gui::Tree& tree = screen_.LastTree();
    std::set<std::string> seen;
    for (const gui::Node& n : tree.nodes()) {
      if (n.kind != gui::NodeKind::kText || n.geo.opacity <= 0 || n.geo.window.w <= 0) continue;
      const std::string text(tree.Text(n));
      if (text.empty() || !seen.insert(text).second || Untranslatable(text)) continue;
      if (Untranslated(language, text)) {
        faults_.push_back(std::string(language) + " " + page + ": untranslated \"" + text + "\"");
      }
    }
    for (const gui::CutText& c : screen_.CutTexts()) {
      if (!IsLabel(language, labels, c.text)) continue;
      faults_.push_back(std::string(language) + " " + page + ": cut \"" + c.text + "\" (" +
                        std::to_string(int(c.needed)) + " for " + std::to_string(int(c.room)) +
                        ")");
    }
    if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
      ASSERT_TRUE(
          screen_.SavePng(fs::path(dir) / ("page-" + page + "-" + std::string(language) + ".png")));
    }
  }
  // The catalogue's texts in the language: the labels a page may show whole.
  static std::set<std::string_view> Labels(std::string_view language) {
    std::set<std::string_view> out;
    for (const auto& [source, texts] : i18n::Embedded()) {
      out.insert(i18n::Translate(language, source));
    }
    return out;
  }
  // A text of the catalogue in the language as a page shows it: one of its labels, a text with
  // values filled into one of its patterns, or such texts joined by " · " (with names beside
  // them that are no catalogue's, such as a plugin's identifier).
  static bool IsLabel(std::string_view language, const std::set<std::string_view>& labels,
                      std::string_view text) {
    constexpr std::string_view kDot = " · ";
    if (text.find(kDot) != std::string_view::npos && !labels.contains(text) &&
        !IsFilled(language, text)) {
      bool any = false;
      for (size_t from = 0; from <= text.size();) {
        size_t end = text.find(kDot, from);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(from, end - from);
        any = any || labels.contains(part) || IsFilled(language, part);
        from = end + kDot.size();
      }
      return any;
    }
    return labels.contains(text) || IsFilled(language, text);
  }
  // Whether the text fills one of the catalogue's patterns in the language (its plural forms
  // included).
  static bool IsFilled(std::string_view language, std::string_view text) {
    for (const auto& [source, texts] : i18n::Embedded()) {
      if (language == "zh-CN" && FilledFrom(source, text)) return true;
      for (const auto& [form, translated] : texts) {
        const bool ours =
            form == language || (form.starts_with(language) && form.size() > language.size() &&
                                 form[language.size()] == '.');
        if (ours && FilledFrom(translated, text)) return true;
      }
    }
    return false;
  }
  // Texts that are the same in every language: the languages' own names.
  static bool Untranslatable(std::string_view text) {
    for (const i18n::SupportedLanguage& l : i18n::SupportedLanguages()) {
      if (text == l.Label) return true;
    }
    return false;
  }
  // A Chinese text outside the Chinese interface (in Japanese, whose texts hold Han characters
  // too: a catalogue text shown as its Chinese source).
  static bool Untranslated(std::string_view language, std::string_view text) {
    if (language == "zh-CN") return false;
    if (language != "ja") return HasHan(text);
    const auto entry = i18n::Embedded().find(text);
    return entry != i18n::Embedded().end() && i18n::Translate("ja", text) != text;
  }

  // Unfolds a workspace's sidebar (through its toggle button) unless it shows the item.
  void OpenSidebar(std::string_view item, std::string_view toggle) {
    if (screen_.Accessibility().FindNamed(gui::Role::kListItem, item) != nullptr) return;
    ASSERT_TRUE(Click(gui::Role::kButton, toggle)) << screen_.Accessibility().Dump();
    Settle();
  }
  // Opens the sidebar item with the (untranslated) label, waits for the page to show its title
  // and checks what it shows as view.
  void SidebarView(std::string_view language, const std::string& view, std::string_view label,
                   std::string_view title) {
    OpenSidebar(i18n::Translate(language, label), i18n::Translate(language, "切换侧栏"));
    ASSERT_TRUE(Click(gui::Role::kListItem, i18n::Translate(language, label)))
        << language << " " << view << "\n"
        << screen_.Accessibility().Dump();
    ASSERT_TRUE(Until([&] {
      return screen_.Accessibility().Dump().find(
                 "\"" + std::string(i18n::Translate(language, title)) + "\"") != std::string::npos;
    })) << language
        << " " << view << "\n"
        << screen_.Accessibility().Dump();
    Settle();
    Check(language, view);
  }
  // The view shown now, also at the window's smallest size.
  void AtBothSizes(std::string_view language, const std::string& view) {
    Check(language, view);
    screen_.SetSize(kSmallestSize);
    Settle();
    Check(language, view + "@" + std::to_string(int(kSmallestSize.w)));
    screen_.SetSize(kFirstSize);
    Settle();
  }
  // The built-in plugins' pages, after the marketplace the plugins page opens with.
  void BuiltinPluginPages(std::string_view language) {
    Check(language, "plugins");
    for (const plugins::BuiltinPluginEntry& e : plugins::BuiltinPlugins()) {
      SidebarView(language, "plugins-" + std::string(e.id), e.name, e.name);
    }
  }
  // The audit log's views, at the window's first size and at its smallest.
  void AuditViews(std::string_view language) {
    AtBothSizes(language, "audit");
    for (const auto& [view, label, title] : kAuditViews) {
      SidebarView(language, std::string(view), label, title);
      AtBothSizes(language, std::string(view));
    }
    SidebarView(language, "audit", "全部追踪", "复制生命周期追踪");
  }

  // Every rail page, and every settings area, in the language.
  void Walk(std::string_view language) {
    SetLanguage(language);
    ASSERT_TRUE(Until([&] {
      return screen_.Accessibility().FindNamed(gui::Role::kButton,
                                               i18n::Translate(language, "设置")) != nullptr ||
             screen_.Accessibility().Dump().find(i18n::Translate(language, "设置")) !=
                 std::string::npos;
    })) << language;
    for (const auto& [page, label] : kRailPages) {
      if (page == "settings") {
        window_->Open("settings");
      } else {
        ASSERT_TRUE(Click(gui::Role::kButton, i18n::Translate(language, label)) ||
                    Click(gui::Role::kTab, i18n::Translate(language, label)))
            << language << " " << page << "\n"
            << screen_.Accessibility().Dump();
      }
      Settle();
      if (page == "audit") {
        AuditViews(language);
        continue;
      }
      if (page == "plugins") {
        BuiltinPluginPages(language);
        continue;
      }
      if (page != "settings") {
        Check(language, std::string(page));
        continue;
      }
      // The settings open with their list of areas folded away.
      OpenSidebar(i18n::Translate(language, "通用"), i18n::Translate(language, "切换设置侧栏"));
      for (const settings::SectionSpec& section : settings::SectionTable()) {
        for (const settings::ItemSpec& item : section.items) {
          ASSERT_TRUE(Click(gui::Role::kListItem, i18n::Translate(language, item.label)))
              << language << " settings " << item.id << "\n"
              << screen_.Accessibility().Dump();
          Settle();
          Check(language, "settings-" + std::string(item.id));
        }
      }
    }
  }

  OwnService service_;
  base::ManualClock clock_;
  gui::HeadlessHost screen_{clock_, gui::HeadlessOptions{.size = kFirstSize}};
  std::unique_ptr<MainWindow> window_;
  WindowWakes wakes_;
  std::vector<std::string> faults_;
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// One case per language, so that the languages are walked in several processes at once.
class EveryPage : public PageTextsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryPage, ShowsItsTextsInTheLanguageAndCutsNoLabel) {
  Walk(GetParam());
  EXPECT_TRUE(faults_.empty()) << Lines(faults_);
}

INSTANTIATE_TEST_SUITE_P(Languages, EveryPage,
                         ::testing::Values("zh-CN", "en", "ja", "pt-BR", "ru", "de"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace zuvi::desktopui::mainwindow
