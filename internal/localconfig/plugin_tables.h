// Checks and normal forms of the built-in plugins' tables in the configuration: the preview
// plugin's [preview], the sensitive-content guard's [security] and the classifier's rule lists.
// Each error is the plain sentence of the plugin concerned; the configuration wraps it with the
// instance's name.
//
// Thread safety: pure functions.
#pragma once

#include <vector>

#include "base/error.h"
#include "internal/localconfig/model.h"

namespace zuvi::config {

base::Status ValidatePreview(const PreviewSettings& s);
// Every switch explicit, the effective time limit, the cleaned and sorted domain list.
PreviewSettings NormalizedPreview(const PreviewSettings& s);

base::Status ValidateSecurity(const SecuritySettings& s);
// Effective mode, seconds, tag and scan size; every switch explicit; app and keyword lists
// trimmed with blanks dropped.
SecuritySettings NormalizedSecurity(const SecuritySettings& s);

// What building the classifier from these lists checks: at most 16 rules, known and unrepeated
// default and optional tag IDs, tags of 1 to 64 bytes, patterns of 1 to 1024 bytes that compile.
base::Status CheckClassifier(const std::vector<ClassifyRule>& rules,
                             const std::vector<std::string>& disabled_default_tags,
                             const std::vector<std::string>& enabled_optional_tags);

}  // namespace zuvi::config
