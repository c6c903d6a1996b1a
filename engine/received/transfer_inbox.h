// A host's own staging of an incoming transfer: what the host offers (TransferOffer), the inbox
// directory admission prepared for it, and the hand-over of what the host staged there
// (TransferInbox::Complete) or the giving up of it (TransferInbox::Abort).
//
//   auto inbox = engine.AdmitTransfer(ctx, offer);   // admitted: bytes reserved, dir created
//   ... write the files below inbox->dir ...
//   inbox->Complete(content);                        // delivered into the held received items
//
// Thread safety: an inbox is used by one caller; exactly one of Complete and Abort takes effect,
// later calls do nothing. Ownership: the inbox keeps the receive alive until it is ended; an inbox
// dropped without either leaves the reservation until the engine closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/clip/clip.h"

namespace zuvi::engine {

struct TransferPart {
  bool file = false;
  std::string mime;  // representations; trimmed and lowered on admission
  std::string name;  // files: 1 to 255 bytes
  int64_t size = 0;
};

struct TransferOffer {
  std::string transfer_id;
  std::string view;
  std::vector<TransferPart> parts;  // 1 to 4096
};

struct TransferRepresentation {
  std::string mime;
  std::vector<uint8_t> data;
};

struct TransferFile {
  std::string name;
  std::string path;  // below the inbox directory
  int64_t size = 0;
};

struct TransferContent {
  std::vector<TransferRepresentation> representations;
  std::vector<TransferFile> files;
};

// The admitted receive a host transfer ends: once, with the staged snapshot and its directory
// (delivered) or with nothing (not delivered). Later calls do nothing.
class TransferReceipt {
 public:
  virtual ~TransferReceipt() = default;
  virtual void Done(clip::Snapshot snap, const std::string& dir, bool delivered) = 0;
};

// A host transfer's staging directory and its end.
struct TransferInbox {
  std::string dir;
  std::shared_ptr<TransferReceipt> receipt;
  // Delivers what the host staged in dir: each representation a clipboard part, each file an
  // entry of the file list.
  void Complete(const TransferContent& content);
  // Removes dir and ends the transfer as not delivered.
  void Abort();
};

}  // namespace zuvi::engine
