// Held received items: content a peer device or an external channel delivered, held for the host
// to apply to the clipboard until it expires. The records (ReceivedContent, HeldReceipt) and the
// interface of their holder (ReceivedItems) are this component's; the sync dispatch subsystem is
// the holder (engine/sync/held_items.h): it delivers, holds, expires and dismisses them. The
// engine reads them for its state snapshot and its apply tickets (received_reader.h), marks the
// one an apply uses, and asks the holder to make room for stored content. The null holder (an
// engine without sync dispatch) holds nothing.
//
// Thread safety: the held list and every HeldReceipt field are guarded by the engine lock `mu`.
// Methods ending in Locked REQUIRE mu held and must not take it; EvictOldest takes mu itself and
// is called without it. The engine writes only `locked` and `received.apply_state` of a held
// item; everything else belongs to the holder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/content/content_types.h"

namespace zuvi::engine {

struct ContentObj;  // content_store.h

// The public record of a held item (also the local API's model).
struct ReceivedContent {
  std::string receipt_id;  // instance ID, "-", 16 lower-case hex digits
  ContentDescriptor content;
  std::string peer_id;      // the delivering peer device; empty for channel items
  std::string channel_id;   // the external channel; empty for peer items
  bool auto_apply = false;  // the channel's auto-apply setting at delivery
  int64_t received_at_ms = 0;
  int64_t expires_at_ms = 0;  // the item expires here unless an apply holds it
  std::string apply_state;    // apply_states or an apply outcome
  std::string delivery_mode;  // "live" when the sender gave none
  uint64_t send_seq = 0;      // the sender's send sequence; 0 when it gave none
  std::string send_intent;
  bool auto_apply_superseded = false;  // computed whenever items are listed, never stored
  std::string history_id;              // set when the item was also committed to history
  bool operator==(const ReceivedContent&) const = default;
};

// One held item as its holder keeps it.
struct HeldReceipt {
  ReceivedContent received;
  std::shared_ptr<ContentObj> c;  // the item's content; the holder owns one reference on it
  std::string backend;            // PluginID of the sync backend that received it
  std::optional<base::Context> trace_ctx;  // the receive's trace context, when it had one
  bool locked = false;         // an apply ticket uses the item: it neither expires nor goes
  uint64_t audit_gen = 0;      // audit generation of the receive
  std::string audit_trace_id;  // audit trace of the receive; empty when none was recorded
};

class ReceivedItems {
 public:
  virtual ~ReceivedItems() = default;

  // Every held item, oldest first (delivery order), locked and expired ones included. The span
  // and the items it points at stay valid while mu stays held. REQUIRES: mu held.
  virtual std::span<const std::shared_ptr<HeldReceipt>> HeldLocked() = 0;
  // Re-arms the held items' expiry timer for the earliest expiry among them (stops it when none
  // is held). REQUIRES: mu held.
  virtual void RescheduleLocked() = 0;
  // Removes the oldest held item that is not locked (with only_unshared, only one whose content
  // nobody else references), publishes its "received" change and drops its reference once mu is
  // released; true when one went. Takes mu, and the content store lock under it.
  virtual bool EvictOldest(bool only_unshared) = 0;
  // The plugin sync backends that send image files as images, are not preparing and have at least
  // one enabled channel, by PluginID. REQUIRES: mu held.
  virtual std::vector<std::string> ImageFileBackendsLocked() = 0;
  // Stops the held items' expiry timer for good (the engine is stopping). REQUIRES: mu held.
  virtual void StopTimerLocked() = 0;
  // Empties the held list (the engine is closing) and hands back the content the items held: the
  // caller drops those references with ContentStore::Unref once mu is released.
  // REQUIRES: mu held.
  [[nodiscard]] virtual std::vector<std::shared_ptr<ContentObj>> TakeAllLocked() = 0;
  // Removes the held item with this receipt ID, publishes its "received" change and drops its
  // reference once mu is released. An unknown ID succeeds and changes nothing; a locked item
  // stays: in_use "the content is being applied". Takes mu itself.
  virtual base::Status Dismiss(std::string_view /*receipt_id*/) { return {}; }
};

std::unique_ptr<ReceivedItems> NewNullReceivedItems();

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::ReceivedContent> {
  using R = zuvi::engine::ReceivedContent;
  static constexpr auto kList =
      FieldList{Field("receipt_id", &R::receipt_id),
                Field("content", &R::content),
                Field("peer_id", &R::peer_id, kOmitEmpty),
                Field("channel_id", &R::channel_id, kOmitEmpty),
                Field("auto_apply", &R::auto_apply, kOmitEmpty),
                Field("received_at_ms", &R::received_at_ms),
                Field("expires_at_ms", &R::expires_at_ms),
                Field("apply_state", &R::apply_state),
                Field("delivery_mode", &R::delivery_mode),
                Field("send_seq", &R::send_seq, kOmitEmpty),
                Field("send_intent", &R::send_intent, kOmitEmpty),
                Field("auto_apply_superseded", &R::auto_apply_superseded, kOmitEmpty),
                Field("history_id", &R::history_id, kOmitEmpty)};
};
