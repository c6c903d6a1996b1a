// The JSON field list of Application, for records that embed it.
//
// Thread safety: declarations only.
#pragma once

#include "base/json.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::base::json {
template <>
struct Fields<sourceapp::Application> {
  using A = sourceapp::Application;
  static constexpr auto kList = FieldList{
      Field("platform", &A::platform),
      Field("identifier", &A::identifier),
      Field("name", &A::name, kOmitEmpty),
      Field("attribution", &A::attribution),
      Field("icon_png", &A::icon_png, kOmitEmpty),
  };
};
}  // namespace zuvi::base::json
