// Whether a value is one of a fixed set of names: the validators' check of enumerated fields.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string_view>

namespace zuvi::observability {

inline bool In(std::string_view v, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

inline bool In(std::string_view v, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace zuvi::observability
