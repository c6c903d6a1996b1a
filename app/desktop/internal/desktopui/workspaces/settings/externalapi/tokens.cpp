#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/tokens.h"

#include <memory>
#include <string_view>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::externalapi {
namespace {

struct ChangeTexts {
  std::string_view failure;
  std::string_view success;
};

// Generate and rotate: one busy flag for both, so that only one of them is ever in flight.
void StartChange(ViewState& v, const StatePtr& s, const TokenCalls::Call& call, ChangeTexts texts) {
  if (!v.live || !call || s->token_busy) return;
  s->token_busy = true;
  bool queued = EnqueueWithin(
      *v.live,
      [call, s, texts](const base::Context& ctx) -> Apply {
        api::Reply<std::string> r = call(ctx);
        return [r = std::move(r), s, texts](ViewState& view) {
          s->token_busy = false;
          if (!r) {
            ToastError(view, Tr(view, texts.failure));
            return;
          }
          s->token = r.value;
          s->token_loaded = true;
          s->token_visible = true;
          s->token_just_updated = true;
          ToastSuccess(view, Tr(view, texts.success));
        };
      },
      kTokenJobTimeoutMs);
  if (!queued) s->token_busy = false;
}

}  // namespace

TokenCalls ApiTokenCalls(api::Client client) {
  auto c = std::make_shared<const api::Client>(std::move(client));
  return {
      .load = [c](const base::Context& ctx) { return c->ExternalAPIToken(ctx); },
      .ensure = [c](const base::Context& ctx) { return c->EnsureExternalAPIToken(ctx); },
      .rotate = [c](const base::Context& ctx) { return c->RotateExternalAPIToken(ctx); },
  };
}

void LoadExternalAPIToken(ViewState& v, const StatePtr& s, const TokenCalls& calls) {
  if (!v.live || !calls.load || s->token_loading) return;
  s->token_loading = true;
  bool queued = EnqueueWithin(
      *v.live,
      [call = calls.load, s](const base::Context& ctx) -> Apply {
        api::Reply<std::string> r = call(ctx);
        return [r = std::move(r), s](ViewState&) {
          s->token_loaded = true;
          s->token_loading = false;
          if (r) s->token = r.value;
        };
      },
      kTokenJobTimeoutMs);
  if (!queued) {
    s->token_loading = false;
    s->load_retry_at = v.live->Now() + kLoadRetryMs;
  }
}

void EnsureExternalAPIToken(ViewState& v, const StatePtr& s, const TokenCalls& calls) {
  StartChange(v, s, calls.ensure, {"生成访问令牌失败", "已生成新的访问令牌"});
}

void RotateExternalAPIToken(ViewState& v, const StatePtr& s, const TokenCalls& calls) {
  StartChange(v, s, calls.rotate, {"重新生成访问令牌失败", "已重新生成访问令牌，旧令牌已失效"});
}

}  // namespace zuvi::desktopui::externalapi
