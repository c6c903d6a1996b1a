#include "app/desktop/internal/desktopui/workspaces/plugins/security_settings.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/sidebar_width.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/external_page.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/security_examples.h"
#include "base/text.h"
#include "internal/localconfig/plugin_tables.h"

namespace zuvi::desktopui::plugins {
namespace {

using Guard = config::SecuritySettings;
using GuardFlag = std::optional<bool> Guard::*;
using desktopkit::TextStyle;

// clang-format off
constexpr std::string_view kGuardNote = "此插件运行在前置拦截阶段，始终先于常规处理器与所有同步后端执行。";
constexpr std::string_view kInterceptionNote = "100% 本地检测，零网络访问；绝不在日志、错误或通知中记录剪贴板原文、密钥值或文件名。修改后重启生效。";
constexpr std::string_view kFailureText = "当此插件运行出错或超时时，决定是否允许该条剪贴板继续同步。重启后生效。";
constexpr std::string_view kTokensText = "识别常见云服务与 AI 平台的 API 密钥、Authorization 凭据头以及 JWT。";
constexpr std::string_view kCredentialsText = "识别 .env、YAML、JSON 等格式中的 password、secret、api_key 赋值（自动忽略常见占位符）。";
constexpr std::string_view kManagersText = "自动拦截来自 1Password、Bitwarden、KeePassXC、Apple 密码/钥匙串等密码管理器的剪贴板内容。";
constexpr std::string_view kScanText = "单条文本内容参与敏感检测的最大前缀字节数（1024–1048576），回车保存。";
constexpr std::string_view kBlockedText = "填写应用标识符（Bundle ID / 进程名）或应用名称，来自这些应用的内容将一律被拦截。";
constexpr std::string_view kPatternsText = "以 RE2 正则表达式语法编写的附加敏感文本规则，命中即视为敏感内容。";
// clang-format on

// The mode select's usual width; it widens to show the longest translated mode whole.
constexpr float kModeBoxWidth = 260;

float ModeBoxWidth(gui::Ui& ui, const std::vector<desktopkit::SelectItem>& items) {
  return SelectWidthFitting(ui, items, kModeBoxWidth);
}

struct RuleRow {
  std::string_view key, title, description;
  GuardFlag flag;
};

constexpr RuleRow kRules[] = {
    {"private-keys", "私钥文本", "识别 PEM、OpenSSH、PGP 与 PuTTY 私钥块。",
     &Guard::detect_private_keys},
    {"tokens-jwt", "API 密钥、令牌与 JWT", kTokensText, &Guard::detect_tokens_and_jwt},
    {"conn-strings", "含密码的连接串", "识别包含明文密码的数据库或服务连接 URI。",
     &Guard::detect_connection_strings},
    {"credentials", "密码与密钥键值对", kCredentialsText, &Guard::detect_credentials},
    {"password-managers", "密码管理器来源应用", kManagersText, &Guard::detect_password_managers},
    {"sensitive-files", "敏感文件名", "拦截 .env、id_rsa、*.pem、*.key、*.kdbx 等敏感文件。",
     &Guard::detect_sensitive_files},
};

struct ListEditor {
  std::string_view key, title, description, placeholder;
  size_t most;
  std::vector<std::string> Guard::*field;
  std::vector<std::string_view> examples;
};

const std::array<ListEditor, 4>& Lists() {
  static const std::array<ListEditor, 4> lists = {{
      {"blocked-apps",
       "额外拦截应用列表",
       kBlockedText,
       "com.agilebits.onepassword7",
       64,
       &Guard::blocked_apps,
       {"com.agilebits.onepassword7", "org.keepassxc.keepassxc", "1Password"}},
      {"allowed-apps",
       "白名单应用列表",
       "来自这些应用的内容将跳过所有敏感检测规则。",
       "com.apple.Terminal",
       64,
       &Guard::allowed_apps,
       {"com.apple.Terminal", "com.microsoft.VSCode", "iTerm2"}},
      {"custom-patterns",
       "自定义正则表达式",
       kPatternsText,
       R"((?i)\bCORP-SECRET-[0-9]{6}\b)",
       32,
       &Guard::custom_patterns,
       {R"((?i)\bCORP-SECRET-[0-9]{6}\b)", R"(\bINTERNAL_[A-Z0-9]{16}\b)"}},
      {"custom-keywords",
       "自定义关键词",
       "不区分大小写的字面量关键词，命中即视为敏感内容。",
       "CONFIDENTIAL",
       64,
       &Guard::custom_keywords,
       {"CONFIDENTIAL", "DO NOT SHARE", "TOP-SECRET"}},
  }};
  return lists;
}

// What a frame of the page decided to save.
struct GuardSave {
  Guard settings;
  std::string on_error;
};

class GuardView {
 public:
  GuardView(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, SecurityDraft& draft,
            const config::Instance& inst, const config::Config& cfg)
      : ui_(ui),
        v_(v),
        kit_(kit),
        d_(draft),
        inst_(inst),
        cfg_(cfg),
        stored_(inst.security.value_or(Guard{})) {
    busy_ = v.live && v.live->busy;
    busy_shown_ = v.live && ShowBusy(*v.live);
    enabled_ = inst.enabled.value_or(true);
    inert_ = busy_shown_ || !enabled_;
  }

  std::optional<GuardSave> Draw() {
    Policy();
    Interception();
    BuiltinRules();
    CustomRules();
    Actions();
    return save_;
  }

 private:
  void Propose(Guard next) {
    if (busy_ || save_) return;
    save_ = GuardSave{std::move(next), inst_.on_error};
  }

  void Row(std::string_view key, std::string_view title, std::string_view description, bool dim,
           const std::function<void()>& control, const std::function<void()>& accessory = nullptr) {
    ui_.Column(gui::Key(key)).Children([&] {
      gui::El row = ui_.Column("row");
      if (dim) row.Opacity(0.5f);
      row.Children([&] {
        desktopkit::SettingsRow(kit_, ui_, Tr(v_, title), Tr(v_, description), false, accessory,
                                control);
      });
    });
  }

  void Switch(std::string_view title, GuardFlag flag) {
    const bool was = (stored_.*flag).value_or(true);
    bool on = was;
    kit_.Base().Switch(ui_, &on, {.Label = Tr(v_, title), .LabelHidden = true, .Disabled = inert_});
    if (on != was && enabled_) {
      Guard next = stored_;
      next.*flag = on;
      Propose(next);
    }
  }

  // A field saved on Enter through apply (which returns the message, empty when saved).
  void Field(std::string_view box, float width, std::string_view title, std::string& text,
             std::string& error, const std::function<std::string(std::string_view)>& apply) {
    ui_.Box(gui::Key(box)).Width(width).Children([&] {
      desktopkit::FieldResult r = desktopkit::TextField(kit_, ui_, Tr(v_, title), &text, "", 0,
                                                        false, false, inert_, error);
      if (!r.Submitted || busy_ || !enabled_ || save_) return;
      error = apply(base::TrimSpace(text));
    });
  }

  void Policy() {
    ui_.Column(gui::Key("plugin-detail-" + std::string(kSecurityPluginID))).Children([&] {
      desktopkit::SettingsGroup(kit_, ui_, Tr(v_, "策略设置"), nullptr, Tr(v_, kGuardNote), [&] {
        Row("failure", "处理失败时", kFailureText, false, [&] {
          std::optional<std::string> picked =
              FailurePolicySelect(ui_, v_, kit_, cfg_, kSecurityPluginID);
          if (picked && !save_) save_ = GuardSave{stored_, *picked};
        });
      });
    });
  }

  void Interception() {
    const std::string mode = stored_.mode.empty() ? "block" : stored_.mode;
    ui_.Column("security-interception").Children([&] {
      desktopkit::SettingsGroup(
          kit_, ui_, Tr(v_, "拦截策略"), nullptr, Tr(v_, kInterceptionNote), [&] {
            Row("mode", "拦截模式", "识别到敏感内容时的处理方式。", !enabled_, [&] {
              std::vector<desktopkit::SelectItem> items = {
                  {"block", Tr(v_, "拦截不入库且不同步")},
                  {"block_sync", Tr(v_, "仅本机保留（禁止同步）")},
                  {"expire", Tr(v_, "本机短暂保留后自动过期（禁止同步）")}};
              ui_.Box("mode-box").Width(ModeBoxWidth(ui_, items)).Children([&] {
                std::string value = mode;
                auto [el, changed] = desktopkit::Select(kit_, ui_,
                                                        {.Items = std::move(items),
                                                         .Value = &value,
                                                         .Label = Tr(v_, "拦截模式"),
                                                         .Disabled = inert_});
                (void)el;
                if (changed && value != mode && enabled_) {
                  Guard next = stored_;
                  next.mode = value;
                  Propose(next);
                }
              });
            });
            if (mode == "expire") {
              Row("expire-seconds", "自动过期时长（秒）",
                  "敏感条目在本地历史中保留的秒数（10–86400），回车保存。", !enabled_, [&] {
                    Field("exp-box", 180, "自动过期时长（秒）", d_.expire, d_.expire_error,
                          [&](std::string_view t) -> std::string {
                            std::optional<int64_t> n = ParseBoundedInt(t, 10, 86400);
                            if (!n) return Tr(v_, "请输入 10 到 86400 之间的整数。");
                            Guard next = stored_;
                            next.expire_seconds = *n;
                            Propose(next);
                            return "";
                          });
                  });
            }
            if (mode != "block") {
              Row("tag", "敏感标签", "在本地保留模式下为敏感条目添加的标签，回车保存。", !enabled_,
                  [&] {
                    Field("tag-box", 200, "敏感标签", d_.tag, d_.tag_error,
                          [&](std::string_view t) -> std::string {
                            Guard next = stored_;
                            next.tag = std::string(t);
                            if (t.empty() || !config::ValidateSecurity(next).has_value()) {
                              return Tr(v_, "请输入 1 到 64 字节的有效标签名。");
                            }
                            Propose(next);
                            return "";
                          });
                  });
            }
            Row("intercept-received", "同时拦截远端接收内容",
                "对从其他设备或外部渠道同步接收的敏感内容同样执行拦截。", !enabled_,
                [&] { Switch("同时拦截远端接收内容", &Guard::intercept_received); });
            Row("notify", "拦截时显示通知",
                "拦截时展示仅包含规则类别的简短提示，绝不包含剪贴板原文。", !enabled_,
                [&] { Switch("拦截时显示通知", &Guard::notify); });
          });
    });
  }

  void BuiltinRules() {
    ui_.Column("security-builtin-rules").Children([&] {
      desktopkit::SettingsGroup(kit_, ui_, Tr(v_, "内置检测规则"), nullptr, "", [&] {
        for (const RuleRow& rule : kRules) {
          Row(
              rule.key, rule.title, rule.description, !enabled_,
              [&] { Switch(rule.title, rule.flag); },
              [&] {
                SecurityRuleExampleHint(ui_, v_, kit_, Tr(v_, rule.title),
                                        SecurityRuleExamples(rule.key));
              });
        }
        Row("max-scan-bytes", "最大扫描文本字节数", kScanText, !enabled_, [&] {
          Field("scan-box", 180, "最大扫描文本字节数", d_.scan, d_.scan_error,
                [&](std::string_view t) -> std::string {
                  std::optional<int64_t> n = ParseBoundedInt(t, 1024, 1048576);
                  if (!n) return Tr(v_, "请输入 1024 到 1048576 之间的整数。");
                  Guard next = stored_;
                  next.max_scan_bytes = *n;
                  Propose(next);
                  return "";
                });
        });
      });
    });
  }

  void List(size_t index, const ListEditor& e) {
    std::vector<std::string>& list = d_.lists[index];
    auto touched = [&] {
      d_.rules_dirty = true;
      d_.rules_error.clear();
    };
    ui_.Column(gui::Key(e.key)).Gap(8).Padding(12, 16).Children([&] {
      ui_.Row("head")
          .Justify(gui::Justify::kSpaceBetween)
          .AlignItems(gui::Align::kCenter)
          .Children([&] {
            ui_.Column("text").Gap(2).Grow(1).Children([&] {
              ui_.Row("label").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
                kit_.Text(ui_, Tr(v_, e.title), TextStyle{.Strong = true});
                std::vector<std::string> examples(e.examples.begin(), e.examples.end());
                SecurityRuleExampleHint(ui_, v_, kit_, Tr(v_, e.title), examples);
                if (!list.empty()) {
                  ui_.Box("count").Children([&] {
                    desktopkit::Tag(kit_, ui_, TrCount(v_, "%d 项", int64_t(list.size())),
                                    {.Color = "gray"});
                  });
                }
              });
              ui_.Box("d").Children([&] {
                kit_.Text(
                    ui_, Tr(v_, e.description),
                    TextStyle{.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
              });
            });
            ui_.NextKey("add");
            gui::El add = kit_.Button(ui_, Tr(v_, "添加"),
                                      {.Size = desktopkit::SizeSmall,
                                       .Icon = "add",
                                       .Disabled = inert_ || list.size() >= e.most});
            if (add.Clicked() && !inert_ && !busy_ && list.size() < e.most) {
              list.emplace_back();
              touched();
            }
          });
      if (list.empty()) {
        ui_.Box("empty").Children([&] {
          kit_.Text(ui_, Tr(v_, "暂无配置项"),
                    TextStyle{.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
        });
        return;
      }
      std::optional<size_t> removed;
      ui_.Column("items").Gap(6).Children([&] {
        for (size_t i = 0; i < list.size(); ++i) {
          ui_.Row(gui::Key::Index(int64_t(i))).Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
            ui_.Box("in").Grow(1).Children([&] {
              desktopkit::FieldResult r = desktopkit::TextField(
                  kit_, ui_, Tr(v_, e.title), &list[i], e.placeholder, 0, false, false, inert_, "");
              if (r.Changed) touched();
            });
            gui::El rm = ui_.Button("rm");
            kit_.DressQuietButton(ui_, rm, {},
                                  desktopkit::QuietButton{.Size = desktopkit::SizeSmall,
                                                          .Icon = "delete",
                                                          .Label = Tr(v_, "删除"),
                                                          .Tooltip = Tr(v_, "删除"),
                                                          .Disabled = inert_});
            if (rm.Clicked() && !inert_ && !busy_) removed = i;
          });
        }
      });
      if (removed) {
        list.erase(list.begin() + std::ptrdiff_t(*removed));
        touched();
      }
    });
  }

  void CustomRules() {
    ui_.Column("security-custom-rules").Children([&] {
      desktopkit::SettingsGroup(kit_, ui_, Tr(v_, "应用与自定义规则"), nullptr, "", [&] {
        for (size_t i = 0; i < Lists().size(); ++i) List(i, Lists()[i]);
      });
    });
  }

  void Actions() {
    if (!d_.rules_dirty && d_.rules_error.empty()) return;
    bool reset = false, save = false;
    ui_.Row("security-rules-actions")
        .Justify(gui::Justify::kSpaceBetween)
        .AlignItems(gui::Align::kCenter)
        .Gap(12)
        .Children([&] {
          ui_.Box("status").Grow(1).Children([&] {
            bool err = !d_.rules_error.empty();
            ui_.Box(err ? "err" : "dirty").Children([&] {
              kit_.Text(
                  ui_, err ? d_.rules_error : Tr(v_, "有未保存的更改。"),
                  TextStyle{.Kind = desktopkit::TextCaption,
                            .Tone = err ? desktopkit::TextDanger : desktopkit::TextSecondary});
            });
          });
          ui_.Row("btns").Gap(8).Children([&] {
            ui_.NextKey("reset-rules");
            reset = kit_.Button(ui_, Tr(v_, "重置"),
                                {.Variant = desktopkit::ButtonSecondary, .Disabled = busy_shown_})
                        .Clicked();
            ui_.NextKey("save-rules");
            save = kit_.Button(ui_, Tr(v_, "保存规则"),
                               {.Variant = desktopkit::ButtonPrimary, .Disabled = inert_})
                       .Clicked();
          });
        });
    if (reset && !busy_) {
      d_.SyncFrom(v_.live ? v_.live->config.revision : d_.revision, stored_, false);
      return;
    }
    if (!save || inert_ || busy_ || save_) return;
    Guard next = stored_;
    for (size_t i = 0; i < Lists().size(); ++i) next.*Lists()[i].field = CleanedList(d_.lists[i]);
    if (!config::ValidateSecurity(next).has_value()) {
      d_.rules_error = Tr(v_, "规则格式无效，请检查正则表达式语法或条目长度。");
      return;
    }
    d_.rules_error.clear();
    d_.rules_dirty = false;
    Propose(next);
  }

  gui::Ui& ui_;
  ViewState& v_;
  const desktopkit::Kit& kit_;
  SecurityDraft& d_;
  const config::Instance& inst_;
  const config::Config& cfg_;
  const Guard stored_;
  bool busy_ = false, busy_shown_ = false, enabled_ = true, inert_ = false;
  std::optional<GuardSave> save_;
};

}  // namespace

void SecurityDraft::SyncFrom(std::string_view rev, const config::SecuritySettings& s,
                             bool keep_lists) {
  revision = std::string(rev);
  expire = std::to_string(s.expire_seconds == 0 ? 300 : s.expire_seconds);
  tag = s.tag.empty() ? "sensitive" : s.tag;
  scan = std::to_string(s.max_scan_bytes == 0 ? 65536 : s.max_scan_bytes);
  expire_error.clear();
  tag_error.clear();
  scan_error.clear();
  if (keep_lists) return;
  for (size_t i = 0; i < lists.size(); ++i) lists[i] = s.*Lists()[i].field;
  rules_dirty = false;
  rules_error.clear();
}

std::optional<int64_t> ParseBoundedInt(std::string_view text, int64_t lo, int64_t hi) {
  text = base::TrimSpace(text);
  int64_t n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n, 10);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

std::vector<std::string> CleanedList(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& e : list) {
    std::string_view t = base::TrimSpace(e);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

void SecurityGuardSettings(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
                           config::Config& cfg) {
  const std::string id(kSecurityPluginID);
  config::Instance inst;
  if (auto it = cfg.plugins.instances.find(id); it != cfg.plugins.instances.end()) {
    inst = it->second;
  }
  if (!page.security) page.security = std::make_shared<SecurityDraft>();
  SecurityDraft& draft = *page.security;
  if (v.live && draft.revision != v.live->config.revision) {
    // Edited lists are kept across a save made elsewhere on the page; only "重置" drops them.
    draft.SyncFrom(v.live->config.revision, inst.security.value_or(config::SecuritySettings{}),
                   draft.rules_dirty);
  }
  std::optional<GuardSave> save = GuardView(ui, v, kit, draft, inst, cfg).Draw();
  if (!save) return;
  inst.enabled = inst.enabled.value_or(true);
  inst.on_error = save->on_error;
  inst.security = std::move(save->settings);
  cfg.plugins.instances[id] = inst;
  SaveLiveConfig(v, cfg);
}

}  // namespace zuvi::desktopui::plugins
