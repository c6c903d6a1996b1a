// The JSON form of a fixture description (byte strings in standard Base64), read by the
// zuvi-v1-fixture program. Absent keys keep the description's defaults.
#pragma once

#include "base/json.h"
#include "internal/v1migration/v1fixture/fixture.h"

namespace zuvi::base::json {

template <>
struct EnumNames<v1fixture::Layout> {
  static constexpr std::array<std::pair<v1fixture::Layout, std::string_view>, 2> kList{
      {{v1fixture::Layout::kEarlier, "earlier"}, {v1fixture::Layout::kV3, "v3"}}};
};
template <>
struct EnumNames<v1fixture::Protect> {
  static constexpr std::array<std::pair<v1fixture::Protect, std::string_view>, 2> kList{
      {{v1fixture::Protect::kEnvelope, "envelope"}, {v1fixture::Protect::kKeyed, "keyed"}}};
};
template <>
struct EnumNames<v1fixture::BlobForm> {
  static constexpr std::array<std::pair<v1fixture::BlobForm, std::string_view>, 4> kList{
      {{v1fixture::BlobForm::kProtected, "protected"},
       {v1fixture::BlobForm::kQXBL1, "qxbl1"},
       {v1fixture::BlobForm::kQXBL2, "qxbl2"},
       {v1fixture::BlobForm::kQXBL3, "qxbl3"}}};
};
template <>
struct EnumNames<v1fixture::Keep> {
  static constexpr std::array<std::pair<v1fixture::Keep, std::string_view>, 3> kList{
      {{v1fixture::Keep::kFile, "file"},
       {v1fixture::Keep::kStore, "store"},
       {v1fixture::Keep::kNowhere, "nowhere"}}};
};

template <>
struct Fields<v1fixture::CatalogKey> {
  using K = v1fixture::CatalogKey;
  static constexpr auto kList =
      FieldList{Field("id", &K::id), Field("epoch", &K::epoch), Field("key", &K::key)};
};
template <>
struct Fields<v1fixture::CatalogGroup> {
  using G = v1fixture::CatalogGroup;
  static constexpr auto kList =
      FieldList{Field("name", &G::name), Field("space", &G::space), Field("keys", &G::keys)};
};
template <>
struct Fields<v1fixture::Rep> {
  using R = v1fixture::Rep;
  static constexpr auto kList =
      FieldList{Field("mime", &R::mime),           Field("format", &R::format),
                Field("data", &R::data),           Field("in_blob", &R::in_blob),
                Field("blob_form", &R::blob_form), Field("protect", &R::protect),
                Field("size", &R::size),           Field("corrupt", &R::corrupt)};
};
template <>
struct Fields<v1fixture::FileLine> {
  using L = v1fixture::FileLine;
  static constexpr auto kList =
      FieldList{Field("kind", &L::kind),           Field("original", &L::original),
                Field("root", &L::root),           Field("relative", &L::relative),
                Field("directory", &L::directory), Field("root_index", &L::root_index),
                Field("blob", &L::blob),           Field("blob_form", &L::blob_form),
                Field("size", &L::size),           Field("hash", &L::hash)};
};
template <>
struct Fields<v1fixture::Entry> {
  using E = v1fixture::Entry;
  static constexpr auto kList = FieldList{Field("id", &E::id),
                                          Field("created_ms", &E::created_ms),
                                          Field("active_ms", &E::active_ms),
                                          Field("category", &E::category),
                                          Field("deleted", &E::deleted),
                                          Field("favorite", &E::favorite),
                                          Field("tag_ids", &E::tag_ids),
                                          Field("builtin_tags", &E::builtin_tags),
                                          Field("reps", &E::reps),
                                          Field("files", &E::files)};
};
template <>
struct Fields<v1fixture::Fixture> {
  using F = v1fixture::Fixture;
  static constexpr auto kList = FieldList{Field("layout", &F::layout),
                                          Field("seed", &F::seed),
                                          Field("profile_id", &F::profile_id),
                                          Field("service", &F::service),
                                          Field("passphrase", &F::passphrase),
                                          Field("mem_kib", &F::mem_kib),
                                          Field("iters", &F::iters),
                                          Field("lanes", &F::lanes),
                                          Field("salt_size", &F::salt_size),
                                          Field("marker", &F::marker),
                                          Field("admission_key", &F::admission_key),
                                          Field("vault_key", &F::vault_key),
                                          Field("secrets_file", &F::secrets_file),
                                          Field("pending_root_only", &F::pending_root_only),
                                          Field("column_protect", &F::column_protect),
                                          Field("extra_groups", &F::extra_groups),
                                          Field("key_epoch", &F::key_epoch),
                                          Field("history_tag", &F::history_tag),
                                          Field("assignments", &F::assignments),
                                          Field("builtin_tags", &F::builtin_tags),
                                          Field("favorite_column", &F::favorite_column),
                                          Field("tags", &F::tags),
                                          Field("entries", &F::entries),
                                          Field("flip_wrapped_key", &F::flip_wrapped_key),
                                          Field("flip_manifest", &F::flip_manifest),
                                          Field("flip_manifest_digest", &F::flip_manifest_digest),
                                          Field("flip_catalog", &F::flip_catalog),
                                          Field("flip_catalog_digest", &F::flip_catalog_digest),
                                          Field("truncate_keyslot", &F::truncate_keyslot),
                                          Field("corrupt_db_header", &F::corrupt_db_header)};
};

}  // namespace zuvi::base::json
