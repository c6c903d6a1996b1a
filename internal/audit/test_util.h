// Helpers shared by the audit package's tests: a temporary directory and small record builders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "base/fs.h"
#include "internal/audit/records.h"

namespace zuvi::audit::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "zuvi-audit-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
  }
  ~TempDir() {
    if (!path_.empty()) (void)base::RemoveAll(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline TraceSummary Trace(std::string id, int64_t created_ms) {
  TraceSummary t;
  t.TraceID = std::move(id);
  t.Kind = "copy";
  t.Origin = "local_system";
  t.Impact = "local_only";
  t.CreatedMs = created_ms;
  t.UpdatedMs = created_ms;
  return t;
}

inline StepRecord Step(std::string type, int64_t at_ms) {
  StepRecord s;
  s.Stage = "capture";
  s.Type = std::move(type);
  s.Status = "ok";
  s.AtMs = at_ms;
  return s;
}

}  // namespace zuvi::audit::testing
