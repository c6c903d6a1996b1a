// Reading a host file source whole in the service's tests.
#pragma once

#include <string>

#include "base/context.h"
#include "base/io.h"
#include "engine/engine.h"

namespace zuvi::daemon::testing {

// The bytes src opens to, or "error: " and the reason its open failed.
inline std::string ReadSource(engine::FileSource& src) {
  auto opened = src.Open(base::Context::Background());
  if (!opened) return "error: " + opened.error().message();
  base::StringWriter w;
  (void)base::Copy(w, *opened->reader);
  (void)opened->reader->Close();
  return w.str();
}

}  // namespace zuvi::daemon::testing
