#include "app/desktop/internal/updaterole/installer.h"

#include "app/desktop/internal/appupdates/appupdates.h"
#include "app/desktop/internal/appupdates/update_source.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "platform/process.h"

namespace zuvi::updaterole {

namespace {

platform::SpawnOptions ProgramSpawn(const Options& o, std::vector<std::string> args) {
  platform::SpawnOptions so;
  so.argv = {o.install_dir + "/" + o.program};
  so.argv.insert(so.argv.end(), args.begin(), args.end());
  so.env = desktopprocess::ProcessEnvironment();
  so.stdout_fd = 2;
  so.stderr_fd = 2;
  so.outlive_parent = true;
  return so;
}

}  // namespace

Installer::Installer(const Options& options) : o_(options), client_(options.socket) {}

bool Installer::Enabled() const {
  return !o_.key.empty() && desktopupdate::ParseNumberedVersion(o_.current_version).has_value();
}

base::Result<Selection> Installer::Select(const base::Context& ctx, bool cached) const {
  if (!Enabled()) return base::Err(kErrUpdatesDisabled);
  desktopupdate::Settings settings;
  settings.temp_dir = o_.temp_dir;
  auto source = std::make_shared<desktopupdate::DaemonSource>(&client_, o_.current_version, o_.key,
                                                              cached, "", settings);
  ZUVI_ASSIGN_OR_RETURN(std::string manifest, source->Manifest(ctx, false));
  base::Result<desktopupdate::UpdateManifest> sel = desktopupdate::ParseUpdateManifest(manifest);
  if (!sel) return base::Err(desktopupdate::kErrInvalidDaemonSelection);
  return Selection{std::move(*sel), std::move(source)};
}

bool Installer::Newer(const desktopupdate::UpdateManifest& update) const {
  std::optional<desktopupdate::NumberedVersion> next =
      desktopupdate::ParseNumberedVersion(update.version);
  std::optional<desktopupdate::NumberedVersion> current =
      desktopupdate::ParseNumberedVersion(o_.current_version);
  return next && current && *next > *current;
}

base::Status Installer::Install(const base::Context& ctx, const Selection& sel,
                                const PrepareFn& prepare) const {
  desktopupdate::DaemonSource* src = sel.source.get();
  appupdates::PreparedSource source(
      [src](const base::Context& c, bool prerelease) { return src->Manifest(c, prerelease); },
      [src](const base::Context& c, std::string_view url) { return src->Open(c, url); }, prepare);
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<desktopupdate::ArchiveFile> archive,
                        source.Open(ctx, sel.update.url));
  appupdates::InstallRequest req;
  req.install_dir = o_.install_dir;
  req.current_version = o_.current_version;
  req.version = sel.update.version;
  req.target = o_.target;
  req.key = o_.key;
  req.artifact.DownloadURL = sel.update.url;
  req.artifact.Size = sel.update.size;
  req.artifact.SHA256 = sel.update.sha256;
  req.artifact.Signature = sel.update.signature;
  base::Status st = appupdates::Install(ctx, *archive, req);
  (void)archive->Close();
  return st;
}

base::Status Installer::PrepareHelper(const base::Context& ctx, bool* stepped_aside) const {
  auto [c, cancel] = base::WithTimeout(ctx, o_.prepare_ms);
  base::Status st =
      desktopprocess::Call(c, o_.dir, "helper", "prepare-update", std::nullopt, nullptr);
  if (st) {
    if (stepped_aside != nullptr) *stepped_aside = true;
    return {};
  }
  if (!st.error().Is(desktopprocess::kErrUnavailable) || c.Done()) return st;
  // No helper runs (and none starts while the installation lock is held): the view roles it
  // would have closed are asked to quit here.
  for (std::string_view role : {"quick-panel", "gui"}) {
    base::Status quit = desktopprocess::Call(c, o_.dir, role, "quit", std::nullopt, nullptr);
    if (!quit && !quit.error().Is(desktopprocess::kErrUnavailable)) return quit;
  }
  return {};
}

base::Status Installer::StartHelper(const base::Context& ctx) const {
  auto [c, cancel] = base::WithTimeout(ctx, o_.restart_ms);
  ZUVI_ASSIGN_OR_RETURN(
      desktopprocess::Launched launched,
      desktopprocess::LaunchEnvWithExit(c, o_.dir, o_.socket, "helper",
                                        desktopprocess::ProcessEnvironment(), {"--background"}));
  (void)launched;
  return desktopprocess::Call(c, o_.dir, "helper", "background", std::nullopt, nullptr);
}

base::Status Installer::StartNewProgram(const base::Context& ctx,
                                        std::vector<std::string> args) const {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<platform::Process> proc,
                        platform::Spawn(ProgramSpawn(o_, std::move(args))));
  auto [c, cancel] = base::WithTimeout(ctx, o_.restart_ms);
  if (base::Status exited = proc->WaitExited(c); !exited) {
    (void)proc->Kill();
    (void)proc->Wait();
    return base::Err("the new program did not start in time");
  }
  ZUVI_ASSIGN_OR_RETURN(int code, proc->Wait());
  if (code != 0) return base::Err("the new program failed to start: exit " + std::to_string(code));
  return {};
}

base::Status Installer::Relaunch(std::vector<std::string> args) const {
  // Spawned to outlive this process: dropping the handle leaves it running.
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<platform::Process> proc,
                        platform::Spawn(ProgramSpawn(o_, std::move(args))));
  proc.reset();
  return {};
}

}  // namespace zuvi::updaterole
