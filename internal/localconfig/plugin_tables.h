// The built-in plugins' tables in the configuration: the preview plugin's [preview], the
// sensitive-content guard's [security] and the classifier's rule lists. The checks and normal
// forms are the plugins' own; these functions convert the configuration's records to the plugins'
// settings records and back. Each error is the plain sentence of the plugin concerned; the
// configuration wraps it with the instance's name.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "internal/localconfig/model.h"

namespace zuvi::config {

// The preview plugin's Validate.
base::Status ValidatePreview(const PreviewSettings& s);
// The preview plugin's normal form: every switch explicit, the effective time limit, the cleaned
// and sorted domain list.
PreviewSettings NormalizedPreview(const PreviewSettings& s);

// The guard's Validate, including building its detector from the lists.
base::Status ValidateSecurity(const SecuritySettings& s);
// The guard's normal form: effective mode, seconds, tag and scan size; every switch explicit; app
// and keyword lists trimmed with blanks dropped.
SecuritySettings NormalizedSecurity(const SecuritySettings& s);

// Builds the classifier from these lists and reports the first entry it refuses.
base::Status CheckClassifier(const std::vector<ClassifyRule>& rules,
                             const std::vector<std::string>& disabled_default_tags,
                             const std::vector<std::string>& enabled_optional_tags);

}  // namespace zuvi::config
