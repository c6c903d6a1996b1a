// Helpers of the previous-version source tests: temporary directories and fixture sources.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/fs.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/source.h"
#include "internal/v1migration/v1fixture/fixture.h"

namespace zuvi::v1migration::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "zuvi-v1-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
  }
  ~TempDir() {
    if (!path_.empty()) (void)base::RemoveAll(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A credential reader over a fixture's store; a name it lacks is "not found".
inline CredentialReader StoreReader(const v1fixture::Written& w) {
  return [store = w.store](std::string_view, std::string_view name) -> base::Result<SecretBytes> {
    auto it = store.find(std::string(name));
    if (it == store.end()) return base::Err(CredentialFailureError("credential was not found"));
    return SecretBytes(std::span<const uint8_t>(it->second));
  };
}

inline std::span<const uint8_t> Pass(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string Text(const SecretBytes& b) { return std::string(b.view()); }

}  // namespace zuvi::v1migration::testing
