// The title and body of the notice that a device asks to be paired, in the user's language.
//
//   auto [title, body] = pairnotice::Text("en", "Laptop", "");   // "New device", "Laptop
//   requests…"
//
// Languages without their own text ("de", "zh-CN", "", anything else) get the Chinese text.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace zuvi::pairnotice {

// via: "" (the device asks by itself), "code" (it entered this device's pairing code) or the name
// of the device that introduced it.
std::pair<std::string, std::string> Text(std::string_view language, std::string_view name,
                                         std::string_view via);

// format with each "%s" replaced by the next argument, in order; text of the arguments is never
// read as a format.
std::string Format(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace zuvi::pairnotice
