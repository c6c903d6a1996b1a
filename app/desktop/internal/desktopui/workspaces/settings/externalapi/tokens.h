// The access token of the external API through the service's token routes: read, made sure to
// exist, and replaced. Each call runs as a job of the live model's worker (15 s at most) and comes
// back as a function applied on the UI thread, the only place that touches the page's state.
//
// Thread safety: the Start functions run on the UI thread; TokenCalls are called on the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/state.h"
#include "base/context.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::externalapi {

inline constexpr int64_t kTokenJobTimeoutMs = 15'000;
// How long a load refused by the full queue waits before it is tried again.
inline constexpr int64_t kLoadRetryMs = 1'000;

// The three routes; each answers the token text (possibly empty). An empty call: no client.
struct TokenCalls {
  using Call = std::function<api::Reply<std::string>(const base::Context&)>;
  Call load;    // GET /v1/external-api/token
  Call ensure;  // POST /v1/external-api/token
  Call rotate;  // POST /v1/external-api/token/rotate
};
TokenCalls ApiTokenCalls(api::Client client);

// Reads the current token unless a read is under way. A failure leaves the token as it was and
// says nothing; either way the token then counts as loaded. A refusal by the full queue clears
// the loading flag and holds the next try back for kLoadRetryMs.
void LoadExternalAPIToken(ViewState& v, const StatePtr& s, const TokenCalls& calls);
// Makes sure a token exists, unless a generate or rotate is under way; on success the token is
// shown in full and marked updated.
void EnsureExternalAPIToken(ViewState& v, const StatePtr& s, const TokenCalls& calls);
// Replaces the token; the same guard and outcome as EnsureExternalAPIToken.
void RotateExternalAPIToken(ViewState& v, const StatePtr& s, const TokenCalls& calls);

}  // namespace zuvi::desktopui::externalapi
