#include "platform/secret_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/fs.h"
#include "base/io.h"
#include "base/random.h"

namespace zuvi::platform {
namespace {

base::Error BadKeyFile(std::string_view path, std::string_view why) {
  return base::Error(kErrBadSecretKeyFile, std::string(path) + " " + std::string(why));
}

// Writes a new key into a staging file beside path and links it to path. An existing path wins:
// EEXIST is no error, the caller reads whichever key got there first.
base::Status CreateKeyFile(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  ZUVI_ASSIGN_OR_RETURN(base::File staged,
                        base::CreateStagingFile(dir.empty() ? "." : dir, ".zuvi-key-"));
  const std::string staged_path = staged.name();
  std::array<uint8_t, kSecretKeyBytes> bytes;
  base::RandomBytes(bytes);
  base::Status st = staged.WriteAll(bytes);
  bytes.fill(0);
  if (st) st = staged.Sync();
  if (st) st = staged.Close();
  if (st && ::link(staged_path.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    st = base::Err(base::PathError("link", path, errno));
  }
  (void)base::Remove(staged_path);
  if (st) (void)base::SyncDir(dir.empty() ? "." : dir);
  return st;
}

}  // namespace

SecretKey::~SecretKey() {
  volatile uint8_t* p = bytes_.data();
  for (size_t i = 0; i < bytes_.size(); ++i) p[i] = 0;
}

base::Result<SecretKey> OpenSecretKey(std::string_view path_view) {
  const std::string path(path_view);
  base::Result<base::FileInfo> info = base::Lstat(path);
  if (!info) {
    if (!info.error().Is(base::kErrNotExist)) return base::Err(info.error());
    ZUVI_RETURN_IF_ERROR(CreateKeyFile(path));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return base::Err(BadKeyFile(path, "is a symbolic link"));
    return base::Err(base::PathError("open", path, errno));
  }
  base::File file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Err(base::PathError("fstat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Err(BadKeyFile(path, "is not a regular file"));
  if (st.st_uid != ::geteuid()) return base::Err(BadKeyFile(path, "belongs to another user"));
  if ((st.st_mode & 077) != 0) {
    return base::Err(BadKeyFile(path, "may be read or changed by other users"));
  }
  if (st.st_size != static_cast<off_t>(kSecretKeyBytes)) {
    return base::Err(BadKeyFile(path, "does not hold a key"));
  }
  std::array<uint8_t, kSecretKeyBytes> bytes;
  base::Status read = base::ReadFull(file, bytes);
  if (!read) {
    bytes.fill(0);
    return base::Err(read.error());
  }
  SecretKey key(bytes);
  bytes.fill(0);
  return key;
}

}  // namespace zuvi::platform
