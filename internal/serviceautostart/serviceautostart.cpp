#include "internal/serviceautostart/serviceautostart.h"

#include <openssl/sha.h>

#include <cctype>

#include "base/encoding.h"
#include "base/fs.h"

namespace zuvi::serviceautostart {

base::Result<Registration> Inspect(const base::Context& ctx, std::string_view state_dir) {
  (void)state_dir;
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  return base::Err(base::kErrUnsupported,
                   "cannot inspect the service login task: not supported on this platform");
}

bool Reused(std::string_view state_dir, std::string_view instance_id) {
  const std::string path = std::string(state_dir) + "/" + std::string(kInstanceRecordName);
  base::Result<base::File> f =
      base::File::Open(path, base::OpenMode::kRead | base::OpenMode::kNoFollow);
  if (!f) return false;
  base::Result<base::FileInfo> info = f->Stat();
  if (!info || !info->IsRegular()) return false;
  std::string content;
  uint8_t buf[256];
  while (content.size() <= instance_id.size()) {
    base::Result<size_t> n = f->Read(buf);
    if (!n) {
      if (!n.error().Is(base::kErrEOF)) return false;
      break;
    }
    content.append(reinterpret_cast<const char*>(buf), *n);
  }
  return content == instance_id;
}

std::string Label(std::string_view state_dir) {
  std::string lower(state_dir);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(lower.data()), lower.size(), digest);
  return "app.riraderidide.vazez." + base::EncodeHex(std::span<const uint8_t>(digest, 12));
}

}  // namespace zuvi::serviceautostart
