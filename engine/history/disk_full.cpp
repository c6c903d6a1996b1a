#include "engine/history/disk_full.h"

namespace zuvi::engine {

std::string DiskFullState::Text() const {
  if (!full_.load()) return {};
  return "the disk that holds " + dir_ +
         " is full: new copies are not kept for lack of space until some is freed";
}

}  // namespace zuvi::engine
