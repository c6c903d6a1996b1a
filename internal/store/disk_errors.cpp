#include "internal/store/disk_errors.h"

#include <cerrno>

#include "base/fs.h"
#include "internal/sqldb/errors.h"

namespace zuvi::store {

bool DiskFull(const base::Error& err) {
  const int errnum = base::ErrnoOf(err);
  return err.Is(sqldb::kErrFull) || errnum == ENOSPC || errnum == EDQUOT || errnum == EFBIG;
}

bool DiskReadOnly(const base::Error& err) {
  const int errnum = base::ErrnoOf(err);
  return err.Is(sqldb::kErrReadOnly) || errnum == EROFS || errnum == EACCES || errnum == EPERM;
}

}  // namespace zuvi::store
