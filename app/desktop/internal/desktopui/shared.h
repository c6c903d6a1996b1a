// Small functions of the view that the loaders, the mutations and the workspaces share.
//
// Thread safety: CopyAboutText belongs to the UI thread; KindName and HumanBytes use only their
// arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/entry.h"
#include "gui/ui.h"

namespace zuvi::desktopui {

struct ViewState;

// The zoom the window's content is drawn at (Ctrl+= and Ctrl+-).
float ContentScale(const ViewState& v);
// The untranslated name of a content kind.
std::string_view KindName(int kind);
// "1023 B", "1.5 KiB", "1.0 MiB", ... up to TiB: steps of 1024, named as such.
std::string HumanBytes(int64_t n);
// The about page's and the command-line tools' copy: through the writer the host gave the about
// page, else the window's clipboard; an empty text does nothing and a failed write is not
// reported.
void CopyAboutText(ViewState& v, gui::Ui& ui, std::string_view text);
// The dot of a connection pill: 7 px in the status colour inside an 11 px halo of that colour at
// a fifth of its alpha, hidden from accessibility ("dot-halo", "dot").
void HaloDot(gui::Ui& ui, gui::Color status);

}  // namespace zuvi::desktopui
