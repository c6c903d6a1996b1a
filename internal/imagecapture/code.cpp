#include <memory>

#include "internal/imagecapture/imagecapture.h"

namespace zuvi::imagecapture {

base::Error ToError(Code code) {
  return base::Error(code.str()).WithDetail(std::make_shared<const Error>(code));
}

Code CodeOf(const base::Error& err) {
  const Error* detail = err.As<Error>();
  return detail ? detail->code : Code();
}

}  // namespace zuvi::imagecapture
