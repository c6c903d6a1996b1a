// Package-private: the JSON keys of the schema records, for strict decoding.
//
// Thread safety: declarations only.
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "base/json.h"
#include "plugin/settings/settings.h"

namespace zuvi::base::json {

template <>
struct Fields<plugin::settings::UIText> {
  using T = plugin::settings::UIText;
  static constexpr auto kList = FieldList{
      Field("title", &T::title),
      Field("description", &T::description),
      Field("group", &T::group),
      Field("option_labels", &T::option_labels),
  };
};

template <>
struct Fields<plugin::settings::UI> {
  using T = plugin::settings::UI;
  static constexpr auto kList = FieldList{
      Field("widget", &T::widget), Field("order", &T::order),
      Field("group", &T::group),   Field("option_labels", &T::option_labels),
      Field("i18n", &T::i18n),
  };
};

template <>
struct Fields<plugin::settings::Schema> {
  using T = plugin::settings::Schema;
  static constexpr auto kList = FieldList{
      Field("$schema", &T::dialect),
      Field("x-zuvi-settings-version", &T::version),
      Field("type", &T::type),
      Field("title", &T::title),
      Field("description", &T::description),
      Field("properties", &T::properties),
      Field("required", &T::required),
      Field("additionalProperties", &T::additional_properties),
      Field("items", &T::items),
      Field("enum", &T::enum_values),
      Field("default", &T::default_value),
      Field("minimum", &T::minimum),
      Field("maximum", &T::maximum),
      Field("minLength", &T::min_length),
      Field("maxLength", &T::max_length),
      Field("minItems", &T::min_items),
      Field("maxItems", &T::max_items),
      Field("writeOnly", &T::write_only),
      Field("x-zuvi-ui", &T::ui),
  };
};

// The items node of an array, decoded into a fresh shared node.
template <>
struct Codec<std::shared_ptr<const plugin::settings::Schema>> {
  using T = std::shared_ptr<const plugin::settings::Schema>;
  static Status Write(std::string& out, const T& v) {
    if (v == nullptr) {
      out.append("null");
      return {};
    }
    return MarshalTo(out, *v);
  }
  static Status Read(const Value& v, T& out, const ReadOptions& options) {
    auto node = std::make_shared<plugin::settings::Schema>();
    ZUVI_RETURN_IF_ERROR(Decode(v, *node, options));
    out = std::move(node);
    return {};
  }
  static bool IsEmpty(const T& v) { return v == nullptr; }
};

}  // namespace zuvi::base::json
