// The file-type filters the save dialog offers for an exported history part: one named filter
// for the well-known picture types, else one made from the suggested name's extension.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_dialogs.h"

namespace zuvi::desktopui::exportaction {

// The extension of a file name, lower case and without its dot: the text after the last "."
// unless a "/" or "\" comes after it; empty when there is none.
std::string SuggestedExtension(std::string_view name);

// At most one filter: the picture type of mime (trimmed, any case), else the suggested name's
// extension in capitals; none when neither applies. There is no catch-all filter.
std::vector<platform::FileFilter> ExportDialogFilters(std::string_view mime,
                                                      std::string_view suggested_name);

}  // namespace zuvi::desktopui::exportaction
