// Purpose labels: the fixed prefix of every hash, HMAC and signature over identity and protocol
// data.
//
// Each label is ASCII text ending in one zero byte, and its exact bytes are part of the wire
// format: devices with other labels compute other IDs and fingerprints and refuse each other's
// proofs. Never change one; a new purpose gets a new label.
//
// Thread safety: constants only.
#pragma once

#include <cstddef>
#include <string_view>

namespace zuvi::identity {

namespace internal {
// The literal with its terminating zero byte included in the view.
template <size_t N>
consteval std::string_view LabelOf(const char (&text)[N]) {
  return std::string_view(text, N);
}
}  // namespace internal

inline constexpr std::string_view kDeviceIDLabel = internal::LabelOf("zuvi-device-id-v1");
inline constexpr std::string_view kFingerprintLabel = internal::LabelOf("zuvi-fingerprint-v1");
inline constexpr std::string_view kPeerAvatarLabel = internal::LabelOf("zuvi-cat-avatar-peer-v1");
inline constexpr std::string_view kLocalAvatarLabel =
    internal::LabelOf("zuvi-cat-avatar-local-device-v1");
inline constexpr std::string_view kTranscriptLabel = internal::LabelOf("zuvi-transcript-v1");
inline constexpr std::string_view kProofLabel = internal::LabelOf("zuvi-proof-v1");
inline constexpr std::string_view kPairTokenLabel = internal::LabelOf("zuvi-pair-token-v1");
inline constexpr std::string_view kObjectLabel = internal::LabelOf("zuvi-object-v1");
inline constexpr std::string_view kRelayEnvelopeLabel =
    internal::LabelOf("zuvi-relay-envelope-sig-v1");
inline constexpr std::string_view kRelayAuthLabel = internal::LabelOf("zuvi-relay-auth-v1");
inline constexpr std::string_view kRelayProfileLabel = internal::LabelOf("zuvi-relay-profile-v1");

static_assert(kDeviceIDLabel.size() == 18);
static_assert(kFingerprintLabel.size() == 20);
static_assert(kPeerAvatarLabel.size() == 24);
static_assert(kLocalAvatarLabel.size() == 32);
static_assert(kTranscriptLabel.size() == 19);
static_assert(kProofLabel.size() == 14);
static_assert(kPairTokenLabel.size() == 19);
static_assert(kObjectLabel.size() == 15);
static_assert(kRelayEnvelopeLabel.size() == 27);
static_assert(kRelayAuthLabel.size() == 19);
static_assert(kRelayProfileLabel.size() == 22);

}  // namespace zuvi::identity
