// Whether a file name names a picture: the system's table of extensions to media types
// (/etc/mime.types, read once), and a fixed list of common picture extensions besides.
//
// Thread safety: IsImageFilename may run on any thread; SetMimeTypesForTest must not run while
// another thread asks.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zuvi::desktopui::history {

// Extension with its leading dot, lower case -> media type.
using MimeTable = std::map<std::string, std::string, std::less<>>;

// Parses the mime.types format: a type followed by its extensions, "#" starting a comment.
MimeTable ParseMimeTypes(std::string_view text);

bool IsImageFilename(std::string_view name);
// The table IsImageFilename uses, instead of the system's.
void SetMimeTypesForTest(MimeTable table);

}  // namespace zuvi::desktopui::history
