// Item titles the demo views show: mixed scripts and emoji, for text shaping and line breaking.
#pragma once

#include <array>

namespace zuvi::gui::demo {

inline constexpr std::array<const char*, 8> kSampleTitles = {
    "会议纪要 Meeting notes 📝",
    "Wi-Fi 密码 password 🔑",
    "购物清单 Shopping list 🛒",
    "代码片段 Code snippet 💻",
    "地址 Address 🏠",
    "旅行计划 Travel plan ✈️",
    "Quarterly report 季度报告",
    "链接 https://example.com 🔗",
};

}  // namespace zuvi::gui::demo
