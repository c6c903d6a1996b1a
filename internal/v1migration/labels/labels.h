// The fixed ASCII labels the previous version's formats mix into hashes, key derivations and
// associated data. Each is one constant with its length and form checked at compile time; the
// test fixture writer encodes with the same table.
#pragma once

#include <cstddef>
#include <string_view>

namespace zuvi::v1migration::labels {

enum class Form { kAscii, kZeroEnd, kBarEnd, kBarStart };

// A label whose text (the literal's bytes without the implicit terminator) has exactly N bytes
// of the given form.
template <size_t N>
consteval std::string_view Make(const char (&text)[N + 1], Form form) {
  const std::string_view s(text, N);
  for (char c : s) {
    if (static_cast<unsigned char>(c) > 0x7f) throw "label is not ASCII";
  }
  for (size_t i = 0; i + 1 < N; ++i) {
    if (s[i] == '\0') throw "label holds a zero byte before its end";
  }
  switch (form) {
    case Form::kAscii:
      if (s[N - 1] == '\0') throw "label ends in zero";
      break;
    case Form::kZeroEnd:
      if (s[N - 1] != '\0') throw "label must end in zero";
      break;
    case Form::kBarEnd:
      if (s[N - 1] != '|') throw "label must end in a bar";
      break;
    case Form::kBarStart:
      if (s[0] != '|') throw "label must begin with a bar";
      break;
  }
  return s;
}

// Opening and unlock.
inline constexpr std::string_view kSourceIdentity = Make<15>("rrd.source.id1\0", Form::kZeroEnd);
inline constexpr std::string_view kSecretsPayload =
    Make<38>("rrd.profile-secrets.payload.v1/aead.10", Form::kAscii);
inline constexpr std::string_view kAdmission =
    Make<42>("rrd.admission.active-space-manifest.v2.ad\0", Form::kZeroEnd);
inline constexpr std::string_view kManifestName =
    Make<24>("active-space-manifest-v2", Form::kAscii);
inline constexpr std::string_view kRuntimeManifest =
    Make<40>("rrd.admission.runtime-manifest.digest.3\0", Form::kZeroEnd);
inline constexpr std::string_view kGenerationPath =
    Make<48>("rrd.profile-data-generations.path-token.v3.b3.1\0", Form::kZeroEnd);
inline constexpr std::string_view kContentVault =
    Make<42>("rrd.profile-content-key-vault.v1.aead.ad1\0", Form::kZeroEnd);

// Catalog and protected objects.
inline constexpr std::string_view kCatalogGroup =
    Make<40>("rrd.content-key-catalog.group.digest.v1\0", Form::kZeroEnd);
inline constexpr std::string_view kContentKey =
    Make<38>("rrd.protected-record.v3.object-key.kdf", Form::kAscii);
inline constexpr std::string_view kContentData =
    Make<38>("rrd.protected-record.v3.associated-dat", Form::kAscii);
inline constexpr std::string_view kContentPurpose = Make<7>("content", Form::kAscii);
inline constexpr std::string_view kKeyEpoch =
    Make<29>("rrd.content-key.epoch-bound.1", Form::kAscii);
inline constexpr std::string_view kBlobFormat = Make<7>("blob-v2", Form::kAscii);
inline constexpr std::string_view kBlobPrefix1 = Make<11>("rrd.blob.1|", Form::kBarEnd);
inline constexpr std::string_view kBlobPrefix2 = Make<11>("rrd.blob.2|", Form::kBarEnd);
inline constexpr std::string_view kBlobPrefix3 = Make<11>("rrd.blob.3|", Form::kBarEnd);
inline constexpr std::string_view kFileSet = Make<24>("rrd.entry-file-set.qxfs1", Form::kAscii);
inline constexpr std::string_view kFileSetSalt = Make<7>("fileset", Form::kAscii);

// Database columns.
inline constexpr std::string_view kHistoryTag = Make<18>("rrd.history-tag.1|", Form::kBarEnd);
inline constexpr std::string_view kTagAssignment =
    Make<29>("rrd.history-tag-assignment.1|", Form::kBarEnd);
inline constexpr std::string_view kInlineData = Make<13>("rrd.inline.1|", Form::kBarEnd);

// File lists.
inline constexpr std::string_view kFileSetLine = Make<20>("rrd.entry-fileset.1|", Form::kBarEnd);
inline constexpr std::string_view kOriginalSuffix = Make<14>("|original_text", Form::kBarStart);
inline constexpr std::string_view kRootSuffix = Make<10>("|root_name", Form::kBarStart);
inline constexpr std::string_view kRelativeSuffix = Make<14>("|relative_path", Form::kBarStart);

}  // namespace zuvi::v1migration::labels
