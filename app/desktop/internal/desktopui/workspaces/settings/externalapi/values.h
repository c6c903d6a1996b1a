// The values the external API settings page shows and writes: the listen address split into host
// and port and joined again, the port field's validation, the masked token and the address of the
// documentation.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuvi::desktopui::externalapi {

inline constexpr std::string_view kLoopbackHost = "127.0.0.1";
inline constexpr std::string_view kAnyHost = "0.0.0.0";
inline constexpr std::string_view kDefaultPort = "17420";
// What the service puts in front of every token it issues.
inline constexpr std::string_view kTokenPrefix = "zuvi_ext_";

struct ListenParts {
  std::string host;
  std::string port;
  friend bool operator==(const ListenParts&, const ListenParts&) = default;
};

// The host (a bracketed IPv6 host without its brackets) and port of listen, surrounding white
// space ignored. A value that does not split gives the defaults, and so does each empty half.
ListenParts SplitExternalListen(std::string_view listen);
// host ":" port, with a host containing ':' in brackets.
std::string JoinExternalListen(std::string_view host, std::string_view port);

inline constexpr std::string_view kPortError = "请输入 1 至 65535 之间的整数端口号。";
inline constexpr std::string_view kPortWarning =
    "1024 以下为系统保留端口，部分系统可能需要管理员权限才能监听。";

// The port of a field's text: trimmed, decimal, 1 to 65535, written exactly as its value is
// (no sign, no leading zeros). A rejected text gives port 0 and the error; a port below 1024 is
// accepted with the warning. Both texts are untranslated.
struct PortCheck {
  uint16_t port = 0;
  std::string_view error;
  std::string_view warning;
};
PortCheck ValidateExternalPort(std::string_view text);

// The token as the page shows it hidden: one bullet per byte up to 13 bytes; longer, its prefix
// (the service's 9 characters, else 5), 16 bullets and its last 4 characters.
std::string MaskExternalAPIToken(std::string_view token);

// The documentation of the external API in the page's language: English for a language code
// beginning with "en" (any case), else Chinese.
std::string ExternalAPIDocsURL(std::string_view language);

}  // namespace zuvi::desktopui::externalapi
