// The folder preview of a folder entry's detail: a heading per folder, one summary of the files,
// subfolders and bytes over all of them, and the tree of the first rows indented by depth.
//
// Thread safety: UI thread only.
#pragma once

#include <string>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::history {

// The bytes of a folder entry: a reference's listed files and those it stores beside its folders,
// a snapshot's files.
int64_t FolderBytes(const Entry& e, const FolderInfo& f);
// "12 files · 3 folders · 4.2 MB" over the whole entry, translated.
std::string FolderSummary(const ViewState& v, const Entry& e, const FolderInfo& f);

// secondary: the style of the summary, the notes and the sizes. An entry whose folder is not
// loaded yet shows an empty summary.
void FolderPreview(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e,
                   const desktopkit::TextStyle& secondary);

}  // namespace zuvi::desktopui::history
