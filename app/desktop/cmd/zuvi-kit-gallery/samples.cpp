#include "app/desktop/cmd/zuvi-kit-gallery/samples.h"

#include <algorithm>
#include <string>

namespace zuvi::gallery {

SampleHistory MakeSampleHistory(int n) {
  using desktopkit::ContentKind;
  struct Sample {
    const char* title;
    const char* subtitle;
    ContentKind kind;
    bool mono;
  };
  static constexpr Sample kSamples[] = {
      {"会议纪要：下周一上午十点评审同步方案", "文本 · 微信", desktopkit::KindText, false},
      {"Quarterly report draft, section 3: sync latency", "Text · Mail", desktopkit::KindText,
       false},
      {"🎉 发布成功！Release 2.4 is live 🚀", "文本 · Slack", desktopkit::KindText, false},
      {"截图 2026-12-15 09.41.22.png", "PNG · 1920 × 1080", desktopkit::KindImage, false},
      {"合同-终版.pdf", "PDF · 2.4 MB", desktopkit::KindFile, false},
      {"https://example.com/docs/clipboard-sync", "Link · Browser", desktopkit::KindText, false},
      {"for (auto& row : rows) row.Layout();", "C++ · Editor", desktopkit::KindCode, true},
      {"设计稿", "Folder · 12 items", desktopkit::KindFolder, false},
      {"Coffee at 3? ☕️ 下午三点喝咖啡", "文本 · Messages", desktopkit::KindText, false},
      {"IMG_2048.HEIC", "HEIC · 4032 × 3024", desktopkit::KindImage, false},
  };
  SampleHistory h;
  h.items.reserve(size_t(n));
  h.kinds.reserve(size_t(n));
  h.cards.reserve(size_t(n));
  int day = 0;
  for (int i = 0; i < n;) {
    int count = std::min(n - i, 40 + (day * 37) % 40);
    std::string title = day == 0 ? "今天" : day == 1 ? "昨天" : std::to_string(day) + " 天前";
    h.groups.push_back(desktopkit::ListGroup{.ID = "day" + std::to_string(day),
                                             .Title = title,
                                             .Detail = day < 2 ? "" : "12月",
                                             .Trailing = std::to_string(count),
                                             .Count = count});
    for (int k = 0; k < count; ++k, ++i) {
      const Sample& s = kSamples[size_t((i * 7 + day) % 10)];
      h.items.push_back(desktopkit::ItemListItem{.ID = "item-" + std::to_string(i),
                                                 .Title = s.title,
                                                 .Subtitle = s.subtitle,
                                                 .Monospace = s.mono});
      h.kinds.push_back(s.kind);
      h.cards.push_back(desktopkit::GridItem{.ID = h.items.back().ID,
                                             .Title = s.title,
                                             .Subtitle = s.subtitle,
                                             .Kind = s.kind,
                                             .KindLabel = "",
                                             .Text = s.title,
                                             .Time = k < 30 ? std::to_string(9 + k % 10) + ":" +
                                                                  std::to_string(10 + k % 50)
                                                            : "",
                                             .Meta = s.subtitle,
                                             .Pinned = i % 9 == 0});
    }
    ++day;
  }
  return h;
}

}  // namespace zuvi::gallery
