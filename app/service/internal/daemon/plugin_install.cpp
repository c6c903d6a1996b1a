#include "app/service/internal/daemon/plugin_install.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "app/service/internal/daemon/installed_plugins.h"
#include "app/service/internal/daemon/lua_plugins.h"
#include "app/service/internal/daemon/plugin_settings.h"
#include "base/encoding.h"
#include "base/io.h"
#include "base/random.h"
#include "engine/core/error.h"
#include "engine/plugins/lua_instances.h"

namespace zuvi::daemon {
namespace {

using engine::codes::kConflict;
using engine::codes::kInvalidArgument;
using engine::codes::kInvalidState;
using engine::codes::kUnavailable;
using engine::codes::kUnsupported;

// A data file of a plugin (a scenario, a table, an icon) is small; the bound keeps a runaway file
// out of memory. The executable is streamed; its bound keeps a huge file from filling the profile
// before its digest can be refused.
constexpr size_t kMaxDataFileBytes = 16 << 20;
constexpr int64_t kMaxExecutableBytes = int64_t{256} << 20;

std::unexpected<base::Error> Bad(std::string_view message) {
  return engine::Fail(kInvalidArgument, message);
}

// The plugin's directory as the request names it.
base::Result<base::RootedDir> OpenSource(const api::PluginInstallRequest& req, std::string* shown) {
  if (req.build) {
    return engine::Fail(kUnsupported,
                        "building plugins from source is not supported by this service");
  }
  // The kernel would read a path only up to its first NUL: another directory than the one named.
  if (req.repository.find('\0') != std::string::npos) {
    return Bad("repository must not hold a NUL byte");
  }
  if (req.path.find('\0') != std::string::npos) return Bad("path must not hold a NUL byte");
  if (!req.repository.starts_with('/')) {
    return engine::Fail(kUnsupported,
                        "only a plugin directory on this computer can be installed (repository "
                        "must be an absolute path)");
  }
  base::Result<base::RootedDir> root = base::RootedDir::Open(req.repository);
  if (!root) return Bad("cannot open " + req.repository + ": " + root.error().message());
  *shown = req.repository;
  if (req.path.empty()) return root;
  // Resolved beneath the repository by the kernel: an absolute path or ".." cannot leave it.
  base::Result<base::RootedDir> sub = root->OpenDirBeneath(req.path);
  if (!sub) {
    if (sub.error().Is(base::kErrEscapes)) return Bad("path must stay inside the repository");
    return Bad("cannot open " + req.path + " in " + req.repository + ": " + sub.error().message());
  }
  *shown = req.repository + "/" + req.path;
  return sub;
}

base::Result<std::array<uint8_t, 32>> Pin(std::string_view ref) {
  base::Result<std::vector<uint8_t>> pin = base::DecodeHex(ref);
  if (!pin || pin->size() != 32) {
    return Bad(
        "ref must be the SHA-256 of the plugin's script or executable (64 hexadecimal "
        "digits)");
  }
  std::array<uint8_t, 32> out;
  std::copy(pin->begin(), pin->end(), out.begin());
  return out;
}

std::unexpected<base::Error> Mismatch() {
  return Bad("the plugin's SHA-256 is not the one given (ref)");
}

base::Status WriteNew(base::RootedDir& dir, std::string_view name, std::string_view bytes,
                      uint32_t mode) {
  base::Result<base::File> f = dir.CreateBeneath(name, mode);
  if (!f) return base::Err(f.error());
  ZUVI_RETURN_IF_ERROR(f->WriteAll(base::AsBytes(bytes)));
  ZUVI_RETURN_IF_ERROR(f->Sync());
  return f->Close();
}

std::unexpected<base::Error> CannotWrite(const base::Error& cause) {
  return engine::Fail(kUnavailable, "cannot write the plugin into the profile: " + cause.message());
}

// Removes a staging directory on every way out that does not move it into place.
struct StagingDir {
  base::RootedDir* root = nullptr;
  std::string name;
  ~StagingDir() {
    if (root != nullptr && !name.empty()) (void)root->RemoveAllBeneath(name);
  }
};

// Copies every member of src but code into stage; code is written by the caller.
base::Status CopyMembers(base::RootedDir& src, std::string_view shown, base::RootedDir& stage,
                         std::string_view code) {
  ZUVI_ASSIGN_OR_RETURN(std::vector<base::DirEntry> entries, src.ReadDirBeneath());
  for (const base::DirEntry& e : entries) {
    const std::string member = std::string(shown) + "/" + e.name;
    if (e.type != base::FileType::kRegular) {
      return Bad(member + " is not a regular file (a plugin directory holds only files)");
    }
    if (e.name == kInstallRecordFile) return Bad(member + ": the name is the service's own");
    if (e.name == code) continue;
    // Checked again on the open file: the name may have been swapped since the listing.
    base::Result<base::File> in = src.OpenRegularBeneath(e.name);
    if (!in) return Bad("cannot read " + member + ": " + in.error().message());
    base::Result<std::string> bytes = base::ReadAll(*in, kMaxDataFileBytes);
    if (!bytes) return Bad("cannot read " + member + ": " + bytes.error().message());
    if (base::Status st = WriteNew(stage, e.name, *bytes, 0600); !st)
      return CannotWrite(st.error());
  }
  return {};
}

// The executable, opened as a regular file of the directory, hashed while it is copied into
// stage and refused (its partial copy with the staging directory) past the bound or when the
// digest is not pin.
base::Status CopyExecutable(base::RootedDir& src, std::string_view shown, std::string_view name,
                            const std::array<uint8_t, 32>& pin, base::RootedDir& stage) {
  const std::string member = std::string(shown) + "/" + std::string(name);
  base::Result<base::File> in = src.OpenRegularBeneath(name);
  if (!in) return Bad("cannot read " + member + ": " + in.error().message());
  const auto too_large = [&] {
    return Bad(member + " is larger than " + std::to_string(kMaxExecutableBytes >> 20) +
               " MiB (a plugin executable)");
  };
  base::Result<base::FileInfo> info = in->Stat();
  if (!info) return Bad("cannot read " + member + ": " + info.error().message());
  if (info->size > kMaxExecutableBytes) return too_large();
  base::Result<base::File> out = stage.CreateBeneath(name, 0700);
  if (!out) return CannotWrite(out.error());
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  std::vector<uint8_t> buf(64 << 10);
  int64_t copied = 0;
  for (;;) {
    base::Result<size_t> n = in->Read(buf);
    if (!n) {
      if (n.error().Is(base::kErrEOF)) break;
      return Bad("cannot read " + member + ": " + n.error().message());
    }
    copied += static_cast<int64_t>(*n);
    if (copied > kMaxExecutableBytes) return too_large();  // it grew while being copied
    crypto_hash_sha256_update(&hash, buf.data(), *n);
    if (base::Status st = out->WriteAll(std::span<const uint8_t>(buf.data(), *n)); !st) {
      return CannotWrite(st.error());
    }
  }
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&hash, digest.data());
  if (sodium_memcmp(digest.data(), pin.data(), digest.size()) != 0) return Mismatch();
  if (base::Status st = out->Sync(); !st) return CannotWrite(st.error());
  if (base::Status st = out->Close(); !st) return CannotWrite(st.error());
  return {};
}

}  // namespace

void PlacedPlugin::Remove() const {
  if (dir.empty()) return;
  (void)base::RemoveAll(dir);
  if (!previous.empty()) (void)base::Rename(previous, dir);
}

std::string PreviousDirName(std::string_view id) { return ".previous-" + std::string(id); }

namespace {

std::string PluginsRoot(std::string_view state_dir, std::string_view kind) {
  return std::string(state_dir) + "/" +
         std::string(kind == "lua" ? kLuaPluginsDir : kProcessPluginsDir);
}

}  // namespace

base::Result<PlacedPlugin> PlacePlugin(const api::PluginInstallRequest& req,
                                       std::string_view source, std::string_view state_dir,
                                       const std::function<bool(std::string_view id)>& known) {
  std::string shown;
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir src, OpenSource(req, &shown));
  ZUVI_ASSIGN_OR_RETURN(const auto pin, Pin(req.ref));

  PlacedPlugin out;
  std::string code;        // the member that is checked against ref
  std::string lua_source;  // a Lua plugin's script, as read and checked
  if (src.StatBeneath(kLuaSpecFile)) {
    ZUVI_ASSIGN_OR_RETURN(engine::plugins::LuaPluginSpec lua,
                          ReadLuaPluginDir(src, "", shown, &code));
    out.kind = "lua";
    out.id = lua.id;
    out.spec = LuaDeclaration(lua);
    lua_source = lua.source;
    std::array<uint8_t, crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256(digest.data(), reinterpret_cast<const uint8_t*>(lua_source.data()),
                       lua_source.size());
    if (sodium_memcmp(digest.data(), pin.data(), digest.size()) != 0) {
      return Mismatch();
    }
    // A listed script that does not load keeps the service from starting, so it is loaded once
    // here, in the Lua host's sandbox, as the next start will.
    if (base::Result<std::vector<engine::plugins::PluginInstance>> loaded =
            engine::plugins::LuaInstances({lua});
        !loaded) {
      return base::Err(loaded.error());
    }
  } else if (src.StatBeneath(kProcessManifestFile)) {
    ZUVI_ASSIGN_OR_RETURN(ProcessManifest manifest, ReadProcessManifest(src, shown));
    // What the engine would refuse at every start is refused now instead.
    if (base::Status valid = CheckProcessDeclaration(manifest.spec); !valid) {
      return base::Err(valid.error());
    }
    out.kind = "process";
    out.id = manifest.spec.id;
    out.spec = std::move(manifest.spec);
    code = std::move(manifest.executable);
  } else {
    return Bad(shown + " holds no plugin (neither " + std::string(kLuaSpecFile) + " nor " +
               std::string(kProcessManifestFile) + ")");
  }
  // A schema the settings form could not load is refused now, not when the form opens.
  if (base::Result<std::optional<plugin::settings::Definition>> schema =
          ReadSettingsSchema(src, shown, out.kind, out.spec);
      !schema) {
    return base::Err(schema.error());
  }
  if (out.id.starts_with("builtin.")) return Bad("the ID " + out.id + " is reserved");
  const std::string root_path = PluginsRoot(state_dir, out.kind);
  bool replacing = false;
  if (known(out.id)) {
    if (!req.replace) return engine::Fail(kConflict, "plugin " + out.id + " is already installed");
    // Only a plugin of the same kind that was installed here has files to replace.
    base::Result<base::FileInfo> current = base::Lstat(root_path + "/" + out.id);
    if (!current || !current->IsDir()) {
      return engine::Fail(kInvalidState, "plugin " + out.id + " is not a " + out.kind +
                                             " plugin installed in this profile, so it cannot "
                                             "be replaced");
    }
    replacing = true;
  }

  if (base::Status st = base::MkdirAll(root_path); !st) return CannotWrite(st.error());
  base::Result<base::RootedDir> root = base::RootedDir::Open(root_path);
  if (!root) return CannotWrite(root.error());
  // A hidden name is never a plugin ID, so a staging directory is never read as a plugin.
  StagingDir stage{&*root, ".install-" + base::RandomHex(8)};
  if (base::Status st = root->MkdirBeneath(stage.name); !st) {
    stage.name.clear();
    return CannotWrite(st.error());
  }
  base::Result<base::RootedDir> staged = root->OpenDirBeneath(stage.name);
  if (!staged) return CannotWrite(staged.error());
  ZUVI_RETURN_IF_ERROR(CopyMembers(src, shown, *staged, code));
  if (out.kind == "lua") {
    if (base::Status st = WriteNew(*staged, code, lua_source, 0600); !st) {
      return CannotWrite(st.error());
    }
  } else {
    // Hashed from the member the declaration names, as a regular file of the directory.
    base::Result<base::FileInfo> info = src.LstatBeneath(code);
    if (!info) return Bad(shown + "/" + code + " is missing");
    ZUVI_RETURN_IF_ERROR(CopyExecutable(src, shown, code, pin, *staged));
  }
  base::Result<std::string> record_text =
      InstallRecordText({base::EncodeHex(pin), shown, std::string(source)});
  if (!record_text) return CannotWrite(record_text.error());
  if (base::Status st = WriteNew(*staged, kInstallRecordFile, *record_text, 0600); !st) {
    return CannotWrite(st.error());
  }
  // A replaced version is kept (only the last one) for a rollback.
  const std::string previous = PreviousDirName(out.id);
  if (replacing) {
    if (base::Status st = root->RemoveAllBeneath(previous); !st) return CannotWrite(st.error());
    if (base::Status st = root->RenameNoReplaceBeneath(out.id, *root, previous); !st) {
      return CannotWrite(st.error());
    }
    out.previous = root_path + "/" + previous;
  }
  if (base::Status st = root->RenameNoReplaceBeneath(stage.name, *root, out.id); !st) {
    if (replacing) (void)root->RenameNoReplaceBeneath(previous, *root, out.id);
    if (st.error().Is(base::kErrExist)) {
      return engine::Fail(kConflict, "plugin " + out.id + " is already installed");
    }
    return CannotWrite(st.error());
  }
  stage.name.clear();
  out.dir = root_path + "/" + out.id;
  return out;
}

std::optional<plugin::Spec> PreviousPluginSpec(std::string_view state_dir, std::string_view kind,
                                               std::string_view id) {
  const std::string shown = PreviousDirName(id);
  base::Result<base::RootedDir> dir =
      base::RootedDir::Open(PluginsRoot(state_dir, kind) + "/" + shown);
  if (!dir) return std::nullopt;
  if (kind == "lua") {
    std::string script;
    base::Result<engine::plugins::LuaPluginSpec> lua = ReadLuaPluginDir(*dir, id, shown, &script);
    if (!lua) return std::nullopt;
    return LuaDeclaration(*lua);
  }
  base::Result<ProcessManifest> manifest = ReadProcessManifest(*dir, shown);
  if (!manifest || manifest->spec.id != id) return std::nullopt;
  return std::move(manifest->spec);
}

base::Status RollBackPlugin(std::string_view state_dir, std::string_view kind,
                            std::string_view id) {
  base::Result<base::RootedDir> root = base::RootedDir::Open(PluginsRoot(state_dir, kind));
  if (!root) return CannotWrite(root.error());
  const std::string current(id);
  const std::string previous = PreviousDirName(id);
  base::Result<base::FileInfo> kept = root->LstatBeneath(previous);
  if (!kept || !kept->IsDir()) {
    return engine::Fail(kInvalidState, "the plugin has no previous version");
  }
  // Three renames swap the two directories; each failure puts back what was moved before it.
  const std::string aside = ".rollback-" + base::RandomHex(8);
  if (base::Status st = root->RenameNoReplaceBeneath(current, *root, aside); !st) {
    return CannotWrite(st.error());
  }
  if (base::Status st = root->RenameNoReplaceBeneath(previous, *root, current); !st) {
    (void)root->RenameNoReplaceBeneath(aside, *root, current);
    return CannotWrite(st.error());
  }
  if (base::Status st = root->RenameNoReplaceBeneath(aside, *root, previous); !st) {
    (void)root->RenameNoReplaceBeneath(current, *root, previous);
    (void)root->RenameNoReplaceBeneath(aside, *root, current);
    return CannotWrite(st.error());
  }
  return {};
}

}  // namespace zuvi::daemon
