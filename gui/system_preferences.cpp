#include "gui/system_preferences.h"

#include <gio/gio.h>

namespace zuvi::gui {
namespace {

// One portal setting, unwrapped from the variants the portal packs it in; nullptr when absent.
GVariant* ReadSetting(GDBusConnection* bus, const char* ns, const char* key, int timeout_ms) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read", g_variant_new("(ss)", ns, key),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
  if (!reply) {
    g_clear_error(&err);
    return nullptr;
  }
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  g_variant_unref(reply);
  // Older portals wrap the value in one more variant.
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  return v;
}

}  // namespace

SystemPreferences PreferencesFrom(std::optional<uint32_t> color_scheme,
                                  std::optional<bool> enable_animations) {
  SystemPreferences p;
  p.dark_mode = color_scheme == 1u;
  p.reduced_motion = enable_animations.has_value() && !*enable_animations;
  return p;
}

bool DarkUnder(std::string_view theme_source, const SystemPreferences& preferences) {
  if (theme_source == "dark") return true;
  if (theme_source == "light") return false;
  return preferences.dark_mode;
}

SystemPreferences ReadSystemPreferences(int timeout_ms) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return {};
  }
  std::optional<uint32_t> scheme;
  std::optional<bool> animations;
  if (GVariant* v = ReadSetting(bus, "org.freedesktop.appearance", "color-scheme", timeout_ms)) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(v);
    g_variant_unref(v);
  }
  if (GVariant* v =
          ReadSetting(bus, "org.gnome.desktop.interface", "enable-animations", timeout_ms)) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) animations = g_variant_get_boolean(v);
    g_variant_unref(v);
  }
  g_object_unref(bus);
  return PreferencesFrom(scheme, animations);
}

}  // namespace zuvi::gui
