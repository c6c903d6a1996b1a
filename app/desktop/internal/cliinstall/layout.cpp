// Where an installation lives, what its entries are, and how the bin directory and the search
// path are inspected.
#include <filesystem>

#include "app/desktop/internal/cliinstall/internal.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/rooted_dir.h"
#include "platform/file_links.h"

namespace zuvi::base::json {
template <>
struct Fields<cliinstall::internal::Record> {
  static constexpr auto kList = FieldList{Field("cli", &cliinstall::internal::Record::cli),
                                          Field("entries", &cliinstall::internal::Record::entries)};
};
}  // namespace zuvi::base::json

namespace zuvi::cliinstall {

base::Error MakeProblem(const base::ErrorKind& kind, std::string detail) {
  return base::Error(kind).WithDetail(std::make_shared<Problem>(kind, std::move(detail)));
}

const Problem* ProblemOf(const base::Error& err) { return err.As<Problem>(); }

std::string_view LauncherScript() {
  return "#!/bin/sh\n"
         "exec \"$(dirname -- \"$0\")/.duvi-rererid/zuvi\" \"$@\"\n";
}

namespace internal {

namespace fs = std::filesystem;

constexpr int64_t kMaxRecordBytes = 32768;

std::string Clean(std::string_view p) {
  std::string s = fs::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool SamePath(std::string_view a, std::string_view b) { return Clean(a) == Clean(b); }

bool SameDirectory(std::string_view a, std::string_view b) {
  auto x = base::Stat(a);
  auto y = base::Stat(b);
  return x && y && x->IsDir() && y->IsDir() && x->SameFile(*y);
}

base::Result<Layout> Locate(const platform::EnvLookup& env) {
  const std::string home = env("HOME");
  if (home.empty() || home[0] != '/') {
    return base::Err("cannot determine the bin directory: HOME is not an absolute path");
  }
  Layout l;
  l.bin = Clean(home + "/.local/bin");
  l.profile = Clean(home + "/.profile");
  l.path_env = env("PATH");
  return l;
}

base::Status ResolveBundle(Layout& l, std::string_view executable) {
  if (executable.empty()) return base::Err(kErrBundleUnavailable);
  auto resolved = base::Canonical(executable);
  if (!resolved || resolved->empty() || (*resolved)[0] != '/') {
    return base::Err(kErrBundleUnavailable);
  }
  l.app_dir = fs::path(*resolved).parent_path().string();
  // An updatable layout keeps versions side by side with `current` naming the live one: the path
  // through `current` survives updates.
  if (auto manifest = base::Stat(l.app_dir + "/install.json"); manifest && manifest->IsRegular()) {
    const std::string current = fs::path(l.app_dir).parent_path().string() + "/current";
    if (SameDirectory(current, l.app_dir)) l.app_dir = current;
  }
  l.tool = l.app_dir + "/" + std::string(kToolName);
  l.service = l.app_dir + "/" + std::string(kServiceName);
  const std::string script(LauncherScript());
  l.entries = {
      {std::string(kLinkName), l.app_dir, "", true},
      {std::string(kToolName), "", script, false},
      {"zarnpad", "", script, false},
  };
  return {};
}

bool Inspection::AllRegistered() const {
  for (EntryState s : states) {
    if (s != EntryState::kRegistered) return false;
  }
  return true;
}

base::Result<bool> Owned(const std::string& path, const Entry& e) {
  ZUVI_ASSIGN_OR_RETURN(const base::FileInfo info, base::Lstat(path));
  if (e.directory) {
    if (!info.IsSymlink()) return false;
    ZUVI_ASSIGN_OR_RETURN(const std::string target, platform::ReadSymlink(path));
    return SamePath(target, e.target);
  }
  if (!info.IsRegular() || info.size != static_cast<int64_t>(e.body.size())) return false;
  auto content = base::ReadFile(path, e.body.size() + 1);
  if (!content) return base::Err(std::move(content).error());
  return *content == e.body;
}

namespace {

base::Result<std::optional<Record>> LoadRecord(const Layout& l, std::optional<base::Error>& bad) {
  const std::string path = l.In(kRecordName);
  auto info = base::Lstat(path);
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) return std::nullopt;
    return base::Err(std::move(info).error());
  }
  if (!info->IsRegular() || info->size > kMaxRecordBytes) {
    bad = MakeProblem(kErrExistingCommand, path);
    return Record{};
  }
  auto text = base::ReadFile(path, kMaxRecordBytes);
  if (!text) {
    if (text.error().Is(base::kErrTooLarge)) {
      bad = MakeProblem(kErrExistingCommand, path);
      return Record{};
    }
    return base::Err(std::move(text).error());
  }
  auto rec = base::json::Unmarshal<Record>(*text);
  if (!rec || !rec->entries || !SamePath(rec->cli, l.tool)) {
    bad = MakeProblem(kErrExistingCommand, path);
    return Record{};
  }
  return *rec;
}

}  // namespace

base::Result<Inspection> Inspect(const Layout& l) {
  Inspection in;
  in.states.assign(l.entries.size(), EntryState::kAbsent);
  std::optional<base::Error> bad;
  ZUVI_ASSIGN_OR_RETURN(std::optional<Record> rec, LoadRecord(l, bad));
  in.has_record = rec.has_value();
  if (bad) {
    in.conflict = std::move(bad);
    return in;
  }
  if (rec) in.record = std::move(*rec);
  for (size_t i = 0; i < l.entries.size(); ++i) {
    const Entry& e = l.entries[i];
    const std::string path = l.In(e.name);
    auto info = base::Lstat(path);
    if (!info) {
      if (info.error().Is(base::kErrNotExist)) continue;
      return base::Err(std::move(info).error());
    }
    ZUVI_ASSIGN_OR_RETURN(const bool owned, Owned(path, e));
    bool recorded = false;
    if (owned && in.record.entries) {
      auto it = in.record.entries->find(e.name);
      if (it != in.record.entries->end()) {
        ZUVI_ASSIGN_OR_RETURN(const std::string id, platform::FileIdentity(path));
        recorded = it->second == id;
      }
    }
    if (recorded) {
      in.states[i] = EntryState::kRegistered;
      continue;
    }
    in.states[i] = EntryState::kConflict;
    if (!in.conflict) in.conflict = MakeProblem(kErrExistingCommand, path);
  }
  return in;
}

base::Status ScanConflicts(const Layout& l) {
  std::vector<std::string> dirs = {l.bin};
  size_t start = 0;
  while (start <= l.path_env.size()) {
    size_t end = l.path_env.find(':', start);
    if (end == std::string::npos) end = l.path_env.size();
    dirs.push_back(l.path_env.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& dir : dirs) {
    // An empty or relative entry names the working directory, which is no fixed place.
    if (dir.empty() || dir[0] != '/') continue;
    if (SamePath(dir, l.bin) || SameDirectory(dir, l.bin)) continue;  // our own entries
    for (std::string_view name : {kToolName, std::string_view("zarnpad")}) {
      const std::string path = Clean(dir) + "/" + std::string(name);
      auto info = base::Stat(path);
      if (info && info->IsRegular() && (info->mode & 0111) != 0) {
        return base::Err(MakeProblem(kErrExistingCommand, path));
      }
    }
  }
  return {};
}

base::Status WriteExclusive(const Layout& l, std::string_view name, std::string_view bytes,
                            uint32_t mode) {
  ZUVI_ASSIGN_OR_RETURN(base::File tmp, base::CreateStagingFile(l.bin, kTempPrefix));
  const std::string tmp_path = tmp.name();
  const std::string tmp_name = fs::path(tmp_path).filename().string();
  auto cleanup = [&] { (void)base::Remove(tmp_path); };
  base::Status st = tmp.Write(base::AsBytes(bytes));
  if (st) st = tmp.SetMode(mode);
  if (st) st = tmp.Sync();
  if (st) st = tmp.Close();
  if (!st) {
    cleanup();
    return st;
  }
  auto dir = base::RootedDir::Open(l.bin);
  if (!dir) {
    cleanup();
    return base::Err(std::move(dir).error());
  }
  st = dir->LinkBeneath(tmp_name, name);
  cleanup();
  if (!st && st.error().Is(base::kErrExist)) {
    return base::Err(MakeProblem(kErrExistingCommand, l.In(name)));
  }
  return st;
}

base::Result<std::string> RecordText(const Record& r) { return base::json::Marshal(r); }

}  // namespace internal
}  // namespace zuvi::cliinstall
