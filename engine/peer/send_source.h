// The send source of one attempt over a peer session: what the plugin comes back through to be
// authorised (re-checking the session, the binding, the engine and the settings at that moment),
// to open each part once with its grant, and to report progress, which is checked and forwarded
// to the send's host. Errors answered to the plugin carry a protocol code only.
//
// Thread safety: the plugin's calls may arrive concurrently; `mu` guards the grant, the readers,
// the accepted byte count and the stage. Authorize takes the session table's lock and the engine
// lock one after the other, never together.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/sync/backend.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::peer {

class PeerSessionBackend;

// An engine error as a protocol error carrying its code only; protocol errors pass unchanged.
base::Error RPCFromErr(const base::Error& err);

// Tokens compared in constant time over their full length; different lengths differ.
bool EqualTokens(std::string_view a, std::string_view b);

// The parts of a send set in the order they are announced.
std::vector<const PartRec*> SetParts(const sync::SendSet& set);

class PeerSendSource final : public plugin::rpc::SendSource {
 public:
  // b and the view's content outlive the source; host may be null.
  PeerSendSource(PeerSessionBackend& b, const sync::BackendView& view, std::string conn,
                 std::string token, std::shared_ptr<sync::BackendHost> host, sync::TargetKey key);
  ~PeerSendSource() override { Close(); }

  base::Result<plugin::rpc::SendGrant> Authorize(const base::Context& ctx,
                                                 const plugin::rpc::Authorize& a) override;
  base::Result<plugin::PartReader> OpenPart(const base::Context& ctx, std::string_view grant_id,
                                            int64_t index) override;
  base::Status ReportProgress(const base::Context& ctx,
                              const plugin::rpc::SendProgress& p) override;

  bool Authorized();
  // Closes the readers of parts never opened.
  void Close();

 private:
  PeerSessionBackend& b_;
  const sync::BackendView& v_;
  const std::vector<const PartRec*> parts_;
  const std::string conn_;
  const std::string token_;
  const std::shared_ptr<sync::BackendHost> h_;
  const sync::TargetKey key_;
  const int64_t total_bytes_;

  std::mutex mu_;
  std::string grant_;                                   // guarded by mu_
  std::vector<std::unique_ptr<base::Reader>> handles_;  // guarded by mu_
  uint64_t last_bytes_ = 0;                             // guarded by mu_
  bool awaiting_ = false;                               // guarded by mu_
};

}  // namespace zuvi::engine::peer
