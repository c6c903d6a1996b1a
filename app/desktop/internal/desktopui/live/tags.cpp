#include "app/desktop/internal/desktopui/live/tags.h"

#include <openssl/sha.h>

#include <algorithm>
#include <span>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/live/live_search.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/encoding.h"

namespace zuvi::desktopui {

namespace {

TagInfo* FindMutableTag(ViewState& v, std::string_view id) {
  return const_cast<TagInfo*>(FindTag(v, id));
}

}  // namespace

const TagInfo* FindTag(const ViewState& v, std::string_view id) {
  auto it = std::find_if(LiveHistoryRows(v).tags.begin(), LiveHistoryRows(v).tags.end(),
                         [&](const TagInfo& t) { return t.id == id; });
  return it == LiveHistoryRows(v).tags.end() ? nullptr : &*it;
}

std::vector<TagInfo> BuiltinTags() {
  struct Row {
    std::string_view id, name, color;
    bool sidebar;
  };
  static constexpr Row kRows[] = {
      {"builtin:text", "文本", "blue", true},
      {"builtin:image", "图片", "green", true},
      {"builtin:files", "文件", "orange", true},
      {"builtin:folder", "文件夹", "gray", false},
      {"builtin:code", "代码", "purple", false},
      {"builtin:link", "链接", "blue", false},
      {"builtin:email", "邮箱地址", "gray", false},
      {"builtin:json", "JSON", "gray", false},
      {"builtin:table_text", "表格文本", "gray", false},
      {"builtin:ipv6", "IPv6 地址", "gray", false},
      {"builtin:date", "日期", "gray", false},
      {"builtin:color", "颜色", "gray", false},
      {"builtin:version", "版本号", "gray", false},
      {"builtin:uuid", "UUID", "gray", false},
      {"builtin:ipv4", "IPv4 地址", "gray", false},
      {"builtin:path", "文件路径", "gray", false},
  };
  std::vector<TagInfo> out;
  for (const Row& r : kRows) {
    TagInfo t;
    t.id = std::string(r.id);
    t.name = std::string(r.name);
    t.sidebar = r.sidebar;
    t.color = std::string(r.color);
    t.builtin = true;
    out.push_back(std::move(t));
  }
  return out;
}

std::string TagColorKey(std::string_view id) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest);
  return base::EncodeHex(std::span<const uint8_t>(digest));
}

void ProjectTags(ViewState& v, const std::vector<std::string>& names) {
  const config::Desktop& d = v.live->config.config.desktop;
  const auto apply = [&](TagInfo& t) {
    const std::string key = TagColorKey(t.id);
    if (auto c = d.tag_colors.find(key); c != d.tag_colors.end() && !c->second.empty()) {
      t.color = c->second;
    }
    if (auto s = d.tag_sidebar.find(key); s != d.tag_sidebar.end()) t.sidebar = s->second;
  };
  std::vector<TagInfo> tags = BuiltinTags();
  for (TagInfo& t : tags) apply(t);
  for (const std::string& n : names) {
    if (n == "favorite") continue;
    if (std::any_of(tags.begin(), tags.end(), [&](const TagInfo& t) { return t.id == n; })) {
      continue;
    }
    TagInfo t;
    t.id = n;
    t.name = n;
    t.sidebar = true;
    t.color = std::string(kUserTagColor);
    apply(t);
    tags.push_back(std::move(t));
  }
  v.live->history_rows.tags = std::move(tags);
}

std::string TagLabel(const ViewState& v, std::string_view id) {
  const TagInfo* t = FindTag(v, id);
  if (t == nullptr) return std::string(id);
  // A built-in tag names a kind of content ("Files"), where the same Chinese word on one item
  // names that item's kind ("File").
  return t->builtin ? TrIn(v, "tag", t->name) : t->name;
}

std::optional<int64_t> ServiceTagCount(const ViewState& v, std::string_view id) {
  if (!v.live) return std::nullopt;
  auto [n, known] = CountFor(*v.live, TagHistoryQuery(id));
  if (!known) return std::nullopt;
  return static_cast<int64_t>(n);
}

int64_t TagCount(const ViewState& v, std::string_view id) {
  if (std::optional<int64_t> n = ServiceTagCount(v, id)) return *n;
  return std::count_if(
      LiveHistoryRows(v).entries.begin(), LiveHistoryRows(v).entries.end(),
      [&](const Entry& e) { return std::find(e.tags.begin(), e.tags.end(), id) != e.tags.end(); });
}

void SetTagSidebar(ViewState& v, const std::string& id, bool on) {
  config::Config cfg = v.live->config.config;
  cfg.desktop.tag_sidebar[TagColorKey(id)] = on;
  SaveLiveConfigThen(v, cfg, [id, on](ViewState& view) {
    if (TagInfo* t = FindMutableTag(view, id)) t->sidebar = on;
  });
}

void SetTagColor(ViewState& v, const std::string& id, const std::string& color) {
  if (FindTag(v, id) == nullptr || ShowBusy(*v.live)) return;
  config::Config cfg = v.live->config.config;
  const std::string key = TagColorKey(id);
  cfg.desktop.tag_colors[key] = color;
  SaveLiveConfigThen(v, cfg, [id, key](ViewState& view) {
    TagInfo* t = FindMutableTag(view, id);
    if (t == nullptr) return;
    const auto& colors = view.live->config.config.desktop.tag_colors;
    if (auto c = colors.find(key); c != colors.end()) t->color = c->second;
  });
}

}  // namespace zuvi::desktopui
