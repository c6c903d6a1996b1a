// Purpose labels of every hashed, signed and authenticated relay byte layout.
//
// Each label is ASCII text ending in one zero byte; its exact bytes are part of the wire format,
// the same on every device and on the relay. Never change one: devices with other labels derive
// other keys and mailboxes and refuse each other's envelopes. The two signature labels belong to
// the device identity, which signs with them; they are named here so that every relay layout
// stands in one place.
//
// Thread safety: constants only.
#pragma once

#include <string_view>

#include "internal/identity/labels.h"

namespace zuvi::relaycrypto {

using identity::internal::LabelOf;

inline constexpr std::string_view kMailboxLabel = LabelOf("zuvi-relay-mailbox-v1");
inline constexpr std::string_view kChunkSaltLabel = LabelOf("zuvi-relay-chunk-salt-v1");
inline constexpr std::string_view kChunkKeyLabel = LabelOf("zuvi-relay-chunk-key-v1");
inline constexpr std::string_view kChunkNonceLabel = LabelOf("zuvi-relay-chunk-nonce-v1");
inline constexpr std::string_view kChunkAADLabel = LabelOf("zuvi-relay-chunk-aad-v1");
inline constexpr std::string_view kEnvelopeBodyLabel = LabelOf("zuvi-relay-envelope-v1");
inline constexpr std::string_view kEnvelopeAADLabel = LabelOf("zuvi-relay-envelope-aad-v1");
inline constexpr std::string_view kWrapSaltLabel = LabelOf("zuvi-relay-wrap-salt-v1");
inline constexpr std::string_view kWrapKeyLabel = LabelOf("zuvi-relay-wrap-key-v1");
inline constexpr std::string_view kWrapNonceLabel = LabelOf("zuvi-relay-wrap-nonce-v1");
inline constexpr std::string_view kEnvelopeSigLabel = identity::kRelayEnvelopeLabel;
inline constexpr std::string_view kRelayAuthLabel = identity::kRelayAuthLabel;

static_assert(kMailboxLabel.size() == 22);
static_assert(kChunkSaltLabel.size() == 25);
static_assert(kChunkKeyLabel.size() == 24);
static_assert(kChunkNonceLabel.size() == 26);
static_assert(kChunkAADLabel.size() == 24);
static_assert(kEnvelopeBodyLabel.size() == 23);
static_assert(kEnvelopeAADLabel.size() == 27);
static_assert(kWrapSaltLabel.size() == 24);
static_assert(kWrapKeyLabel.size() == 23);
static_assert(kWrapNonceLabel.size() == 25);
static_assert(kEnvelopeSigLabel.size() == 27);
static_assert(kRelayAuthLabel.size() == 19);

}  // namespace zuvi::relaycrypto
