// Where files that other devices send over LAN direct land in the service: the folder
// "lan-received" inside the profile's state directory (0700, created on first use), whose
// published files and folders become the service's own files. History items refer to them as
// "lan-received:<name>", and the service turns such a reference back into a source after a
// restart; nothing outside the folder can be named that way.
//
//   engine::Options eo = ...;
//   WireLanLanding(state_dir, eo);   // sets eo.lan_direct_destination and eo.resolve_file_ref
//
// Thread safety: the hooks and the sources they make may be used from any thread; every open goes
// through the folder's own handle, beneath it and never through a link.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/options.h"

namespace zuvi::daemon {

inline constexpr std::string_view kLanLandingDirName = "lan-received";
inline constexpr std::string_view kLanLandingRefPrefix = "lan-received:";

// The landing folder of the profile whose state directory is state_dir.
std::string LanLandingDir(std::string_view state_dir);

// The source of a published file or folder directly inside the landing folder dir, by its name;
// nullptr when name is not one plain name there (empty, ".", "..", or with a "/").
std::shared_ptr<engine::PersistentFileSource> LanLandingSource(std::string dir, std::string name,
                                                               bool is_directory);

// Where the published file or folder that ref names lies in the landing folder dir, for the
// clipboard to offer: the folder's resolved path and the name, when ref is a landing reference of
// one plain name there that is a folder or a regular file itself (never a link); else none.
std::optional<std::string> LanLandingPathOfRef(std::string_view dir, std::string_view ref);

// Sets eo's LAN-direct destination to the landing folder and its file-reference resolver to one
// that resolves the landing folder's references (any other reference resolves to nothing).
void WireLanLanding(std::string_view state_dir, engine::Options& eo);

}  // namespace zuvi::daemon
