#include "platform/clipboard/formats.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/text.h"

namespace zuvi::platform::clipboard {
namespace {

bool Has(const std::vector<std::string>& offered, std::string_view target) {
  return std::find(offered.begin(), offered.end(), target) != offered.end();
}

std::shared_ptr<const std::vector<uint8_t>> Bytes(std::string_view s) {
  return std::make_shared<const std::vector<uint8_t>>(s.begin(), s.end());
}

// Out: std::string or std::vector<uint8_t>.
template <typename Out>
void AppendUtf8(Out& out, uint32_t cp) {
  using Unit = typename Out::value_type;
  if (cp < 0x80) {
    out.push_back(static_cast<Unit>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<Unit>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<Unit>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<Unit>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<Unit>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<Unit>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<Unit>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<Unit>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<Unit>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<Unit>(0x80 | (cp & 0x3F)));
  }
}

std::vector<uint8_t> FromUtf16(const std::vector<uint8_t>& b, bool little) {
  std::vector<uint8_t> out;
  out.reserve(b.size() / 2);
  auto unit = [&](size_t i) -> uint32_t {
    return little ? (b[i] | (b[i + 1] << 8)) : ((b[i] << 8) | b[i + 1]);
  };
  for (size_t i = 2; i + 1 < b.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // a lone surrogate
    AppendUtf8(out, u);
  }
  return out;
}

// The text as ISO 8859-1 when every character fits, else none.
std::optional<std::string> ToLatin1(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2 && c <= 0xC3 && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      out.push_back(
          static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::vector<ReadStep> PlanReads(const std::vector<std::string>& offered) {
  std::vector<ReadStep> steps;
  static constexpr std::string_view kUtf8Text[] = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                   "text/plain;charset=UTF-8", "text/plain"};
  bool text = false;
  for (std::string_view t : kUtf8Text) {
    if (Has(offered, t)) {
      steps.push_back({std::string(t), "text/plain", Decode::kAsIs});
      text = true;
      break;
    }
  }
  if (!text && Has(offered, "STRING")) steps.push_back({"STRING", "text/plain", Decode::kLatin1});
  if (Has(offered, "text/html")) steps.push_back({"text/html", "text/html", Decode::kHtml});
  if (Has(offered, "image/png")) {
    steps.push_back({"image/png", "image/png", Decode::kAsIs});
  } else {
    for (const std::string& t : offered) {
      if (t.starts_with("image/")) {
        steps.push_back({t, t, Decode::kAsIs});
        break;
      }
    }
  }
  if (Has(offered, "text/uri-list")) {
    steps.push_back({"text/uri-list", "text/uri-list", Decode::kAsIs});
  } else if (Has(offered, "x-special/gnome-copied-files")) {
    steps.push_back({"x-special/gnome-copied-files", "text/uri-list", Decode::kGnomeFiles});
  }
  return steps;
}

std::vector<uint8_t> DecodeTarget(Decode decode, std::vector<uint8_t> bytes) {
  switch (decode) {
    case Decode::kAsIs:
      return bytes;
    case Decode::kLatin1: {
      std::vector<uint8_t> out;
      out.reserve(bytes.size());
      for (uint8_t b : bytes) AppendUtf8(out, b);
      return out;
    }
    case Decode::kHtml: {
      // UTF-8 stays where it is: a page can be large, and a copy of it would double its cost.
      std::vector<uint8_t> out = std::move(bytes);
      if (out.size() >= 2 && out[0] == 0xFF && out[1] == 0xFE) {
        out = FromUtf16(out, true);
      } else if (out.size() >= 2 && out[0] == 0xFE && out[1] == 0xFF) {
        out = FromUtf16(out, false);
      }
      while (!out.empty() && out.back() == '\0') out.pop_back();
      return out;
    }
    case Decode::kGnomeFiles: {
      std::string text(bytes.begin(), bytes.end());
      size_t nl = text.find('\n');
      std::string uris = nl == std::string::npos ? std::string() : text.substr(nl + 1);
      std::string out = FormatUriList(ParseUriList(uris));
      return {out.begin(), out.end()};
    }
  }
  return bytes;
}

bool IsUtf8TextFormat(std::string_view format) {
  return format == "text/plain" || format == "text/html";
}

TextRepair RepairText(std::vector<uint8_t>& bytes, bool typed_string) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (base::ValidUTF8(text)) return TextRepair::kNone;
  if (typed_string) {
    bytes = DecodeTarget(Decode::kLatin1, std::move(bytes));
    return TextRepair::kLatin1;
  }
  const std::string repaired = base::ReplaceInvalidUTF8(text);
  // The bytes as given go before the repaired copy is made: a large text is held twice, not thrice.
  std::vector<uint8_t>().swap(bytes);
  const auto* from = reinterpret_cast<const uint8_t*>(repaired.data());
  bytes.assign(from, from + repaired.size());
  return TextRepair::kReplaced;
}

std::vector<Offer> BuildOffers(const Item& item) {
  std::vector<Offer> offers;
  auto add = [&](std::string target, std::string type,
                 std::shared_ptr<const std::vector<uint8_t>> data) {
    for (const Offer& o : offers) {
      if (o.target == target) return;  // the first part of a format wins
    }
    offers.push_back({std::move(target), std::move(type), std::move(data)});
  };
  bool have_uri_list = false;
  for (const Part& p : item.parts) {
    if (p.format.empty()) continue;
    auto data = std::make_shared<const std::vector<uint8_t>>(p.data);
    if (p.format == "text/plain") {
      add("UTF8_STRING", "UTF8_STRING", data);
      add("text/plain;charset=utf-8", "text/plain;charset=utf-8", data);
      add("text/plain", "text/plain", data);
      std::string_view text(reinterpret_cast<const char*>(p.data.data()), p.data.size());
      if (std::optional<std::string> latin1 = ToLatin1(text)) {
        auto l1 = Bytes(*latin1);
        add("STRING", "STRING", l1);
        add("TEXT", "STRING", l1);
      } else {
        add("TEXT", "UTF8_STRING", data);
      }
    } else {
      if (p.format == "text/uri-list") have_uri_list = true;
      add(p.format, p.format, data);
    }
  }
  std::vector<std::string> paths = item.file_paths;
  if (paths.empty() && have_uri_list) {
    for (const Offer& o : offers) {
      if (o.target == "text/uri-list") {
        paths = ParseUriList(
            std::string_view(reinterpret_cast<const char*>(o.data->data()), o.data->size()));
      }
    }
  }
  if (!paths.empty()) {
    std::string list = FormatUriList(paths);
    if (!list.empty()) {
      add("text/uri-list", "text/uri-list", Bytes(list));
      // File managers read "copy", then one URI per line.
      std::string gnome = "copy";
      for (size_t start = 0; start < list.size();) {
        size_t end = list.find("\r\n", start);
        gnome += "\n" + list.substr(start, end - start);
        start = end + 2;
      }
      add("x-special/gnome-copied-files", "x-special/gnome-copied-files", Bytes(gnome));
    }
  }
  return offers;
}

std::vector<std::string> ParseUriList(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (!line.starts_with("file://")) continue;
    std::string_view rest = line.substr(7);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    std::string path;
    bool bad = false;
    for (size_t i = slash; i < rest.size(); ++i) {
      if (rest[i] == '%') {
        int hi = i + 2 < rest.size() ? base::HexDigitValue(rest[i + 1]) : -1;
        int lo = i + 2 < rest.size() ? base::HexDigitValue(rest[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          bad = true;
          break;
        }
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
      } else {
        path.push_back(rest[i]);
      }
    }
    if (bad || path.find('\0') != std::string::npos) continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

std::string FormatUriList(const std::vector<std::string>& paths) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const std::string& path : paths) {
    if (path.empty() || path.front() != '/') continue;
    out += "file://";
    for (unsigned char c : path) {
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
      if (plain) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
    out += "\r\n";
  }
  return out;
}

std::vector<File> DescribeFiles(const std::vector<std::string>& paths) {
  std::vector<File> files;
  for (const std::string& path : paths) {
    File f;
    f.path = path;
    size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    f.name = slash == std::string::npos ? path : path.substr(slash + 1);
    while (f.name.size() > 1 && f.name.back() == '/') f.name.pop_back();
    if (auto info = base::Stat(path)) {
      f.exists = true;
      f.directory = info->IsDir();
      if (info->IsRegular()) f.size = info->size;
    }
    files.push_back(std::move(f));
  }
  return files;
}

bool IsConcealHint(const std::vector<uint8_t>& hint) {
  return std::string_view(reinterpret_cast<const char*>(hint.data()), hint.size()) ==
         kConcealHintSecret;
}

Item ConcealedTextItem(std::string_view text) {
  Item item;
  item.parts.push_back({"text/plain", std::vector<uint8_t>(text.begin(), text.end())});
  item.parts.push_back(
      {std::string(kConcealHintTarget),
       std::vector<uint8_t>(kConcealHintSecret.begin(), kConcealHintSecret.end())});
  return item;
}

bool IsConcealedItem(const Item& item) {
  for (const Part& p : item.parts) {
    if (p.format == kConcealHintTarget && IsConcealHint(p.data)) return true;
  }
  return false;
}

}  // namespace zuvi::platform::clipboard
