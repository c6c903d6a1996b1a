// The three actions: read the state, install and remove, with the rollback of a half-done
// installation.
#include <utility>

#include "app/desktop/internal/cliinstall/internal.h"
#include "base/fs.h"
#include "platform/file_links.h"
#include "platform/file_lock.h"

namespace zuvi::cliinstall {
namespace {

using internal::Entry;
using internal::EntryState;
using internal::Inspection;
using internal::Layout;

Outcome Fail(Status status, base::Error err) { return Outcome{std::move(status), std::move(err)}; }

base::Error JoinAll(base::Error first, std::vector<base::Error> more) {
  if (more.empty()) return first;
  more.insert(more.begin(), std::move(first));
  return base::Join(std::move(more));
}

// Removes the entries created in this run, newest first, as long as they are still the
// installer's; a vanished one is fine. Returns the removal errors.
std::vector<base::Error> Rollback(const Layout& l, const std::vector<const Entry*>& created) {
  std::vector<base::Error> errors;
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    const std::string path = l.In((*it)->name);
    auto owned = internal::Owned(path, **it);
    if (!owned) {
      if (!owned.error().Is(base::kErrNotExist)) errors.push_back(std::move(owned).error());
      continue;
    }
    if (!*owned) continue;
    if (auto st = base::Remove(path); !st && !st.error().Is(base::kErrNotExist)) {
      errors.push_back(std::move(st).error());
    }
  }
  return errors;
}

base::Status CreateEntry(const Layout& l, const Entry& e) {
  const std::string path = l.In(e.name);
  if (e.directory) {
    auto st = platform::CreateSymlink(e.target, path);
    if (!st && st.error().Is(base::kErrExist)) {
      return base::Err(MakeProblem(kErrExistingCommand, path));
    }
    return st;
  }
  return internal::WriteExclusive(l, e.name, e.body, 0755);
}

// Inspection and conflict scan together, as install needs them: any problem is an error.
base::Result<Inspection> Check(const Layout& l) {
  ZUVI_ASSIGN_OR_RETURN(Inspection in, internal::Inspect(l));
  if (in.conflict) return base::Err(*in.conflict);
  ZUVI_RETURN_IF_ERROR(internal::ScanConflicts(l));
  return in;
}

Outcome DoInstall(const Layout& l) {
  Status status{l.bin, false, false};
  // A first look without the lock, so that a refusal creates nothing. Another installer that is
  // half-way through looks like a conflict from outside the lock, so a conflict found while the
  // bin directory exists is only believed once it is seen again under the lock.
  if (auto first = Check(l); !first) {
    const bool may_be_in_progress =
        first.error().Is(kErrExistingCommand) && base::Stat(l.bin).has_value();
    if (!may_be_in_progress) return Fail(status, std::move(first).error());
  }
  if (auto st = base::MkdirAll(l.bin, 0755); !st) return Fail(status, std::move(st).error());
  platform::FileLock lock(l.In(kLockName));
  if (auto st = lock.Lock(base::Context::Background()); !st) {
    return Fail(status, std::move(st).error());
  }
  auto in = Check(l);
  if (!in) return Fail(status, std::move(in).error());
  status.Installed = in->has_record;
  const bool had_record = in->has_record;
  internal::Record record = in->record;
  if (!had_record) record.cli = l.tool;
  if (!record.entries) record.entries.emplace();

  std::vector<const Entry*> created;
  auto rollback = [&](base::Error cause) {
    std::vector<base::Error> errors = Rollback(l, created);
    const bool clean = errors.empty();
    if (clean && !had_record && !created.empty()) {
      if (auto st = base::Remove(l.In(kRecordName)); !st && !st.error().Is(base::kErrNotExist)) {
        errors.push_back(std::move(st).error());
      }
    }
    return Fail(status, JoinAll(std::move(cause), std::move(errors)));
  };
  for (size_t i = 0; i < l.entries.size(); ++i) {
    const Entry& e = l.entries[i];
    if (in->states[i] == EntryState::kRegistered) continue;
    if (auto st = CreateEntry(l, e); !st) return rollback(std::move(st).error());
    created.push_back(&e);
    auto id = platform::FileIdentity(l.In(e.name));
    if (!id) return rollback(std::move(id).error());
    (*record.entries)[e.name] = *id;
  }
  if (!created.empty()) {
    auto text = internal::RecordText(record);
    if (!text) return rollback(std::move(text).error());
    const base::Status saved = had_record ? base::AtomicReplace(l.In(kRecordName), *text, 0644)
                                          : internal::WriteExclusive(l, kRecordName, *text, 0644);
    if (!saved) return rollback(saved.error());
    status.Installed = true;
  }
  if (auto st = internal::AddToPath(l); !st) return rollback(std::move(st).error());
  status.Installed = true;
  status.Complete = true;
  return Outcome{status, std::nullopt};
}

Outcome DoRemove(const Layout& l) {
  Status status{l.bin, false, false};
  auto bin = base::Stat(l.bin);
  if (!bin) {
    if (bin.error().Is(base::kErrNotExist)) return Outcome{status, std::nullopt};
    return Fail(status, std::move(bin).error());
  }
  platform::FileLock lock(l.In(kLockName));
  if (auto st = lock.Lock(base::Context::Background()); !st) {
    return Fail(status, std::move(st).error());
  }
  auto in = internal::Inspect(l);
  if (!in) return Fail(status, std::move(in).error());
  if (!in->has_record) {
    status.Complete = in->AllRegistered();
    return Outcome{status, in->conflict};
  }
  status.Installed = true;
  std::optional<base::Error> conflict = in->conflict;
  for (size_t i = l.entries.size(); i-- > 0;) {
    if (in->states[i] != EntryState::kRegistered) continue;
    if (auto st = base::Remove(l.In(l.entries[i].name)); !st) {
      return Fail(status, std::move(st).error());
    }
  }
  if (auto st = internal::RemoveFromPath(l); !st) return Fail(status, std::move(st).error());
  std::vector<base::Error> errors;
  if (conflict) errors.push_back(std::move(*conflict));
  if (auto st = base::Remove(l.In(kRecordName)); !st && !st.error().Is(base::kErrNotExist)) {
    errors.push_back(std::move(st).error());
  }
  status.Installed = false;
  if (errors.empty()) return Outcome{status, std::nullopt};
  return Fail(status, base::Join(std::move(errors)));
}

Outcome DoRead(const Layout& l) {
  Status status{l.bin, false, false};
  auto in = internal::Inspect(l);
  if (!in) return Fail(status, std::move(in).error());
  status.Installed = in->has_record;
  if (in->conflict) return Fail(status, *in->conflict);
  if (auto st = internal::ScanConflicts(l); !st) return Fail(status, std::move(st).error());
  if (!in->AllRegistered()) return Outcome{status, std::nullopt};
  auto on_path = internal::OnPath(l);
  if (!on_path) return Fail(status, std::move(on_path).error());
  status.Complete = *on_path;
  return Outcome{status, std::nullopt};
}

}  // namespace

Installer::Installer(std::string executable, platform::EnvLookup env)
    : executable_(std::move(executable)), env_(std::move(env)) {}

Outcome Installer::Run(bool change, bool remove) const {
  auto layout = internal::Locate(env_);
  if (!layout) return Fail(Status{}, std::move(layout).error());
  Layout& l = *layout;
  Status status{l.bin, false, false};
  if (auto st = internal::ResolveBundle(l, executable_); !st) {
    return Fail(status, std::move(st).error());
  }
  if (!(change && remove)) {
    for (const std::string& path : {l.tool, l.service}) {
      auto info = base::Stat(path);
      if (!info || !info->IsRegular()) {
        auto record = base::Lstat(l.In(kRecordName));
        status.Installed = !change && record.has_value();
        return Fail(status, MakeProblem(kErrBundleUnavailable, path));
      }
    }
  }
  if (!change) return DoRead(l);
  return remove ? DoRemove(l) : DoInstall(l);
}

namespace {
std::optional<Outcome> Ended(const base::Context& ctx) {
  if (!ctx.Done()) return std::nullopt;
  return Outcome{Status{}, ctx.Err().error()};
}
}  // namespace

Outcome Installer::Read(const base::Context& ctx) const {
  if (auto e = Ended(ctx)) return *e;
  return Run(false, false);
}
Outcome Installer::Install(const base::Context& ctx) const {
  if (auto e = Ended(ctx)) return *e;
  return Run(true, false);
}
Outcome Installer::Remove(const base::Context& ctx) const {
  if (auto e = Ended(ctx)) return *e;
  return Run(true, true);
}

}  // namespace zuvi::cliinstall
