// What the about page says about this build and its updates, as plain functions of their inputs:
// the version and build shown, the diagnostic line the copy button copies, the release channel
// shown, the names of update owners and the manual update instructions for each.
//
// Thread safety: pure functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zuvi::desktopui::about {

struct VersionParts {
  std::string version;
  std::string build;
};

// The overrides, trimmed, or else the build's own values, trimmed.
VersionParts AboutVersionParts(std::string_view version_override, std::string_view build_override);
// "2.4.0 (6)"; the version alone for "dev", an empty or "0" build, or a version holding "(";
// "..." without a version.
std::string AboutDisplayVersion(const VersionParts& parts);

struct BuildIdentity {
  std::string_view commit;  // 40 hexadecimal digits, or "unknown"
  std::string_view os;      // "linux"
  std::string_view arch;    // "amd64"
};
// This build's commit, system and processor.
BuildIdentity ThisBuild();
// "Zuvi 2.4.0 (6) · linux/amd64 (179a81f)"; without the commit part when it is blank or unknown.
std::string AboutDiagnosticVersion(std::string_view display_version, const BuildIdentity& build);

// "alpha" or "stable": what the configured update channel counts as.
std::string ConfiguredChannel(std::string_view configured);
// The channel shown: a pre-release version names its own ("alpha", "beta", "rc"), "dev" stays
// "dev" unless the alpha channel is configured, a release follows the configured channel.
std::string ParseAboutChannel(std::string_view version, std::string_view configured_channel);

// Whether an owner other than the application itself updates this installation.
bool OwnedElsewhere(std::string_view owner);

// The name an owner is shown by: the two descriptive owners through tr, every other one as it
// is (names compare exactly, case included).
std::string OwnerDisplayName(std::string_view owner,
                             const std::function<std::string(std::string_view)>& tr);

// The manual update instructions of an owner: title and body untranslated (keys of the
// translation table), the command verbatim (empty: none).
struct ManualUpdate {
  std::string_view title;
  std::string_view body;
  std::string_view command;
};
ManualUpdate ManualUpdateDetails(std::string_view owner);

}  // namespace zuvi::desktopui::about
