// The maker's addresses the about page opens (built in, all https).
#pragma once

#include <string_view>

namespace zuvi::desktopui::about {

inline constexpr std::string_view kRepositoryURL = "https://github.com/riraderidide/zuvi";
inline constexpr std::string_view kWebsiteURL = "https://zuvi.app";
inline constexpr std::string_view kBackgroundURL =
    "https://github.com/riraderidide/zuvi/blob/main/docs/about.md";
inline constexpr std::string_view kSponsorshipURL = "https://afdian.com/a/riraderidide";
inline constexpr std::string_view kDownloadURL = "https://zuvi.app/download";

}  // namespace zuvi::desktopui::about
