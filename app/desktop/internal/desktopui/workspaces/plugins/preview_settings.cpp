#include "app/desktop/internal/desktopui/workspaces/plugins/preview_settings.h"

#include <memory>
#include <optional>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/text.h"
#include "internal/localconfig/plugin_tables.h"

namespace zuvi::desktopui::plugins {
namespace {

using Flag = std::optional<bool> config::PreviewSettings::*;

// clang-format off
constexpr std::string_view kDomainsMessage = "域名格式无效，请以逗号分隔合法主机名（最多 64 个）。";
constexpr std::string_view kTimeoutMessage = "已保存的链接抓取时限（%s 秒）无效，应为 0 或 2 到 15 秒；请先修正配置文件中的 request_timeout_sec。";
constexpr std::string_view kLinkNote = "仅处理整段为单个 HTTP/HTTPS 链接的条目，自动拦截本机与内网地址。重启桌面端后生效。";
constexpr std::string_view kFilesNote = "文件预览只读取文件头或按流读取，不解压、不整体载入大文件。修改后重启桌面端生效。";
constexpr std::string_view kExternalNote = "智能预览的异步富化与预览注解能力同时开放给第三方插件；你也可以安装外部预览插件并在高级设置中调整优先级。";
constexpr std::string_view kVideoText = "展示 MP4 / MOV / WebM / MKV / AVI 时长、画幅、分辨率与编解码信息，并支持按 4K、竖屏、HEVC、无音轨 等特征检索。";
// clang-format on

struct SwitchRow {
  std::string_view key, title, description;
  Flag flag;
  bool needs_link;  // disabled while link previews are off
};

struct Group {
  std::string_view key, title, description;
  std::vector<SwitchRow> rows;
  bool domains;  // ends with the excluded domains row
};

const std::vector<Group>& Groups() {
  using S = config::PreviewSettings;
  static const std::vector<Group> groups = {
      {"smart-preview-link",
       "网页链接预览",
       kLinkNote,
       {{"link-preview", "网页链接预览", "自动抓取网页标题与摘要，并支持按标题和摘要检索。",
         &S::link_preview, false},
        {"fetch-favicon", "抓取网站图标", "抓取并缓存站点图标用于列表和详情页展示。",
         &S::fetch_favicon, true},
        {"fetch-thumbnail", "抓取网页封面图", "默认抓取网页 og:image 封面图用于链接预览卡片。",
         &S::fetch_thumbnail, true}},
       true},
      {"smart-preview-text-image",
       "文本与图片智能预览",
       "纯本地轻量解析，不发起网络请求。修改后重启桌面端生效。",
       {{"otp-preview", "验证码识别",
         "自动提取短信或消息中的一次性验证码，支持高亮展示与一键复制。", &S::otp_preview, false},
        {"color-preview", "颜色值预览", "识别 #RGB、#RRGGBB 与 rgb() 色值并展示色块预览。",
         &S::color_preview, false},
        {"json-preview", "JSON 结构化预览",
         "对 32 KB 以内的完整 JSON 对象或数组展示结构摘要与格式化视图。", &S::json_preview, false},
        {"qr-preview", "图片二维码识别", "自动解析 PNG 图片中的二维码内容，支持直接复制或打开。",
         &S::qr_preview, false}},
       false},
      {"smart-preview-files",
       "文件智能预览",
       kFilesNote,
       {{"video-preview", "视频文件元数据预览", kVideoText, &S::video_preview, false},
        {"archive-preview", "压缩包第一层预览",
         "无需解压即可查看 ZIP / TAR / TAR.GZ / TAR.ZST 压缩包第一层目录与文件列表。",
         &S::archive_preview, false},
        {"csv-preview", "CSV / TSV 表格预览",
         "仅读取前 64 KB 自动识别分隔符并预览表头与前 5 行数据。", &S::csv_preview, false},
        {"spreadsheet-preview", "电子表格预览 (XLSX)",
         "流式解析 XLSX 工作表名称、表头与前 5 行数据，不加载整表。", &S::spreadsheet_preview,
         false}},
       false},
  };
  return groups;
}

std::string JoinDomains(const std::vector<std::string>& domains) {
  std::string out;
  for (const std::string& d : domains) {
    if (!out.empty()) out += ", ";
    out += d;
  }
  return out;
}

}  // namespace

std::vector<std::string> ParseExcludedDomainsDraft(std::string_view text) {
  std::string s(text);
  for (size_t at; (at = s.find("，")) != std::string::npos;) s.replace(at, 3, ",");
  std::vector<std::string> out;
  std::string_view rest = s;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = base::TrimSpace(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::string ExcludedDomainsError(const ViewState& v, const config::PreviewSettings& settings) {
  if (config::ValidatePreview(settings).has_value()) return "";
  // The time limit is not on this page: a stored value the settings refuse is named, so the
  // user is not sent looking for a fault in the domains.
  config::PreviewSettings timeout_only;
  timeout_only.request_timeout_sec = settings.request_timeout_sec;
  if (!config::ValidatePreview(timeout_only).has_value()) {
    return TrFormat(v, kTimeoutMessage, std::to_string(settings.request_timeout_sec));
  }
  return Tr(v, kDomainsMessage);
}

void SmartPreviewSettings(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
                          config::Config& cfg) {
  const std::string id(kPreviewPluginID);
  config::Instance inst;
  if (auto it = cfg.plugins.instances.find(id); it != cfg.plugins.instances.end()) {
    inst = it->second;
  }
  const config::PreviewSettings stored = inst.preview.value_or(config::PreviewSettings{});
  if (!page.preview) page.preview = std::make_shared<PreviewDraft>();
  PreviewDraft& draft = *page.preview;
  if (v.live && draft.revision != v.live->config.revision) {
    draft.revision = v.live->config.revision;
    draft.excluded = JoinDomains(stored.excluded_domains);
    draft.error.clear();
  }
  const bool busy = v.live && v.live->busy;
  const bool inert = (v.live && ShowBusy(*v.live)) || !inst.enabled.value_or(true);
  const bool link_on = stored.link_preview.value_or(true);
  std::optional<config::PreviewSettings> save;

  for (const Group& g : Groups()) {
    ui.Column(gui::Key(g.key)).Children([&] {
      desktopkit::SettingsGroup(kit, ui, Tr(v, g.title), nullptr, Tr(v, g.description), [&] {
        for (const SwitchRow& row : g.rows) {
          ui.Column(gui::Key(row.key)).Children([&] {
            desktopkit::SettingsRow(
                kit, ui, Tr(v, row.title), Tr(v, row.description), false, nullptr, [&] {
                  const bool was = (stored.*row.flag).value_or(true);
                  bool on = was;
                  kit.Base().Switch(ui, &on,
                                    {.Label = Tr(v, row.title),
                                     .LabelHidden = true,
                                     .Disabled = inert || (row.needs_link && !link_on)});
                  if (on != was && !busy && !save) {
                    config::PreviewSettings next = stored;
                    next.*row.flag = on;
                    save = next;
                  }
                });
          });
        }
        if (!g.domains) return;
        ui.Column("excluded-domains").Children([&] {
          std::string title = Tr(v, "排除域名");
          desktopkit::SettingsRow(
              kit, ui, title,
              Tr(v, "不抓取匹配的域名（支持子域名，多个域名用逗号分隔，回车保存）。"), false,
              nullptr, [&] {
                ui.Box("domains-box").Width(260).Children([&] {
                  desktopkit::FieldResult r =
                      desktopkit::TextField(kit, ui, title, &draft.excluded, "", 0, false, false,
                                            inert || !link_on, draft.error);
                  if (!r.Submitted || busy || save) return;
                  config::PreviewSettings next = stored;
                  next.excluded_domains = ParseExcludedDomainsDraft(draft.excluded);
                  draft.error = ExcludedDomainsError(v, next);
                  if (draft.error.empty()) save = next;
                });
              });
        });
      });
    });
  }
  ui.Box("preview-ext-note").Children([&] {
    kit.Text(
        ui, Tr(v, kExternalNote),
        desktopkit::TextStyle{.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
  });
  if (!save) return;
  inst.enabled = inst.enabled.value_or(true);
  inst.preview = *save;
  cfg.plugins.instances[id] = inst;
  SaveLiveConfig(v, cfg);
}

}  // namespace zuvi::desktopui::plugins
