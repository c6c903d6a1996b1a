#include "app/desktop/internal/desktopui/workspaces/devices/labels.h"

#include <charconv>
#include <cstdlib>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/projections.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::devices {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// The translated text of code in a table, or fallback when it is not listed.
std::string Lookup(const ViewState& v, std::initializer_list<Pair> table, std::string_view code,
                   std::string_view fallback, bool translate_fallback) {
  for (const Pair& p : table) {
    if (p.first == code) return Tr(v, p.second);
  }
  return translate_fallback ? Tr(v, fallback) : std::string(fallback);
}

// A word whose translation differs in a sync-policy context from its general one ("关闭" is
// "Off" as a direction, "Close" on a button). Chinese shows the word; other languages use the
// qualified entry.
std::string TrPolicyWord(const ViewState& v, std::string_view qualified, std::string_view word) {
  if (CurrentLanguage(v).starts_with("zh")) return std::string(word);
  return Tr(v, qualified);
}

}  // namespace

std::string Fill(const ViewState& v, std::string_view key,
                 std::initializer_list<std::string> values) {
  std::string text = Tr(v, key);
  size_t from = 0;
  for (const std::string& value : values) {
    size_t s = text.find("%s", from), d = text.find("%d", from);
    size_t at = std::min(s, d);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    from = at + value.size();
  }
  return text;
}

std::string BindingErrorLabel(const ViewState& v, std::string_view code) {
  return Lookup(v,
                {{"timeout", "连接超时"},
                 {"unreachable", "对端不可达，正在等待重连"},
                 {"auth_expired", "授权已失效，请重新配对"},
                 {"remove_failed", "退出远端群组失败，渠道仍保留在本地，可稍后重试移除。"},
                 {"backend_stopped", "对应同步渠道未运行"}},
                code, code, false);
}

std::string BindingPathLabel(const ViewState& v, std::string_view path) {
  return Lookup(v, {{"direct", "直连"}, {"peer_relay", "节点中继"}, {"derp", "中继"}}, path, "",
                false);
}

std::string BindingDirectionShortLabel(const ViewState& v, std::string_view direction) {
  if (direction == "disabled") return TrPolicyWord(v, "同步方向：关闭", "关闭");
  return Lookup(v, {{"send_only", "仅发"}, {"receive_only", "仅收"}}, direction, "双向", true);
}

std::string FilesKindLabel(const ViewState& v) { return TrPolicyWord(v, "同步内容：文件", "文件"); }

std::string BindingPolicySummary(const ViewState& v, const DeviceBinding& b) {
  if (!b.sync_enabled) return Tr(v, "已暂停");
  std::string_view text = SyncDirectionOrBoth(b.policy.text),
                   images = SyncDirectionOrBoth(b.policy.images),
                   files = SyncDirectionOrBoth(b.policy.files);
  if (text == "bidirectional" && images == "bidirectional" && files == "bidirectional") {
    return Tr(v, "全部双向");
  }
  if (text == images && images == files) {
    if (text == "disabled") return Tr(v, "不同步");
    if (text == "send_only") return Tr(v, "仅发送");
    if (text == "receive_only") return Tr(v, "仅接收");
  }
  return Fill(v, "%s %s · %s %s · %s %s",
              {Tr(v, "文本"), BindingDirectionShortLabel(v, text), Tr(v, "图片"),
               BindingDirectionShortLabel(v, images), FilesKindLabel(v),
               BindingDirectionShortLabel(v, files)});
}

LockReason BindingTypeLockedReason(const ViewState& v, const SyncChannel* channel,
                                   std::string_view kind) {
  if (v.live && v.live->loaded) {
    const config::Sync& sync = v.live->config.config.sync;
    if (!sync.enabled) return {Tr(v, "全局同步已关闭"), true};
    if (kind == "files" && !sync.files) return {Tr(v, "全局文件已关闭"), true};
  }
  if (channel &&
      ((kind == "text" && channel->no_text) || (kind == "images" && channel->no_images) ||
       (kind == "files" && channel->no_files))) {
    return {Tr(v, "渠道已关闭"), true};
  }
  return {};
}

std::string ChannelDisplayName(const ViewState& v, std::string_view id) {
  if (id == kBuiltinP2P) return Tr(v, "内置点对点同步");
  return std::string(id);
}

std::string ChannelStateLabel(const ViewState& v, std::string_view state) {
  return Lookup(v,
                {{"running", "运行中"},
                 {"disabled", "已停用"},
                 {"suspended", "已暂停"},
                 {"restarting", "正在重启"},
                 {"unavailable", "不可用"}},
                state, state, false);
}

std::string ChannelSelectLabel(const ViewState& v, const SyncChannel& c) {
  std::string name = ChannelDisplayName(v, c.id);
  if (c.implementation_id.empty() || c.implementation_id == c.id) return name;
  return Fill(v, "%s (%s)", {name, c.implementation_id});
}

std::string DeviceCategoryLabel(const ViewState& v, std::string_view kind) {
  return Lookup(v, {{"phone", "手机"}, {"tablet", "平板"}, {"computer", "电脑"}}, kind, "未知设备",
                true);
}

std::string DeviceOSLabel(const ViewState& v, std::string_view os) {
  // Product names read the same in every language.
  for (Pair p : std::initializer_list<Pair>{{"ios", "iOS"},
                                            {"android", "Android"},
                                            {"linux", "Linux"},
                                            {"macos", "macOS"},
                                            {"windows", "Windows"}}) {
    if (p.first == os) return std::string(p.second);
  }
  return Tr(v, "未知系统");
}

std::string MiBText(int64_t bytes) {
  double mib = static_cast<double>(bytes) / 1048576.0;
  char sci[64], fixed[400];
  auto s = std::to_chars(sci, sci + sizeof sci, mib, std::chars_format::scientific);
  std::string_view scientific(sci, s.ptr);
  size_t e = scientific.find('e');
  int exponent =
      e == std::string_view::npos ? 0 : std::atoi(std::string(scientific.substr(e + 1)).c_str());
  if (mib != 0 && (exponent < -4 || exponent >= 6)) return std::string(scientific);
  auto f = std::to_chars(fixed, fixed + sizeof fixed, mib, std::chars_format::fixed);
  return std::string(fixed, f.ptr);
}

}  // namespace zuvi::desktopui::devices
