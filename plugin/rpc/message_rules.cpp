#include "plugin/rpc/message_rules.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/encoding.h"
#include "base/text.h"
#include "plugin/rpc/error.h"

namespace zuvi::plugin::rpc {

base::Error InvalidArgument() { return MakeError(kCodeInvalidArgument); }

bool TextLen(std::string_view s, size_t min, size_t max) {
  return s.size() >= min && s.size() <= max && base::ValidUTF8(s);
}

bool ValidConn(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '-';
  });
}

bool HexToken(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool B64Len(std::string_view s, size_t min, size_t max) {
  std::string clean;
  if (s.find_first_of("\r\n") != std::string_view::npos) {
    clean.reserve(s.size());
    for (char c : s) {
      if (c != '\r' && c != '\n') clean.push_back(c);
    }
    s = clean;
  }
  if (s.find('=') != std::string_view::npos) return false;
  base::Result<std::vector<uint8_t>> raw = base::DecodeBase64(s, base::kBase64RawUrl);
  return raw && raw->size() >= min && raw->size() <= max;
}

bool Distinct(const std::vector<std::string>& list) {
  if (list.size() < 16) {
    for (size_t i = 0; i < list.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (list[i] == list[j]) return false;
      }
    }
    return true;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(list.size());
  for (const std::string& s : list) {
    if (!seen.insert(s).second) return false;
  }
  return true;
}

bool ValidIDs(const std::vector<std::string>& ids) {
  if (ids.empty() || ids.size() > 1024) return false;
  for (const std::string& id : ids) {
    if (!TextLen(id, 1, 128)) return false;
  }
  return Distinct(ids);
}

base::Status CheckApplication(const std::optional<sourceapp::Application>& app) {
  if (app && !sourceapp::Validate(*app)) return base::Err(InvalidArgument());
  return {};
}

}  // namespace zuvi::plugin::rpc
