// The field-list shorthand of the local API's record headers. Use inside namespace
// zuvi::base::json: ZUVI_API_FIELDS(Record, Field("key", &R::member), ...).
#pragma once

#include <tuple>

#include "base/json.h"

#define ZUVI_API_FIELDS(T, ...)                           \
  template <>                                             \
  struct Fields<zuvi::api::T> {                           \
    using R = zuvi::api::T;                               \
    static constexpr auto kList = FieldList{__VA_ARGS__}; \
  }
