#include "internal/store/integrity.h"

#include <string>

#include "base/fs.h"

namespace zuvi::store::internal {

bool LeftOpen(const std::filesystem::path& path) {
  return base::Lstat(path.string() + "-wal").has_value();
}

base::Status CheckIntegrity(db::Conn& conn, const base::Context& ctx, sqldb::DamageMark& damage) {
  // The first three faults say where the damage is; a whole list could run to thousands.
  ZUVI_ASSIGN_OR_RETURN(db::Rows rows, conn.Query(ctx, "PRAGMA main.integrity_check(3)"));
  std::string found;
  for (;;) {
    base::Result<bool> more = rows.Next();
    // A page too damaged to read ends the check after the faults it listed.
    if (!more && !more.error().Is(sqldb::kErrDamaged)) return base::Err(std::move(more).error());
    if (!more) {
      if (found.empty()) return base::Err(damage.Error());
      break;
    }
    if (!*more) break;
    const std::string_view line = rows.TextView(0);
    if (line == "ok") continue;
    if (!found.empty()) found += "; ";
    found += line;
  }
  if (found.empty()) return {};
  damage.SetChecked("integrity check: " + found);
  return base::Err(damage.Error());
}

}  // namespace zuvi::store::internal
