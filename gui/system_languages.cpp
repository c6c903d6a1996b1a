#include "gui/system_languages.h"

#include <algorithm>
#include <cstdlib>

namespace zuvi::gui {
namespace {

// "zh_CN.UTF-8@latin" -> "zh-CN"; "" for the C and POSIX locales and for empty entries.
std::string LocaleTag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

void AddTag(std::vector<std::string>& out, std::string tag) {
  if (tag.empty() || std::find(out.begin(), out.end(), tag) != out.end()) return;
  out.push_back(std::move(tag));
}

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string_view(v) : std::string_view();
}

}  // namespace

std::vector<std::string> PreferredLanguagesFrom(const LocaleVariables& vars) {
  std::string_view locale = vars.lc_all;
  if (locale.empty()) locale = vars.lc_messages;
  if (locale.empty()) locale = vars.lang;
  const std::string own = LocaleTag(locale);
  std::vector<std::string> out;
  if (own.empty()) return out;
  std::string_view list = vars.language;
  while (!list.empty()) {
    const size_t colon = list.find(':');
    AddTag(out, LocaleTag(list.substr(0, colon)));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  if (out.empty()) out.push_back(own);
  return out;
}

std::vector<std::string> ReadPreferredLanguages() {
  return PreferredLanguagesFrom({.language = Env("LANGUAGE"),
                                 .lc_all = Env("LC_ALL"),
                                 .lc_messages = Env("LC_MESSAGES"),
                                 .lang = Env("LANG")});
}

}  // namespace zuvi::gui
