// The user's preferred interface languages, as the POSIX locale variables name them, turned into
// language tags ("zh_CN.UTF-8" becomes "zh-CN"), most preferred first.
//
// The locale in force is the first non-empty of LC_ALL, LC_MESSAGES and LANG. A "C" or "POSIX"
// locale (or none) names no language, and then LANGUAGE is ignored too, as message catalogues do.
// Otherwise LANGUAGE, a colon-separated list, gives the languages when it names any; else the
// locale's own language. Codesets (".UTF-8") and modifiers ("@euro") are dropped, "_" becomes
// "-", and a tag named twice is kept once.
//
// Thread safety: ReadPreferredLanguages reads the environment; call it where nothing changes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuvi::gui {

struct LocaleVariables {
  std::string_view language = {};  // LANGUAGE
  std::string_view lc_all = {};
  std::string_view lc_messages = {};
  std::string_view lang = {};
};

std::vector<std::string> PreferredLanguagesFrom(const LocaleVariables& vars);

std::vector<std::string> ReadPreferredLanguages();

}  // namespace zuvi::gui
