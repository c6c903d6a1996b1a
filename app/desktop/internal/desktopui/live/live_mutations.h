// The operations by which the main window changes data held by the service. Each runs as the one
// busy mutation: the call on the worker, its result applied on the UI thread.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/localconfig/model.h"

namespace zuvi::desktopui {

struct ViewState;

inline constexpr int64_t kActionTimeoutMs = 330'000;
inline constexpr size_t kActionTextMax = 65'536;
// The toast that follows a running plugin action and then tells its outcome.
inline constexpr std::string_view kActionRunToast = "action-run";

void UseEntry(ViewState& v);
void SetEntryTags(ViewState& v, const std::string& id, std::vector<std::string> tags);
// Opens the window's confirmation for deleting the entries; confirmed, it deletes them.
void AskToDeleteEntries(ViewState& v, const std::vector<std::string>& ids);
void DeleteLiveEntries(ViewState& v, const std::vector<std::string>& ids);
void SaveLiveConfig(ViewState& v, const config::Config& cfg);
void SaveLiveConfigThen(ViewState& v, const config::Config& cfg,
                        std::function<void(ViewState&)> follow_up);
void ClearLiveRelayAccessKey(ViewState& v, const config::Config& cfg);
void RunHistoryAction(ViewState& v, const std::string& history_id, const std::string& action_key);
void CancelRunningAction(ViewState& v);

// The text of bytes with every invalid UTF-8 sequence removed.
std::string DropInvalidUTF8(std::string_view s);
// An absolute http(s) address with a host and no white space.
bool ValidHTTPURL(std::string_view s);

}  // namespace zuvi::desktopui
