// The create of a send's relay transfer, going again through a relay that is down or slow to
// answer (outage_wait.h). An attempt that failed may still have landed (the relay stored the item
// and its answer was cut or lost), so every attempt after the first sends the envelope alone
// (relayclient::Client::CreateTransferAgain): the relay answers with the transfer it holds when it
// is this sender's same envelope, and the item counts as created without its bytes going again. A
// conflict answered then may come from the first attempt being stored at that very moment: it is
// asked once more after the wait, and only a second conflict counts as another's transfer.
//
// A transfer the relay refuses as too large (413) although the receiver's profile says it takes
// that size met a cap the relay still holds from an older registration of the receiver's token,
// which the receiver's newer one raised or is about to raise: it is asked again a few times, 2 s
// apart and then longer (kStaleCapRetries), while the transfer lives.
//
// Thread safety: runs on the send's thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/relay/outage_wait.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/envelope.h"

namespace zuvi::engine::relay {

inline constexpr int kStaleCapRetries = 6;
inline constexpr int64_t kStaleCapFirstWaitMs = 2'000;
inline constexpr int64_t kStaleCapMostWaitMs = 30'000;

// How the first attempt creates the transfer.
enum class CreateKind : uint8_t { kReserved, kInline, kDirect, kPresigned };

struct CreateCall {
  CreateKind kind = CreateKind::kPresigned;
  std::string_view mailbox;
  std::string_view token;
  const relaycrypto::Envelope* envelope = nullptr;
  std::span<const uint8_t> chunk;  // chunk 0, for the inline and direct kinds
  const relayclient::CreatePreparation* prep = nullptr;
  // The most the receiver said it takes through this route (its profile's cap); 0: unknown.
  int64_t receiver_cap = 0;
};

// The relay's answer to the last attempt. Errors: the last attempt's, once it is not one to go
// again after or the wait gave up.
base::Result<relayclient::CreateTransferResponse> CreateRelayTransfer(relayclient::Client& client,
                                                                      const base::Context& ctx,
                                                                      RelayOutageWait& outage,
                                                                      const CreateCall& call);

}  // namespace zuvi::engine::relay
