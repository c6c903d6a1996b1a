// What the settings and secrets tests share: a schema, stored values and their JSON text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "plugin/plugin.h"
#include "plugin/settings/settings.h"

namespace zuvi::daemon::testing {

inline plugin::settings::Definition SchemaOf(std::string_view schema) {
  base::Result<plugin::settings::Definition> def = plugin::settings::Parse(schema);
  EXPECT_TRUE(def) << def.error().message();
  return def ? *def : plugin::settings::Definition{};
}

inline plugin::Config Values(std::string_view json) {
  base::Result<plugin::Config> v = plugin::settings::DecodeValues(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : plugin::Config{};
}

inline std::string Json(const plugin::Config& values) {
  std::vector<base::json::Value::Member> members;
  for (const auto& [k, v] : values) members.push_back({k, v});
  return base::json::Value::Object(std::move(members)).ToJson();
}

}  // namespace zuvi::daemon::testing
