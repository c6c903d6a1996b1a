#include "app/desktop/internal/desktopui/workspaces/plugins/builtin_plugins.h"

#include <array>

namespace zuvi::desktopui::plugins {
namespace {

constexpr std::array<std::string_view, 1> kSyncCaps{"同步后端"};
constexpr std::array<std::string_view, 2> kGuardCaps{"前置拦截", "自动标注"};
constexpr std::array<std::string_view, 1> kEnrichCaps{"异步富化"};
constexpr std::array<std::string_view, 1> kAnnotateCaps{"自动标注"};
constexpr std::array<std::string_view, 1> kActionCaps{"动作"};
constexpr std::array<std::string_view, 2> kCapturedEvents{"clipboard.captured",
                                                          "clipboard.received"};
constexpr std::array<std::string_view, 1> kSavedEvents{"clipboard.saved"};

constexpr std::array<BuiltinPluginEntry, 5> kEntries{{
    {"builtin.p2p",
     "Zuvi Link 同步",
     "在已配对设备间点对点同步剪贴板，支持文本、图片、文件与文件夹。",
     "retry",
     "teal",
     "Sync",
     false,
     kSyncCaps,
     {}},
    {"builtin.security", "敏感内容拦截",
     "自动识别剪贴板中的密钥、密码管理器内容与敏感文件，默认拦截不入库且不同步。", "shield",
     "purple", "Guard", false, kGuardCaps, kCapturedEvents},
    {"builtin.preview", "智能预览", "预览网页链接、验证码、颜色、JSON 和二维码。", "link", "accent",
     "Enricher", false, kEnrichCaps, kSavedEvents},
    {"builtin.classify", "内容分类", "自动为文本、图片、文件、文件夹和链接添加基础类型标签。",
     "tag", "accent", "Annotate", false, kAnnotateCaps, kCapturedEvents},
    {"builtin.export",
     "导出",
     "将剪贴板中的图片原样导出为本地图片文件。",
     "download",
     "accent",
     "Action",
     true,
     kActionCaps,
     {}},
}};

}  // namespace

std::span<const BuiltinPluginEntry> BuiltinPlugins() { return kEntries; }

const BuiltinPluginEntry* FindBuiltinPlugin(std::string_view id) {
  for (const BuiltinPluginEntry& e : kEntries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

bool IsExternalPluginRecord(std::string_view kind, std::string_view id) {
  return kind != "builtin" && FindBuiltinPlugin(id) == nullptr;
}

}  // namespace zuvi::desktopui::plugins
