// The service's half of the desktop-side clipboard apply: grants under which the desktop writes
// a history item the service prepared, reports what it read back, and later says when the
// clipboard let go of the files it wrote.
//
//   Begin     the engine's apply ticket for the item: the grant names it by its token and carries
//             the content to write (text only when plain), the service generation and its epoch.
//             A repeated request ID is answered with the same grant, marked replayed, and starts
//             nothing (once the grant is completed, its snapshot keeps only the file list).
//   Complete  the desktop's outcome goes to the ticket ("applied" with the read-back as the new
//             observation baseline, or "failed" with its code); an applied restore that is not
//             local-only is then handed to the sync rules. A repeat gets the same reply.
//   Release   a grant with files keeps their leases (their paths are what the clipboard holds)
//             until the desktop releases it; one without files lets go at completion.
//
// Every request names the profile (the state directory the service serves) and, once granted,
// the service generation; a request for another profile or generation is refused with
// identity_mismatch. A release of a grant this generation does not hold (one released before,
// or one of an earlier generation, whose leases ended with it) does nothing and succeeds, so a
// desktop's queued releases drain.
//
// At most kMaxPanelGrants grants are remembered; beyond that the oldest is forgotten and its
// leases released.
//
// Thread safety: every method may be called from any thread; the operations are serialised (the
// engine holds one apply ticket at a time anyway) and call the engine with mu_ held.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/engine.h"
#include "internal/localapi/localapi.h"

namespace zuvi::daemon {

inline constexpr size_t kMaxPanelGrants = 16;

class PanelApplies {
 public:
  // profiles: the texts a request may name as its profile (the state directory as given and as
  // the service keeps it). engine must outlive this object's use; service_id is its generation;
  // landing_dir is where files and folders received over LAN direct lie.
  PanelApplies(engine::Engine& engine, std::string service_id, std::vector<std::string> profiles,
               std::string landing_dir)
      : engine_(engine),
        service_id_(std::move(service_id)),
        profiles_(std::move(profiles)),
        landing_dir_(std::move(landing_dir)) {}

  // Errors: identity_mismatch; invalid_argument for a missing request or history ID; kErrNoPlain
  // when plain and the item has no text; the engine's ticket and content errors.
  base::Result<api::PanelApplyGrant> Begin(const base::Context& ctx,
                                           const api::PanelApplyBeginRequest& req);
  // Errors: identity_mismatch; not_found for a token this generation did not grant under that
  // request ID; invalid_argument for an unknown outcome or an "applied" without a read-back;
  // the engine's report errors. A read-back that names other files than the grant wrote is a
  // conflict: the ticket is failed and the reply says not applied.
  base::Result<api::PanelApplyCompleteReply> Complete(const base::Context& ctx,
                                                      const api::PanelApplyCompleteRequest& req);
  // Errors: identity_mismatch; invalid_state when current_paths still hold a file of the grant.
  base::Status Release(const base::Context& ctx, const api::PanelApplyReleaseRequest& req);

  // The grants whose leases are held (for the tests).
  size_t HeldGrants() const;

 private:
  struct Grant {
    std::string request_id;
    bool local_only = false;
    api::PanelApplyGrant reply;
    std::string ticket_lease;         // the ticket's lease: the sync of the restore reads it
    std::vector<std::string> leases;  // every lease held for the grant, the ticket's among them
    std::vector<std::string> paths;   // the files written
    std::optional<api::PanelApplyCompleteReply> completed;
  };

  base::Status CheckIdentity(std::string_view profile, std::string_view service_id,
                             bool service_required) const;
  // REQUIRES: mu_ held.
  Grant* FindLocked(std::string_view request_id);
  void ReleaseLocked(Grant& g);
  void RememberLocked(Grant g);

  engine::Engine& engine_;
  const std::string service_id_;
  const std::vector<std::string> profiles_;
  const std::string landing_dir_;
  mutable std::mutex mu_;
  std::deque<Grant> grants_;  // oldest first; guarded by mu_
};

// The item has no plain-text representation (reason "plain" on the wire).
inline const base::ErrorKind kErrNoPlain{"the item has no plain-text representation"};

}  // namespace zuvi::daemon
