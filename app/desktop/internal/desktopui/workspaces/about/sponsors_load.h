// Loading the sponsors list once per view state, and its avatars once per sponsor ID, in the
// background of the live model; results come back through its result queue and are applied on
// the UI thread. A failure leaves an empty list or the initials; nothing is retried.
//
// Thread safety: UI thread only.
#pragma once

#include <cstddef>

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::about {

// Avatars are fetched and decoded by at most this many tasks at once.
inline constexpr size_t kAvatarWorkers = 4;
// The decoded avatar's box in pixels (24 logical pixels at up to twice the scale).
inline constexpr int kAvatarPixels = 48;

// Starts the list load unless it was started before.
void EnsureSponsorsLoaded(ViewState& v);
// Starts the avatar loads of the sponsors held whose ID has none started.
void StartSponsorAvatarLoads(ViewState& v);

}  // namespace zuvi::desktopui::about
