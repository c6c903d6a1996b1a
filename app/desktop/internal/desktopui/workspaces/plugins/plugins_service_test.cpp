// The plugins workspace against the real service: a vazez started with a profile of its own and
// a local catalogue holding one Lua processor with settings (a required tag, a bounded number and
// a write-only token), at version 1.0.0 until a test publishes another.
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspace.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/classification_settings.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/dialogs.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/hub.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/installs.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/lifecycle.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_calls.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/security_settings.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/wetype_pairing.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/workspace.h"
#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "gui/headless_host.h"
#include "gui/image_loader.h"

namespace zuvi::desktopui::plugins {
namespace {

namespace fs = std::filesystem;
using desktopui::testing::CountingWaker;

constexpr std::string_view kPlugin = "me.tagger";

std::string Spec(std::string_view version) {
  return "id = \"me.tagger\"\nversion = \"" + std::string(version) +
         "\"\napi_version = 1\ncapabilities = [\"processor\"]\n";
}
constexpr std::string_view kScriptBody =
    "local tag, limit, token = 'none', 0, nil\n"
    "function P.init(h, cfg)\n"
    "  tag = cfg.tag or 'none'; limit = cfg.limit or 0; token = cfg.token\n"
    "end\n"
    "function P.process(c)\n"
    "  c:add_tag(tag); c:add_tag('limit-' .. string.format('%d', limit))\n"
    "  if token and #token > 0 then c:add_tag('with-token') end\n"
    "end\n"
    "return P\n";
// Tags every copy with its tag, the limit and whether it holds a token (never the token).
std::string Script(std::string_view version) {
  return "local P = {id='me.tagger', version='" + std::string(version) +
         "', api_version=1, capabilities={'processor'}}\n" + std::string(kScriptBody);
}
constexpr std::string_view kSchema =
    R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
    R"("type":"object","additionalProperties":false,"required":["tag","limit"],"properties":{)"
    R"("tag":{"type":"string","title":"Tag","minLength":1},)"
    R"("limit":{"type":"integer","title":"Limit","minimum":1,"maximum":10,"default":3},)"
    R"("token":{"type":"string","title":"Token","writeOnly":true}}})";

std::string Sha256Hex(std::string_view bytes) {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return base::EncodeHex(std::span<const uint8_t>(digest));
}

void Write(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The service's plugin calls, counting the catalogue requests.
class CountingCalls final : public PluginCalls {
 public:
  explicit CountingCalls(std::shared_ptr<PluginCalls> real) : real_(std::move(real)) {}
  int marketplace_calls() const { return market_.load(); }

  api::Reply<api::PluginMarketplace> Marketplace(const base::Context& ctx,
                                                 bool refresh) const override {
    ++market_;
    return real_->Marketplace(ctx, refresh);
  }
  api::Reply<api::PluginInfo> Install(const base::Context& ctx,
                                      const api::PluginInstallRequest& request) const override {
    return real_->Install(ctx, request);
  }
  api::Reply<std::vector<api::PluginInfo>> Plugins(const base::Context& ctx) const override {
    return real_->Plugins(ctx);
  }
  api::Reply<api::ConfigState> Config(const base::Context& ctx) const override {
    return real_->Config(ctx);
  }
  api::Reply<api::PluginInfo> Start(const base::Context& ctx, std::string_view id) const override {
    return real_->Start(ctx, id);
  }
  api::Reply<api::PluginInfo> Stop(const base::Context& ctx, std::string_view id) const override {
    return real_->Stop(ctx, id);
  }
  base::Status Uninstall(const base::Context& ctx, std::string_view id) const override {
    return real_->Uninstall(ctx, id);
  }
  api::Reply<api::PluginInfo> Rollback(const base::Context& ctx,
                                       std::string_view id) const override {
    return real_->Rollback(ctx, id);
  }
  api::Reply<api::PluginInfo> CreateInstance(
      const base::Context& ctx, const api::PluginInstanceCreate& request) const override {
    return real_->CreateInstance(ctx, request);
  }
  api::Reply<api::PluginSettings> Settings(const base::Context& ctx,
                                           std::string_view id) const override {
    return real_->Settings(ctx, id);
  }
  api::Reply<api::PluginSettings> SaveSettings(const base::Context& ctx, std::string_view id,
                                               const api::PluginSettingsEdit& edit) const override {
    return real_->SaveSettings(ctx, id, edit);
  }
  api::Reply<api::PeerStatus> PairChannel(const base::Context& ctx,
                                          const api::ChannelPairRequest& request) const override {
    return real_->PairChannel(ctx, request);
  }

 private:
  std::shared_ptr<PluginCalls> real_;
  mutable std::atomic<int> market_{0};
};

class PluginsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(vazeztest::BinDir() + "/vazez")) GTEST_SKIP() << "vazez is not built";
    char tmpl[] = "/tmp/zuvi-plugins-e2e-XXXXXX";
    home_ = mkdtemp(tmpl);
    sock_ = home_ + "/zuvi.sock";
    catalogue_ = home_ + "/catalogue";
    Publish("1.0.0");
    // No peer channel: services of other tests on this machine would otherwise show up here.
    ASSERT_TRUE(base::AtomicReplace(home_ + "/config.toml",
                                    "[plugins.instances.\"builtin.p2p\"]\nenabled = false\n"));
    StartService();
    calls_ = NewApiPluginCalls(api::Client(sock_));
    desk_ = std::make_unique<Desktop>(base::Context::Background(),
                                      NewApiLiveClient(api::Client(sock_)));
    desk_->BindWake(waker_);
    v().language = "zh-CN";
    ws_ = NewPluginsWorkspace(v(), {.calls = calls_});
    env_ = PluginsEnv{PluginsWorkspaceModel(*ws_), calls_};
    host_.ui().SetImageLoader(&loader_);
    v().page = "plugins";
  }
  void TearDown() override {
    host_.ui().SetImageLoader(nullptr);
    if (desk_) desk_->Close();
    StopService();
    if (!home_.empty()) fs::remove_all(home_);
  }
  // Puts the tagger at version into the catalogue, in place of any other version.
  void Publish(std::string_view version) {
    fs::create_directories(catalogue_ + "/tagger");
    Write(catalogue_ + "/tagger/spec.toml", Spec(version));
    Write(catalogue_ + "/tagger/main.lua", Script(version));
    Write(catalogue_ + "/tagger/settings.schema.json", kSchema);
    Write(catalogue_ + "/catalogue.json",
          R"({"version":1,"plugins":[{"id":"me.tagger","name":"Tagger","version":")" +
              std::string(version) +
              R"(","summary":"Tags every copy","repository":"tagger","ref":")" +
              Sha256Hex(Script(version)) + R"("}]})");
  }
  void StartService(bool with_catalogue = true) {
    std::vector<std::string> extra;
    if (with_catalogue) extra.push_back("ZUVI_PLUGIN_CATALOGUE=" + catalogue_);
    service_ = vazeztest::StartVazez(sock_, {}, vazeztest::ServiceEnv(home_, sock_, extra));
    ASSERT_NE(service_, nullptr);
  }
  void StopService() {
    if (!service_) return;
    api::Client c(sock_);
    auto inst = c.Service(base::Context::Background());
    if (inst.ok()) (void)c.StopService(base::Context::Background(), inst->id);
    (void)service_->Wait();
    service_.reset();
  }

  // One frame of the workspace the way the shell lays it out.
  void Frame(bool dark = false) {
    kit_ = desktopkit::For(dark);
    host_.SetView([&, dark](gui::Ui& ui) {
      WorkspaceFrame f{ui, v(), kit_, dark, 1, 1100, hosts_};
      WorkspaceLayout layout = ws_->Build(f);
      ui.Root().Background(kit_.WorkspaceCanvas()).Direction(gui::Direction::kRow).Children([&] {
        ui.Column("sidebar").Width(gui::Length::Px(220)).Shrink(0).Children(layout.props.Sidebar);
        ui.Column("main")
            .Grow(1)
            .Basis(gui::Length::Px(0))
            .MinWidth(gui::Length::Px(0))
            .Children([&] {
              ui.Row("toolbar").Shrink(0).Gap(8).Children(layout.props.Toolbar);
              layout.content();
              if (layout.overlay) layout.overlay();
            });
      });
    });
    host_.Frame();
    loader_.RunPending();
  }
  // Polls the live model and draws until pred holds, waiting for a wake in between; false once a
  // minute has passed (a page that keeps waking without ever getting there).
  [[nodiscard]] bool FramesUntil(const std::function<bool()>& pred) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
      int seen = waker_->count();
      desk_->Poll();
      Frame();
      if (pred()) return true;
      if (!waker_->WaitPast(seen)) return false;
    }
    ADD_FAILURE() << "still waiting after a minute: busy=" << live().busy
                  << " connected=" << live().connected << "\n"
                  << host_.Accessibility().Dump();
    return false;
  }
  bool Shows(std::string_view text) {
    const gui::Tree& t = host_.LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n) == text) return true;
    }
    for (const gui::AccessibleNode& n : host_.Accessibility().nodes) {
      if (n.name == text || n.description == text || n.value_text == text) return true;
    }
    return false;
  }
  // Clicks the first element of the role with the accessible name.
  void ClickNamed(gui::Role role, std::string_view name) {
    gui::AccessibleTree tree = host_.Accessibility();
    const gui::AccessibleNode* n = tree.FindNamed(role, name);
    ASSERT_NE(n, nullptr) << name << "\n" << tree.Dump();
    std::optional<gui::Rect> r = host_.ui().BoundsOf(n->id);
    ASSERT_TRUE(r);
    host_.Click(gui::Point{r->x + r->w / 2, r->y + r->h / 2});
    Frame();
  }
  // Clicks the element with the literal key.
  void ClickKey(std::string_view key) {
    std::optional<gui::Rect> r = host_.Bounds(key);
    ASSERT_TRUE(r) << key << "\n" << host_.Accessibility().Dump();
    ClickAt(*r);
  }
  // Clicks the button with the accessible name inside the open dialog.
  void ClickInDialog(std::string_view name) {
    gui::AccessibleTree tree = host_.Accessibility();
    const gui::AccessibleNode* found = nullptr;
    const std::function<void(uint32_t, bool)> walk = [&](uint32_t i, bool in_dialog) {
      const gui::AccessibleNode& n = tree.nodes[i];
      in_dialog = in_dialog || n.role == gui::Role::kDialog || n.role == gui::Role::kAlertDialog;
      if (in_dialog && !found && n.role == gui::Role::kButton && n.name == name) found = &n;
      for (uint32_t c : n.children) walk(c, in_dialog);
    };
    walk(0, false);
    ASSERT_NE(found, nullptr) << name << "\n" << tree.Dump();
    std::optional<gui::Rect> r = host_.ui().BoundsOf(found->id);
    ASSERT_TRUE(r);
    ClickAt(*r);
  }
  void ClickAt(const gui::Rect& r) {
    host_.Click(gui::Point{r.x + r.w / 2, r.y + r.h / 2});
    Frame();
  }
  void TypeInto(std::string_view field, std::string_view text) {
    ClickNamed(gui::Role::kTextField, field);
    host_.PressKey(gui::KeyCode::kEnd);
    host_.TypeText(text);
    Frame();
  }
  void Shots(const std::string& name) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    fs::create_directories(dir);
    for (bool dark : {false, true}) {
      Frame(dark);
      ASSERT_TRUE(
          host_.SavePng(fs::path(dir) / (name + (dark ? "-dark.png" : "-light.png"))).has_value());
    }
    Frame();
  }
  const api::PluginInfo* Plugin(std::string_view id = kPlugin) {
    for (const api::PluginInfo& p : live().external_plugins) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }
  std::vector<std::string> TagsOfANewCopy(std::string request_id) {
    api::SubmitInput in = vazeztest::TextSubmission("copied " + request_id, request_id);
    in.local_only = true;
    api::Client c(sock_);
    auto res = c.Submit(base::Context::Background(), in);
    EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error().message());
    if (!res.ok()) return {};
    auto page = c.ListHistory(base::Context::Background(), "", "");
    EXPECT_TRUE(page.ok());
    if (!page.ok()) return {};
    for (const api::HistoryItem& item : page->items) {
      if (item.id == res->history_id) return item.tags;
    }
    ADD_FAILURE() << "the copy is not in the history";
    return {};
  }
  // The test plugin as the keyboard app's channel backend, installed from a directory of this
  // computer and enabled (such a backend starts at once).
  void InstallKeyboardApp() {
    const std::string src = home_ + "/keyboard";
    fs::create_directories(src);
    fs::copy_file(vazeztest::BinDir() + "/zuvi_testplugin", src + "/zuvi_testplugin");
    fs::permissions(src + "/zuvi_testplugin", fs::perms::owner_all);
    // Read in one go: the sanitized executable is tens of megabytes.
    const std::string exe =
        base::ReadFile(src + "/zuvi_testplugin", size_t{1} << 30).value_or(std::string());
    const std::string spec =
        R"({"id":"zuvi.wxime","version":"1.0.0","api_version":1,"capabilities":["sync_backend"],)"
        R"("transport_kind":"object_store","external_channels":true})";
    Write(src + "/scenario.json", R"({"spec":)" + spec + R"(,"pair":{"name":"Phone space"}})");
    // A channel backend runs in the engine's directory: its scenario is named by its full path.
    Write(src + "/plugin.json", R"({"executable":"zuvi_testplugin","args":[")" + src +
                                    R"(/scenario.json"],"spec":)" + spec + "}");
    api::PluginInstallRequest req;
    req.repository = src;
    req.ref = Sha256Hex(exe);
    req.enable = true;
    auto installed = api::Client(sock_).InstallPlugin(base::Context::Background(), req);
    ASSERT_TRUE(installed.ok()) << installed.status.error().message();
  }
  void TypeCodeAndEnter(std::string_view code) {
    ClickNamed(gui::Role::kTextField, "6 位配对码");
    host_.TypeText(code);
    Frame();
    host_.PressKey(gui::KeyCode::kEnter);
    Frame();
  }
  PluginSettingsForm* Form() { return env_.model->page.form.get(); }
  ViewState& v() { return desk_->view(); }
  LiveState& live() { return desk_->live(); }

  std::string home_, sock_, catalogue_;
  std::unique_ptr<platform::Process> service_;
  std::shared_ptr<PluginCalls> calls_;
  std::shared_ptr<CountingWaker> waker_ = std::make_shared<CountingWaker>();
  std::unique_ptr<Desktop> desk_;
  std::unique_ptr<Workspace> ws_;
  PluginsEnv env_;
  gui::ImageLoader loader_{{.threads = 0}};
  gui::HeadlessHost host_{base::RealClock(), gui::HeadlessOptions{{1100, 900}, 1}};
  desktopkit::Kit kit_ = desktopkit::For(false);
  HostToolbars hosts_;
};

bool Has(const std::vector<std::string>& tags, std::string_view tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

TEST_F(PluginsServiceTest, ALuaProcessorIsInstalledEnabledConfiguredAndTagsTheNextCopy) {
  // The catalogue is read from the local directory.
  ASSERT_TRUE(FramesUntil([&] { return live().marketplace.plugins.size() == 1; }));
  const api::MarketplaceEntry entry = live().marketplace.plugins[0];
  EXPECT_EQ(entry.id, kPlugin);
  EXPECT_EQ(entry.repository, catalogue_ + "/tagger");

  // Installed (not enabled), then enabled: a Lua plugin joins plugins.lua.
  ASSERT_TRUE(
      InstallMarketplacePlugin(v(), env_, "Tagger", entry.id, EntryInstallRequest(entry, false)));
  ASSERT_TRUE(FramesUntil([&] { return Plugin() != nullptr && env_.model->installs.empty(); }));
  EXPECT_EQ(Plugin()->kind, "lua");
  EXPECT_FALSE(Plugin()->configured_enabled);
  ClickNamed(gui::Role::kButton, "启用");  // the inspector's button
  ASSERT_TRUE(FramesUntil([&] {
    const std::vector<std::string>& lua = live().config.config.plugins.lua;
    return !live().busy && std::find(lua.begin(), lua.end(), kPlugin) != lua.end();
  }));

  // After a restart of the service it runs and asks for its settings.
  StopService();
  StartService();
  ASSERT_TRUE(FramesUntil([&] {
    const api::PluginInfo* p = Plugin();
    return live().connected && p && !p->running_version.empty() && p->needs_settings;
  }));
  OpenPluginSettings(v(), *env_.model, kPlugin);
  ASSERT_TRUE(FramesUntil([&] { return Form() && Form()->ready && !live().busy; }));
  EXPECT_TRUE(Shows("需要配置"));
  EXPECT_FALSE(Form()->IsDirty());
  Shots("plugins-e2e-needs-settings");
  EXPECT_TRUE(Has(TagsOfANewCopy("e2e-before"), "none"));

  // Filled in and saved: a clean form without a restart note, and the next copy carries the tag.
  // An emptied tag is refused before anything is sent.
  TypeInto("Tag", "x");
  host_.PressKey(gui::KeyCode::kBackspace);
  Frame();
  Frame();
  EXPECT_FALSE(Form()->last_valid);
  EXPECT_TRUE(Shows("请修正无效配置项后再保存。"));
  Shots("plugins-e2e-invalid");
  TypeInto("Tag", "blue");
  TypeInto("Token", "s3cret");
  // The limit is left at the default it shows, which the save sends.
  ASSERT_TRUE(FramesUntil([&] { return Form()->IsDirty(); }));
  Shots("plugins-e2e-dirty");
  ASSERT_TRUE(FramesUntil([&] { return !live().busy; })) << "busy since " << live().busy_since;
  ClickNamed(gui::Role::kButton, "保存");
  ASSERT_TRUE(FramesUntil([&] { return !live().busy && !Form()->IsDirty(); }))
      << "form: " << Form()->message << "; live: " << live().message;
  EXPECT_FALSE(Form()->state.restart_required);
  EXPECT_FALSE(host_.Bounds("restart").has_value());
  // The plugin's state comes with the list the live model reads again at once after a save.
  EXPECT_TRUE(FramesUntil([&] { return Plugin() && !Plugin()->needs_settings; }));
  Shots("plugins-e2e-saved");
  const std::vector<std::string> tags = TagsOfANewCopy("e2e-after");
  EXPECT_TRUE(Has(tags, "blue"));
  EXPECT_TRUE(Has(tags, "limit-3"));
  EXPECT_TRUE(Has(tags, "with-token"));

  // Opened again, the token is stored and not read back.
  ApplyNavigationChange(v(), env_, "marketplace");
  Frame();
  ApplyNavigationChange(v(), env_, kPlugin);
  ASSERT_TRUE(FramesUntil([&] { return Form() && Form()->ready && !live().busy; }));
  EXPECT_EQ(Form()->state.secrets["/token"], true);
  EXPECT_EQ(Form()->state.values.text.find("s3cret"), std::string::npos);
  EXPECT_TRUE(Shows("已加密保存"));
  Shots("plugins-e2e-reopened");

  // Another client saves meanwhile: this form's save meets the conflict and keeps its edits.
  auto other = calls_->SaveSettings(
      base::Context::Background(), kPlugin,
      {.revision = Form()->state.revision, .values = {R"({"tag":"green","limit":5})"}});
  ASSERT_TRUE(other.ok()) << other.status.error().message();
  TypeInto("Tag", "-x");
  ASSERT_TRUE(Form()->IsDirty());
  ClickNamed(gui::Role::kButton, "保存");
  ASSERT_TRUE(FramesUntil([&] { return !live().busy && !Form()->message.empty(); }));
  EXPECT_EQ(Form()->message, "数据已变化。请刷新后重试。");
  EXPECT_TRUE(Form()->IsDirty());
  EXPECT_EQ(Form()->values.at("tag").string_value(), "blue-x");
  Shots("plugins-e2e-conflict");
}

TEST_F(PluginsServiceTest, ACatalogueInstallIsUpdatedRolledBackAndUninstalledThroughThePage) {
  // The confirmations open at once, where their buttons are clicked.
  host_.ui().SetReducedMotion(true);
  ApplyNavigationChange(v(), env_, "marketplace");
  ASSERT_TRUE(FramesUntil([&] { return live().marketplace.plugins.size() == 1; }));

  // Version 1 from the inspector: a marketplace plugin, with nothing to update or roll back. A
  // progress toast stands while it installs, the outcome takes its place, and the card is tagged.
  auto install_toast = [&]() -> const vadorir::ToastStore::Record* {
    for (const vadorir::ToastStore::Record& r : v().toasts.items()) {
      if (r.id == InstallToastID(kPlugin)) return &r;
    }
    return nullptr;
  };
  // The shell keeps the plugin toasts in step with the tasks every frame.
  auto sync_toasts = [&] { v().commands.Get<cmd::SyncPluginToasts>()(v()); };
  ClickNamed(gui::Role::kButton, "安装");
  ASSERT_FALSE(env_.model->installs.empty()) << "no answer is taken before the next poll";
  sync_toasts();
  ASSERT_NE(install_toast(), nullptr) << "the progress toast";
  const std::string progress = install_toast()->title;
  ASSERT_TRUE(FramesUntil([&] { return Plugin() != nullptr && env_.model->installs.empty(); }));
  sync_toasts();
  EXPECT_TRUE(env_.model->page.install_error.empty()) << env_.model->page.install_error;
  ASSERT_NE(install_toast(), nullptr) << "the outcome toast";
  EXPECT_NE(install_toast()->title, progress);
  EXPECT_FALSE(install_toast()->options.Loading);
  EXPECT_NE(install_toast()->title.find("Tagger"), std::string::npos) << install_toast()->title;
  EXPECT_TRUE(Shows("已安装")) << "the card's tag";
  EXPECT_EQ(Plugin()->source, "marketplace");
  EXPECT_EQ(Plugin()->version, "1.0.0");
  EXPECT_FALSE(Plugin()->has_previous);
  EXPECT_FALSE(host_.Bounds("update-all").has_value());

  // Version 2 is published; checking for updates offers it in the banner, and updating all
  // replaces version 1, which is kept for a rollback.
  Publish("2.0.0");
  ClickNamed(gui::Role::kButton, "检查更新");
  ASSERT_TRUE(FramesUntil([&] {
    return !live().marketplace_loading && live().marketplace.plugins.size() == 1 &&
           live().marketplace.plugins[0].version == "2.0.0";
  }));
  EXPECT_TRUE(Shows("有 1 款已安装插件可更新"));
  Shots("plugins-e2e-update-banner");
  ClickNamed(gui::Role::kButton, "全部更新");
  ASSERT_FALSE(env_.model->installs.empty());
  ASSERT_TRUE(FramesUntil([&] { return env_.model->installs.empty(); }));
  EXPECT_TRUE(env_.model->page.install_error.empty()) << env_.model->page.install_error;
  ASSERT_NE(Plugin(), nullptr);
  EXPECT_EQ(Plugin()->version, "2.0.0");
  EXPECT_EQ(Plugin()->source, "marketplace");
  EXPECT_TRUE(Plugin()->has_previous);
  EXPECT_EQ(Plugin()->previous_version, "1.0.0");
  EXPECT_FALSE(host_.Bounds("update-all").has_value());

  // The plugin's page rolls back to version 1 through the confirmation.
  // (The page fetches the plugin's settings form first, which holds the busy mark.)
  ApplyNavigationChange(v(), env_, kPlugin);
  ASSERT_TRUE(FramesUntil([&] { return Form() && Form()->ready && !live().busy; }));
  EXPECT_TRUE(Shows("v1.0.0"));
  ClickKey("rollback-btn");
  ASSERT_TRUE(env_.model->page.rollback_open);
  const std::string name = env_.model->page.rollback_name;
  EXPECT_TRUE(Shows("回滚「" + name + "」？"));
  Shots("plugins-e2e-rollback-confirm");
  ClickInDialog("确认回滚");
  ASSERT_TRUE(FramesUntil([&] { return !live().busy && !env_.model->page.rollback_open; }));
  EXPECT_EQ(env_.model->page.install_notice, "已回滚「" + name + "」，请重启桌面端生效。");
  ASSERT_NE(Plugin(), nullptr);
  EXPECT_EQ(Plugin()->version, "1.0.0");
  EXPECT_EQ(Plugin()->previous_version, "2.0.0");
  EXPECT_EQ(Plugin()->source, "marketplace");

  // And uninstalls it through the other confirmation: both versions leave the profile.
  ASSERT_TRUE(FramesUntil([&] { return Form() && Form()->ready && !live().busy; }));
  ClickKey("uninstall-btn");
  ASSERT_TRUE(env_.model->page.uninstall_open) << host_.Accessibility().Dump();
  Shots("plugins-e2e-uninstall-confirm");
  ClickInDialog("卸载");
  ASSERT_TRUE(FramesUntil([&] { return !live().busy && !env_.model->page.uninstall_open; }))
      << "busy " << live().busy << " open " << env_.model->page.uninstall_open << " error "
      << env_.model->page.install_error << "\n"
      << host_.Accessibility().Dump();
  EXPECT_TRUE(env_.model->page.install_error.empty()) << env_.model->page.install_error;
  EXPECT_EQ(env_.model->page.install_notice, "已标记卸载「" + name + "」，重启后清理程序文件。");
  EXPECT_EQ(Plugin(), nullptr);
  EXPECT_FALSE(fs::exists(home_ + "/plugins/lua/me.tagger"));
  EXPECT_FALSE(fs::exists(home_ + "/plugins/lua/.previous-me.tagger"));
}

// A process plugin from the catalogue that runs a script: installed and enabled from the window,
// it no longer starts once its interpreter is gone. The service starts without it, the window
// lists it as unavailable with its error, and it is uninstalled from its page.
TEST_F(PluginsServiceTest, AProcessorThatDoesNotStartIsListedAsFailedAndUninstalledFromItsPage) {
  host_.ui().SetReducedMotion(true);
  constexpr std::string_view kProber = "me.prober";
  const std::string shell = home_ + "/shell";
  fs::copy_file("/bin/sh", shell);
  const std::string src = catalogue_ + "/prober";
  fs::create_directories(src);
  const std::string spec =
      R"({"id":"me.prober","version":"1.0.0","api_version":1,"capabilities":["processor"]})";
  Write(src + "/scenario.json", R"({"spec":)" + spec + "}");
  const std::string script =
      "#!" + shell + "\nexec '" + vazeztest::BinDir() + "/zuvi_testplugin' \"$@\"\n";
  Write(src + "/run.sh", script);
  fs::permissions(src + "/run.sh", fs::perms::owner_all);
  Write(src + "/plugin.json",
        R"({"executable":"run.sh","args":["scenario.json"],"spec":)" + spec + "}");
  Write(catalogue_ + "/catalogue.json",
        R"({"version":1,"plugins":[{"id":"me.prober","name":"Prober","version":"1.0.0",)"
        R"("summary":"Looks at every copy","repository":"prober","ref":")" +
            Sha256Hex(script) + R"("}]})");

  // Installed from the marketplace and enabled on its page: a processor runs from the next start.
  ApplyNavigationChange(v(), env_, "marketplace");
  ASSERT_TRUE(FramesUntil([&] {
    return live().marketplace.plugins.size() == 1 && live().marketplace.plugins[0].id == kProber;
  }));
  const api::MarketplaceEntry entry = live().marketplace.plugins[0];
  ASSERT_TRUE(
      InstallMarketplacePlugin(v(), env_, "Prober", entry.id, EntryInstallRequest(entry, false)));
  ASSERT_TRUE(FramesUntil([&] { return Plugin(kProber) && env_.model->installs.empty(); }));
  EXPECT_TRUE(env_.model->page.install_error.empty()) << env_.model->page.install_error;
  EXPECT_EQ(Plugin(kProber)->source, "marketplace");
  ApplyNavigationChange(v(), env_, kProber);
  ASSERT_TRUE(FramesUntil([&] { return !live().busy; }));
  ClickKey("header-enable");
  ASSERT_TRUE(FramesUntil([&] {
    const api::PluginInfo* p = Plugin(kProber);
    return !live().busy && p && p->configured_enabled && p->restart_required;
  })) << "toasts: "
      << [&] {
           std::string t;
           for (const auto& r : v().toasts.items()) t += r.title + "; ";
           return t;
         }();

  // Its interpreter goes away: the next start runs without it and says why.
  fs::remove(shell);
  StopService();
  StartService();
  ASSERT_TRUE(FramesUntil([&] {
    const api::PluginInfo* p = Plugin(kProber);
    return live().connected && p && !p->error.empty();
  }));
  const std::string error = Plugin(kProber)->error;
  EXPECT_NE(error.find("the interpreter " + shell + " its first line names is missing"),
            std::string::npos)
      << error;
  Frame();
  EXPECT_TRUE(Shows("不可用"));
  EXPECT_TRUE(Shows("启动失败"));
  EXPECT_TRUE(Shows(error));
  Shots("plugins-e2e-set-aside");

  ClickKey("uninstall-btn");
  ASSERT_TRUE(env_.model->page.uninstall_open) << host_.Accessibility().Dump();
  ClickInDialog("卸载");
  ASSERT_TRUE(FramesUntil([&] { return !live().busy && !env_.model->page.uninstall_open; }));
  EXPECT_TRUE(env_.model->page.install_error.empty()) << env_.model->page.install_error;
  EXPECT_EQ(Plugin(kProber), nullptr);
  EXPECT_FALSE(fs::exists(home_ + "/plugins/process/me.prober"));
}

// The built-in plugins' pages and the management pages save what the service then reads back
// from its configuration (GET /v1/config): a preview switch and the excluded domains, a guard
// list, a classification rule, a reorder within a stage, the download mirror; and a manual link
// the service cannot install is refused with the dialog's fields kept.
TEST_F(PluginsServiceTest, PagesSaveWhatTheServiceReadsBackFromItsConfiguration) {
  host_.SetSize({1100, 2400});  // every row of the longest page in view
  host_.ui().SetReducedMotion(true);
  api::Client client(sock_);
  auto stored = [&] {
    api::Reply<api::ConfigState> state = client.Config(base::Context::Background());
    EXPECT_TRUE(state.ok());
    return state.ok() ? state->config : config::Config{};
  };
  auto instance = [&](std::string_view id) { return stored().plugins.instances[std::string(id)]; };
  auto saved = [&](const std::function<bool()>& pred) {
    return FramesUntil([&] { return !live().busy && pred(); });
  };

  // Smart preview: a switch, then the domains typed into their field and submitted.
  ApplyNavigationChange(v(), env_, "builtin.preview");
  ASSERT_TRUE(FramesUntil([&] { return host_.Bounds("qr-preview").has_value(); }));
  const gui::Rect qr = *host_.Bounds("qr-preview");
  host_.Click({qr.Right() - 30, qr.y + qr.h / 2});
  ASSERT_TRUE(saved([&] {
    std::optional<config::PreviewSettings> p = instance("builtin.preview").preview;
    return p && p->qr_preview == false;
  }));
  TypeInto("排除域名", "example.com，Tracker.example.org");
  host_.PressKey(gui::KeyCode::kEnter);
  ASSERT_TRUE(saved([&] {
    std::optional<config::PreviewSettings> p = instance("builtin.preview").preview;
    return p &&
           p->excluded_domains == std::vector<std::string>{"example.com", "Tracker.example.org"};
  }));
  EXPECT_EQ(instance("builtin.preview").preview->qr_preview, false) << "the switch stays";

  // The guard: a keyword list saved with its rules.
  ApplyNavigationChange(v(), env_, "builtin.security");
  ASSERT_TRUE(FramesUntil([&] { return env_.model->page.security != nullptr; }));
  env_.model->page.security->lists[3] = {"TOP-SECRET", "  "};
  env_.model->page.security->rules_dirty = true;
  Frame();
  ClickKey("save-rules");
  ASSERT_TRUE(saved([&] {
    std::optional<config::SecuritySettings> sec = instance("builtin.security").security;
    return sec && sec->custom_keywords == std::vector<std::string>{"TOP-SECRET"};
  }));

  // Classification: a new rule from the editor.
  ApplyNavigationChange(v(), env_, "builtin.classify");
  ASSERT_TRUE(FramesUntil([&] { return env_.model->page.classification != nullptr; }));
  ClickNamed(gui::Role::kButton, "添加规则");
  ASSERT_TRUE(env_.model->page.classification->open);
  env_.model->page.classification->draft = {"^INV-[0-9]+$", "invoice"};
  Frame();
  ClickNamed(gui::Role::kButton, "保存规则");
  ASSERT_TRUE(saved([&] {
    const std::vector<config::ClassifyRule> rules = instance("builtin.classify").rules;
    return std::find(rules.begin(), rules.end(), config::ClassifyRule{"^INV-[0-9]+$", "invoice"}) !=
           rules.end();
  }));

  // The order: with the tagger installed and enabled beside the classifier, it moves up.
  ApplyNavigationChange(v(), env_, "marketplace");
  ASSERT_TRUE(FramesUntil([&] { return live().marketplace.plugins.size() == 1; }));
  const api::MarketplaceEntry entry = live().marketplace.plugins[0];
  ASSERT_TRUE(
      InstallMarketplacePlugin(v(), env_, "Tagger", entry.id, EntryInstallRequest(entry, false)));
  ASSERT_TRUE(FramesUntil([&] { return Plugin() != nullptr && env_.model->installs.empty(); }));
  SetExternalPluginEnabled(v(), env_, kPlugin, true, live().config.config);
  ASSERT_TRUE(saved([&] {
    const std::vector<std::string>& lua = live().config.config.plugins.lua;
    return std::find(lua.begin(), lua.end(), kPlugin) != lua.end();
  }));
  ApplyNavigationChange(v(), env_, "order");
  const std::string up = "up-" + std::string(kPlugin);
  ASSERT_TRUE(FramesUntil([&] { return host_.Bounds(up).has_value(); }));
  ClickKey(up);
  ASSERT_TRUE(saved([&] {
    const std::vector<std::string> order = stored().plugins.order;
    auto tagger = std::find(order.begin(), order.end(), kPlugin);
    auto classify = std::find(order.begin(), order.end(), "builtin.classify");
    return tagger != order.end() && classify != order.end() && tagger < classify;
  })) << live().message;
  Shots("plugins-e2e-order");

  // The mirror: direct, a custom https address, then the official one; a custom address that is
  // not https is refused before anything is saved.
  ApplyNavigationChange(v(), env_, "advanced");
  Frame();
  ApplyPluginMirrorMode(v(), env_.model->page, "direct", live().config.config);
  ASSERT_TRUE(saved([&] { return stored().plugins.mirror_url.empty(); }));
  EXPECT_EQ(MirrorMode(env_.model->page, live().config.config), "direct");
  ApplyPluginMirrorMode(v(), env_.model->page, "custom", live().config.config);
  env_.model->page.mirror_draft = "https://mirror.example.test";
  SaveCustomMirror(v(), env_.model->page, live().config.config);
  ASSERT_TRUE(saved([&] { return stored().plugins.mirror_url == "https://mirror.example.test"; }));
  ApplyPluginMirrorMode(v(), env_.model->page, "official", live().config.config);
  ASSERT_TRUE(saved([&] { return stored().plugins.mirror_url == OfficialMirrorURL(); }));
  ApplyPluginMirrorMode(v(), env_.model->page, "custom", live().config.config);
  env_.model->page.mirror_draft = "http://mirror.example.test/";
  SaveCustomMirror(v(), env_.model->page, live().config.config);
  EXPECT_EQ(env_.model->page.mirror_error, "请输入有效的 HTTPS 镜像地址。");
  Frame();
  EXPECT_FALSE(live().busy) << "nothing was sent";
  EXPECT_EQ(stored().plugins.mirror_url, OfficialMirrorURL());
  Shots("plugins-e2e-mirror-refused");

  // A manual GitHub link: this service installs from directories of this computer only.
  ApplyPluginMirrorMode(v(), env_.model->page, "official", live().config.config);
  env_.model->page.manual_open = true;
  env_.model->page.manual_repo = "https://github.com/owner/zuvi-plugin";
  Frame();
  ClickInDialog("安装");
  ASSERT_TRUE(FramesUntil(
      [&] { return env_.model->installs.empty() && !env_.model->page.install_error.empty(); }));
  EXPECT_TRUE(env_.model->page.install_error.starts_with("安装失败："))
      << env_.model->page.install_error;
  EXPECT_EQ(env_.model->page.manual_repo, "https://github.com/owner/zuvi-plugin");
  bool toast = false;
  for (const vadorir::ToastStore::Record& r : v().toasts.items()) {
    toast = toast || r.title.starts_with("安装失败：");
  }
  EXPECT_TRUE(toast) << "the failure toast";
  Shots("plugins-e2e-manual-refused");
}

// A service without a local catalogue: the marketplace shows its unavailable card and one toast,
// and over many frames asks no more than its first time; "重试" asks again at once.
TEST_F(PluginsServiceTest, WithoutACatalogueTheMarketplaceIsUnavailableAndAsksOnlyWhenDue) {
  StopService();
  StartService(false);
  auto counting = std::make_shared<CountingCalls>(calls_);
  ws_ = NewPluginsWorkspace(v(), {.calls = counting});
  env_ = PluginsEnv{PluginsWorkspaceModel(*ws_), counting};
  ASSERT_TRUE(FramesUntil([&] { return live().connected; }));
  ApplyNavigationChange(v(), env_, "marketplace");
  ASSERT_TRUE(FramesUntil(
      [&] { return !live().marketplace_loading && !live().marketplace_error.empty(); }));
  for (int i = 0; i < 120; ++i) {
    desk_->Poll();
    Frame();
  }
  EXPECT_EQ(counting->marketplace_calls(), 1);
  EXPECT_TRUE(host_.Bounds("market-unavailable").has_value());
  EXPECT_TRUE(Shows("未能加载插件市场目录。"));
  EXPECT_TRUE(Shows("已安装的插件照常工作。"));
  EXPECT_FALSE(host_.Bounds("market-empty").has_value());
  int toasts = 0;
  for (const vadorir::ToastStore::Record& r : v().toasts.items()) {
    toasts += r.id == "marketplace-load";
  }
  EXPECT_EQ(toasts, 1);
  Shots("plugins-e2e-unavailable");

  ClickNamed(gui::Role::kButton, "重试");
  ASSERT_TRUE(FramesUntil([&] { return !live().marketplace_loading; }));
  EXPECT_EQ(counting->marketplace_calls(), 2);
  EXPECT_TRUE(host_.Bounds("market-unavailable").has_value());
}

TEST_F(PluginsServiceTest, TheKeyboardAppJoinsBySixDigitsAndASecondCodeMeetsTheHeldPairing) {
  InstallKeyboardApp();
  if (HasFatalFailure()) return;
  constexpr std::string_view kKeyboard = "zuvi.wxime";
  auto keyboard = [&]() -> const api::PluginInfo* {
    for (const api::PluginInfo& p : live().external_plugins) {
      if (p.id == kKeyboard) return &p;
    }
    return nullptr;
  };
  live().next_refresh = 0;
  ASSERT_TRUE(FramesUntil([&] { return keyboard() && WeTypeReady(v(), *keyboard()); }));
  OpenPluginSettings(v(), *env_.model, kKeyboard);
  Frame();
  ASSERT_TRUE(host_.Bounds("pair-form").has_value());
  Shots("wetype-e2e-ready");

  TypeCodeAndEnter("123456");
  ASSERT_TRUE(FramesUntil([&] { return WeTypeChannel(v(), kKeyboard) != nullptr; }));
  EXPECT_TRUE(WeTypePairingState(env_).message.empty());
  EXPECT_TRUE(host_.Bounds("connected").has_value());
  EXPECT_FALSE(host_.Bounds("pair-form").has_value());
  EXPECT_TRUE(Shows("已加入共享空间"));
  EXPECT_TRUE(Shows("Phone space"));
  Shots("wetype-e2e-connected");

  // Without its channel the plugin still holds the pairing: a new code meets it.
  const ExternalChannel joined = *WeTypeChannel(v(), kKeyboard);
  ASSERT_TRUE(
      api::Client(sock_).RemoveChannel(base::Context::Background(), joined.id, joined.revision));
  live().next_refresh = 0;
  ASSERT_TRUE(FramesUntil([&] { return WeTypeChannel(v(), kKeyboard) == nullptr; }));
  ASSERT_TRUE(host_.Bounds("pair-form").has_value());
  TypeCodeAndEnter("654321");
  ASSERT_TRUE(FramesUntil([&] { return !WeTypePairingState(env_).message.empty(); }));
  EXPECT_EQ(WeTypePairingState(env_).message, "此插件已有配对。请在连接选项中恢复已有连接。");
  EXPECT_TRUE(WeTypePairingState(env_).code.empty());
  Shots("wetype-e2e-conflict");

  // Resuming it joins again.
  ClickNamed(gui::Role::kButton, "连接选项");
  ClickNamed(gui::Role::kButton, "恢复已有连接");
  ASSERT_TRUE(FramesUntil([&] { return WeTypeChannel(v(), kKeyboard) != nullptr; }));
  EXPECT_TRUE(WeTypePairingState(env_).message.empty());
  EXPECT_TRUE(Shows("已加入共享空间"));
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
