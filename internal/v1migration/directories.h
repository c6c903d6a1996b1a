// The source and target of an import made canonical, and refused when one lies inside the other,
// so that an import never reads from the directory it writes to.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::v1migration {

inline const base::ErrorKind kErrTargetRequired{"v1 migration: target directory is required"};
inline const base::ErrorKind kErrNotSeparate{
    "v1 migration: source and target must be separate directories"};

// Empty source: kErrSourceFormat; empty target: kErrTargetRequired; either not canonical:
// kErrSourceFormat; one inside the other or the same: kErrNotSeparate.
base::Status ValidateDirectories(std::string_view source, std::string_view target);

// The absolute path with every link resolved; missing trailing elements are resolved through
// their nearest existing ancestor and appended again. Failures are kErrSourceFormat.
base::Result<std::string> CanonicalDirectory(std::string_view path);

// Whether child is parent or lies inside it (lexically, on canonical paths).
bool ContainsDirectory(std::string_view parent, std::string_view child);

}  // namespace zuvi::v1migration
