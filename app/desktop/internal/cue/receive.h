// The receive progress that the pill shows: a snapshot taken from a service operation, and its
// three texts (who sends what, a short badge, the byte counts), translated for the pill's language.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/cue/controller.h"
#include "base/json.h"

namespace zuvi::cue {

// The snapshot of a "receive" operation in the state receiving, committed or failed; nullopt for
// anything else. peer_name falls back to the operation's peer ID when blank.
std::optional<ReceiveSnapshot> ReceiveSnapshotFromOperation(std::string_view peer_name,
                                                            const base::json::Value& operation);

// Whether an operation is a large receive: still receiving, and files, or at least 256 KiB.
bool IsLargeReceive(const base::json::Value& operation);

std::string FormatReceiveTitle(std::string_view language, const std::optional<ReceiveSnapshot>& s);
std::string FormatReceiveBadgeText(std::string_view language,
                                   const std::optional<ReceiveSnapshot>& s);
std::string FormatReceiveBytesText(std::string_view language,
                                   const std::optional<ReceiveSnapshot>& s);

// A byte count in powers of 1024 with one decimal ("1.5 MiB"); below 1024 as an integer ("12 B").
std::string HumanBytes(int64_t n);

}  // namespace zuvi::cue
