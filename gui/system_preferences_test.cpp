#include "gui/system_preferences.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace zuvi::gui {
namespace {

TEST(SystemPreferencesTest, PortalValuesMapToPreferences) {
  struct Case {
    std::optional<uint32_t> scheme;
    std::optional<bool> animations;
    bool dark, reduced;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false},
      {0u, true, false, false},
      {1u, true, true, false},
      {2u, false, false, true},
      {1u, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SystemPreferences p = PreferencesFrom(c.scheme, c.animations);
    EXPECT_EQ(p.dark_mode, c.dark);
    EXPECT_EQ(p.reduced_motion, c.reduced);
  }
}

TEST(SystemPreferencesTest, NoSessionBusMeansEverythingOff) {
  const char* old = getenv("DBUS_SESSION_BUS_ADDRESS");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvi-test-bus", 1);
  SystemPreferences p = ReadSystemPreferences(200);
  EXPECT_FALSE(p.dark_mode);
  EXPECT_FALSE(p.reduced_motion);
  if (saved) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

TEST(SystemPreferencesTest, ThemeSourceDecidesTheAppearance) {
  struct Case {
    const char* source;
    bool system_dark;
    bool dark;
  };
  const Case cases[] = {
      {"dark", false, true},    {"light", true, false},  {"system", true, true},
      {"system", false, false}, {"sepia", true, true},   {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + (c.system_dark ? " on a dark desktop" : ""));
    EXPECT_EQ(DarkUnder(c.source, SystemPreferences{.dark_mode = c.system_dark}), c.dark);
  }
}

}  // namespace
}  // namespace zuvi::gui
