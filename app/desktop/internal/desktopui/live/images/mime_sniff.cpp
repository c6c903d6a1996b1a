#include "app/desktop/internal/desktopui/live/images/mime_sniff.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zuvi::desktopui::images {
namespace {

// Only the first 1445 bytes of a resource take part in sniffing.
constexpr size_t kSniffBytes = 1445;

struct BytePattern {
  std::string_view pattern;
  std::string_view mask;  // same length as pattern; 0xFF compares the byte exactly
  bool skip_space;        // leading white space is ignored
  std::string_view type;
};

bool IsWhiteSpace(uint8_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool Matches(std::span<const uint8_t> head, const BytePattern& p) {
  size_t at = 0;
  if (p.skip_space) {
    while (at < head.size() && IsWhiteSpace(head[at])) ++at;
  }
  if (head.size() - at < p.pattern.size()) return false;
  for (size_t i = 0; i < p.pattern.size(); ++i) {
    const uint8_t mask = static_cast<uint8_t>(p.mask[i]);
    if ((head[at + i] & mask) != static_cast<uint8_t>(p.pattern[i])) return false;
  }
  return true;
}

using namespace std::string_view_literals;

// Markup: a tag name compared without case, which must end in a space or ">".
constexpr std::array<std::string_view, 17> kHtmlTags = {"<!DOCTYPE HTML",
                                                        "<HTML",
                                                        "<HEAD",
                                                        "<SCRIPT",
                                                        "<IFRAME",
                                                        "<H1",
                                                        "<DIV",
                                                        "<FONT",
                                                        "<TABLE",
                                                        "<A",
                                                        "<STYLE",
                                                        "<TITLE",
                                                        "<B",
                                                        "<BODY",
                                                        "<BR",
                                                        "<P",
                                                        "<!--"};

bool MatchesHtmlTag(std::span<const uint8_t> head, std::string_view tag) {
  size_t at = 0;
  while (at < head.size() && IsWhiteSpace(head[at])) ++at;
  if (head.size() - at < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    uint8_t c = head[at + i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c != static_cast<uint8_t>(tag[i])) return false;
  }
  const uint8_t end = head[at + tag.size()];
  return end == 0x20 || end == 0x3E;
}

const BytePattern kDocumentPatterns[] = {
    {"<?xml", "\xFF\xFF\xFF\xFF\xFF", true, "text/xml"},
    {"%PDF-", "\xFF\xFF\xFF\xFF\xFF", false, "application/pdf"},
    {"%!PS-Adobe-", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false,
     "application/postscript"},
    {"\xFE\xFF", "\xFF\xFF", false, "text/plain"},
    {"\xFF\xFE", "\xFF\xFF", false, "text/plain"},
    {"\xEF\xBB\xBF", "\xFF\xFF\xFF", false, "text/plain"},
};

const BytePattern kImagePatterns[] = {
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF", false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF", false, "image/x-icon"},
    {"BM", "\xFF\xFF", false, "image/bmp"},
    {"GIF87a", "\xFF\xFF\xFF\xFF\xFF\xFF", false, "image/gif"},
    {"GIF89a", "\xFF\xFF\xFF\xFF\xFF\xFF", false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     false, "image/webp"},
    {"\x89PNG\r\n\x1A\n", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "image/png"},
    {"\xFF\xD8\xFF", "\xFF\xFF\xFF", false, "image/jpeg"},
};

const BytePattern kMediaPatterns[] = {
    {"FORM\x00\x00\x00\x00\x41IFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/aiff"},
    {"ID3", "\xFF\xFF\xFF", false, "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00\x41VI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
};

const BytePattern kArchivePatterns[] = {
    {"\x1F\x8B\x08", "\xFF\xFF\xFF", false, "application/x-gzip"},
    {"PK\x03\x04", "\xFF\xFF\xFF\xFF", false, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "application/x-rar-compressed"},
};

uint32_t BigEndian32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
         uint32_t(b[at + 3]);
}

// An ISO base media file whose brands name "mp4".
bool IsMP4(std::span<const uint8_t> head) {
  if (head.size() < 12) return false;
  const uint32_t box = BigEndian32(head, 0);
  if (box > head.size() || box % 4 != 0 || box < 12) return false;
  if (std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
  if (std::memcmp(head.data() + 8, "mp4", 3) == 0) return true;
  for (size_t at = 16; at + 3 <= box; at += 4) {
    if (std::memcmp(head.data() + at, "mp4", 3) == 0) return true;
  }
  return false;
}

// An EBML stream whose document type is "webm".
bool IsWebM(std::span<const uint8_t> head) {
  if (head.size() < 4 || BigEndian32(head, 0) != 0x1A45DFA3) return false;
  for (size_t at = 4; at + 1 < head.size() && at < 38; ++at) {
    if (head[at] != 0x42 || head[at + 1] != 0x82) continue;
    // The size of the DocType element, then the name itself.
    const size_t name = at + 3;
    if (name + 4 <= head.size() && std::memcmp(head.data() + name, "webm", 4) == 0) return true;
  }
  return false;
}

bool IsBinaryByte(uint8_t c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

template <size_t N>
std::string_view FirstMatch(std::span<const uint8_t> head, const BytePattern (&table)[N]) {
  for (const BytePattern& p : table) {
    if (Matches(head, p)) return p.type;
  }
  return {};
}

}  // namespace

std::string_view SniffContentType(std::span<const uint8_t> head) {
  head = head.first(std::min(head.size(), kSniffBytes));
  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtmlTag(head, tag)) return "text/html";
  }
  if (auto t = FirstMatch(head, kDocumentPatterns); !t.empty()) return t;
  if (auto t = FirstMatch(head, kImagePatterns); !t.empty()) return t;
  if (auto t = FirstMatch(head, kMediaPatterns); !t.empty()) return t;
  if (IsMP4(head)) return "video/mp4";
  if (IsWebM(head)) return "video/webm";
  if (auto t = FirstMatch(head, kArchivePatterns); !t.empty()) return t;
  if (std::any_of(head.begin(), head.end(), IsBinaryByte)) return "application/octet-stream";
  return "text/plain";
}

}  // namespace zuvi::desktopui::images
