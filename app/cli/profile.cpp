#include "app/cli/profile.h"

#include <ostream>

#include "base/fs.h"

namespace zuvi::cli {

bool ProfileExists(const localpaths::Environment& env) {
  auto dir = localpaths::ResolveDir(env);
  if (!dir) return false;
  auto info = base::Stat(*dir);
  return info && info->IsDir();
}

std::string ConfigPath(std::string_view dir) { return std::string(dir) + "/config.toml"; }

int Fail(std::string_view program, Io& io, const base::Error& err) {
  return Fail(program, io, err.message());
}

int Fail(std::string_view program, Io& io, std::string_view message) {
  *io.err << program << ": " << message << "\n";
  return kExitFailure;
}

}  // namespace zuvi::cli
