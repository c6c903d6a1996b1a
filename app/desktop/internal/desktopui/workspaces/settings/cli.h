// The command-line tools group of the general page: the state of the `zuvi` and `zarnpad`
// launchers in the per-user bin directory, read once when first shown and on request, installed
// and removed through the host's installer on threads of their own.
//
// Thread safety: CliState belongs to the UI thread; the host's actions run on threads the group
// starts, and their results come back through the live model's results queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/desktop/internal/cliinstall/cliinstall.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "base/context.h"

namespace zuvi::desktopui::settings {

inline constexpr int64_t kCliReadTimeoutMs = 5'000;
inline constexpr int64_t kCliChangeTimeoutMs = 10'000;
// Shown when the installer cannot name the bin directory.
inline constexpr std::string_view kCliFallbackBin = "~/.local/bin";

struct CliState {
  cliinstall::Status status;
  std::optional<base::Error> err;
  bool write_failed = false;
  bool loaded = false, loading = false, mutating = false;
  std::string mutating_kind;  // "install" or "remove" while mutating
  bool copied_fallback = false;
  uint64_t generation = 1;
  int64_t first_read_at = 0, manual_read_at = 0, mutating_at = 0;
};

enum class CliProblem { kNone, kConflict, kBundleMissing, kPackage };
CliProblem CliProblemOf(const std::optional<base::Error>& err);
std::string CliProblemDetail(const std::optional<base::Error>& err);

// The pill, its tone, the row's hint (untranslated, "%s" for the directory) and whether the
// group's footer shows.
struct CliView {
  std::string pill;
  desktopkit::StatusTone tone = desktopkit::ToneNeutral;
  std::string hint;
  bool footer = true;
};
CliView CliViewOf(const CliState& s);
// The directory the hints name.
std::string CliDirectory(const CliState& s);

// Starts a read (manual_at 0: the automatic first read) or an install or removal.
void RefreshCliInstall(ViewState& v, const CliActions& actions,
                       const std::shared_ptr<CliState>& state, int64_t now, int64_t manual_at);
void MutateCliInstall(ViewState& v, const CliActions& actions,
                      const std::shared_ptr<CliState>& state, int64_t now, bool remove);

void CliGroup(PageFrame& f, const CliActions& actions, const std::shared_ptr<CliState>& state);

}  // namespace zuvi::desktopui::settings
