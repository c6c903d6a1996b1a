// The JSON field lists of the contract's records: the wire form of Spec and its declarations
// (keys in wire order, optional keys left out when empty), ActionPart and ExportFileSpec.
//
// Thread safety: declarations only.
#pragma once

#include "base/json.h"
#include "plugin/plugin.h"

namespace zuvi::base::json {

template <>
struct Fields<plugin::ActionCueMatch> {
  using M = plugin::ActionCueMatch;
  static constexpr auto kList = FieldList{
      Field("required_tags", &M::required_tags, kOmitEmpty), Field("regex", &M::regex, kOmitEmpty),
      Field("min_bytes", &M::min_bytes, kOmitEmpty), Field("max_bytes", &M::max_bytes, kOmitEmpty),
      Field("mime", &M::mime, kOmitEmpty)};
};
template <>
struct Fields<plugin::ActionCueSpec> {
  using C = plugin::ActionCueSpec;
  static constexpr auto kList =
      FieldList{Field("origins", &C::origins, kOmitEmpty),
                Field("priority", &C::priority, kOmitEmpty), Field("match", &C::match, kOmitEmpty)};
};
template <>
struct Fields<plugin::ActionSpec> {
  using A = plugin::ActionSpec;
  static constexpr auto kList = FieldList{
      Field("id", &A::id),
      Field("title", &A::title),
      Field("icon", &A::icon, kOmitEmpty),
      Field("accepts", &A::accepts),
      Field("effect", &A::effect, kOmitEmpty),
      Field("placements", &A::placements),
      Field("post_actions", &A::post_actions, kOmitEmpty),
      Field("cue", &A::cue, kOmitEmpty),
      Field("timeout_ms", &A::timeout_ms, kOmitEmpty),
  };
};
template <>
struct Fields<plugin::EnricherSpec> {
  using E = plugin::EnricherSpec;
  static constexpr auto kList = FieldList{
      Field("accepts", &E::accepts),
      Field("required_tags", &E::required_tags, kOmitEmpty),
      Field("triggers", &E::triggers),
      Field("annotations", &E::annotations, kOmitEmpty),
      Field("timeout_ms", &E::timeout_ms, kOmitEmpty),
  };
};
template <>
struct Fields<plugin::Spec> {
  using S = plugin::Spec;
  static constexpr auto kList = FieldList{
      Field("id", &S::id),
      Field("version", &S::version),
      Field("api_version", &S::api_version),
      Field("settings_sha256", &S::settings_sha256, kOmitEmpty),
      Field("capabilities", &S::capabilities),
      Field("processor_stage", &S::processor_stage, kOmitEmpty),
      Field("transport_kind", &S::transport_kind, kOmitEmpty),
      Field("external_channels", &S::external_channels, kOmitEmpty),
      Field("remote_revocation", &S::remote_revocation, kOmitEmpty),
      Field("actions", &S::actions, kOmitEmpty),
      Field("enricher", &S::enricher, kOmitEmpty),
  };
};
template <>
struct Fields<plugin::ActionPart> {
  using P = plugin::ActionPart;
  static constexpr auto kList = FieldList{Field("mime", &P::mime), Field("file", &P::file),
                                          Field("name", &P::name), Field("size", &P::size)};
};
template <>
struct Fields<plugin::ExportFileSpec> {
  using X = plugin::ExportFileSpec;
  static constexpr auto kList =
      FieldList{Field("part_index", &X::part_index), Field("suggested_name", &X::suggested_name),
                Field("mime", &X::mime)};
};

}  // namespace zuvi::base::json
