#include "engine/device_identity.h"

#include <sodium.h>

#include <filesystem>

#include "base/io.h"
#include "platform/host.h"

namespace zuvi::engine {

base::Result<std::shared_ptr<const identity::Identity>> OpenDeviceIdentity(
    const std::string& data_dir, Storage& storage) {
  const std::string dir = (std::filesystem::path(data_dir) / kIdentityDirName).string();
  ZUVI_ASSIGN_OR_RETURN(auto recorded, storage.Meta(kMetaIdentityPublic));
  if (recorded.has_value()) {
    ZUVI_ASSIGN_OR_RETURN(identity::Opened opened, identity::Open(dir, /*allow_create=*/false));
    const identity::PublicKey pub = opened.identity->Public();
    if (recorded->size() != pub.size() ||
        sodium_memcmp(recorded->data(), pub.data(), pub.size()) != 0) {
      return base::Err(kErrIdentityMismatch);
    }
    return opened.identity;
  }
  ZUVI_ASSIGN_OR_RETURN(identity::Opened opened, identity::Open(dir, /*allow_create=*/true));
  const identity::PublicKey pub = opened.identity->Public();
  ZUVI_RETURN_IF_ERROR(storage.SetMeta(kMetaIdentityPublic, pub));
  return opened.identity;
}

base::Result<std::string> DefaultName(Storage& storage, const std::string& device_id) {
  ZUVI_ASSIGN_OR_RETURN(auto recorded, storage.Meta(kMetaDefaultName));
  if (recorded.has_value()) return std::string(recorded->begin(), recorded->end());
  std::string name = platform::HostName();
  if (name.empty() || name.size() > 64) name = "device-" + device_id.substr(0, 6);
  ZUVI_RETURN_IF_ERROR(storage.SetMeta(kMetaDefaultName, base::AsBytes(name)));
  return name;
}

}  // namespace zuvi::engine
