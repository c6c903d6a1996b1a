#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "internal/nativeboard/nativeboard.h"

namespace zuvi::nativeboard {
namespace {

constexpr size_t kHeaderScan = 4096;

// The decimal after "key:" up to the next line end, or -1.
int64_t Offset(std::string_view head, std::string_view key) {
  std::string marker = std::string(key) + ":";
  size_t at = head.find(marker);
  if (at == std::string_view::npos) return -1;
  std::string_view rest = head.substr(at + marker.size());
  rest = rest.substr(0, rest.find('\n'));
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && space(rest.back())) rest.remove_suffix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return -1;
  return value;
}

}  // namespace

std::vector<uint8_t> DecodeClipboardHTML(std::vector<uint8_t> block) {
  while (!block.empty() && block.back() == 0) block.pop_back();
  std::string_view head(reinterpret_cast<const char*>(block.data()),
                        std::min(block.size(), kHeaderScan));
  int64_t start = Offset(head, "StartFragment");
  int64_t end = Offset(head, "EndFragment");
  if (start < 0 || start > end || end > static_cast<int64_t>(block.size())) return {};
  return {block.begin() + start, block.begin() + end};
}

std::vector<uint8_t> EncodeClipboardHTML(std::span<const uint8_t> fragment) {
  static constexpr std::string_view kPrefix = "<html><body><!--StartFragment-->";
  static constexpr std::string_view kSuffix = "<!--EndFragment--></body></html>";
  constexpr size_t kHeader = 105;
  size_t start_fragment = kHeader + kPrefix.size();
  size_t end_fragment = start_fragment + fragment.size();
  size_t end_html = end_fragment + kSuffix.size();
  char header[kHeader + 1];
  std::snprintf(header, sizeof header,
                "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\n"
                "EndFragment:%010zu\r\n",
                kHeader, end_html, start_fragment, end_fragment);
  std::vector<uint8_t> out(header, header + kHeader);
  out.insert(out.end(), kPrefix.begin(), kPrefix.end());
  out.insert(out.end(), fragment.begin(), fragment.end());
  out.insert(out.end(), kSuffix.begin(), kSuffix.end());
  out.push_back(0);
  return out;
}

}  // namespace zuvi::nativeboard
