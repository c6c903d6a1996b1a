#include "internal/cloudauth/session_file.h"

#include <functional>
#include <optional>

#include "base/defer.h"
#include "base/io.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/sealed_value.h"
#include "platform/secret_key.h"

namespace zuvi::cloudauth {
namespace {

// A session file is small; anything past this is not one.
constexpr size_t kMaxSessionFileBytes = 4 << 20;

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.ends_with('/')) out.push_back('/');
  out.append(name);
  return out;
}

std::string KeyPath(std::string_view profile_dir) {
  return Join(profile_dir, platform::kProfileSecretKeyFile);
}

// Calls fn(context, value) for every secret of s; the context binds a sealed value to its place.
void ForEachSecret(Session& s, const std::function<void(const std::string&, std::string&)>& fn) {
  fn("cloud-session access_token", s.access_token);
  fn("cloud-session refresh_token", s.refresh_token);
  if (s.device_credential) fn("cloud-session device_credential", s.device_credential->credential);
  for (auto& [origin, cred] : s.relay_credentials) {
    fn("cloud-session relay_credentials " + origin, cred.credential);
  }
}

bool HasSealed(Session& s) {
  bool any = false;
  ForEachSecret(s,
                [&](const std::string&, std::string& v) { any = any || platform::LooksSealed(v); });
  return any;
}

void OpenSecrets(std::string_view profile_dir, Session& s) {
  if (!HasSealed(s)) return;
  auto key = platform::OpenSecretKey(KeyPath(profile_dir));
  ForEachSecret(s, [&](const std::string& context, std::string& v) {
    if (!platform::LooksSealed(v)) return;
    auto plain = key ? platform::OpenSealedText(*key, context, v)
                     : base::Result<std::string>(base::Err(platform::kErrSealedUnreadable));
    v = plain ? std::move(*plain) : std::string();
  });
}

base::Status SealSecrets(std::string_view profile_dir, Session& s) {
  bool any = false;
  ForEachSecret(s, [&](const std::string&, std::string& v) { any = any || !v.empty(); });
  if (!any) return {};
  ZUVI_ASSIGN_OR_RETURN(platform::SecretKey key, platform::OpenSecretKey(KeyPath(profile_dir)));
  std::optional<base::Error> failed;
  ForEachSecret(s, [&](const std::string& context, std::string& v) {
    if (v.empty() || failed) return;
    auto sealed = platform::SealText(key, context, v);
    if (!sealed) {
      failed = sealed.error();
      return;
    }
    v = std::move(*sealed);
  });
  if (failed) return base::Err(*failed);
  return {};
}

base::Result<std::string> Encode(const Session& s) {
  ZUVI_ASSIGN_OR_RETURN(std::string compact, base::json::Marshal(s));
  ZUVI_ASSIGN_OR_RETURN(base::json::Value doc, base::json::Parse(compact));
  std::string out;
  doc.AppendIndentedJson(out);
  out.push_back('\n');
  return out;
}

}  // namespace

std::string SessionPath(std::string_view profile_dir) {
  return Join(profile_dir, kSessionFileName);
}

std::string SessionLockPath(std::string_view profile_dir) {
  return Join(profile_dir, kSessionLockName);
}

base::Result<LoadedSession> LoadSession(std::string_view raw_dir) {
  const std::string_view dir = base::TrimSpace(raw_dir);
  LoadedSession out;
  if (dir.empty()) return out;
  auto text = base::ReadFile(SessionPath(dir), kMaxSessionFileBytes);
  if (!text) {
    if (text.error().Is(base::kErrNotExist)) return out;
    return base::Err(std::move(text).error());
  }
  ZUVI_ASSIGN_OR_RETURN(Session s, base::json::Unmarshal<Session>(*text));
  if (base::TrimSpace(s.cloud_url).empty()) return out;
  auto cloud = ResolveCloudURL(s.cloud_url);
  if (!cloud) return out;
  s.cloud_url = *cloud;
  OpenSecrets(dir, s);
  if (!NormalizeForState(s)) return out;
  out.session = std::move(s);
  out.present = true;
  return out;
}

base::Status SaveSession(std::string_view profile_dir, const Session& s) {
  SessionFileSteps steps;
  return SaveSession(profile_dir, s, steps);
}

base::Status SaveSession(std::string_view raw_dir, const Session& s, SessionFileSteps& steps) {
  const std::string dir(base::TrimSpace(raw_dir));
  if (dir.empty()) return base::Err("profile directory is required");
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(dir, 0700));
  Session copy = s.Clone();
  if (!base::TrimSpace(copy.cloud_url).empty()) {
    ZUVI_ASSIGN_OR_RETURN(copy.cloud_url, ResolveCloudURL(copy.cloud_url));
  }
  NormalizeForState(copy);
  ZUVI_RETURN_IF_ERROR(SealSecrets(dir, copy));
  ZUVI_ASSIGN_OR_RETURN(std::string bytes, Encode(copy));

  ZUVI_ASSIGN_OR_RETURN(base::File tmp, base::CreateStagingFile(dir, kSessionTempPrefix));
  const std::string tmp_path = tmp.name();
  base::Defer remove_tmp([&] { (void)base::Remove(tmp_path); });
  ZUVI_RETURN_IF_ERROR(tmp.SetMode(0600));
  ZUVI_RETURN_IF_ERROR(steps.Write(tmp, base::AsBytes(bytes)));
  ZUVI_RETURN_IF_ERROR(steps.Sync(tmp));
  ZUVI_RETURN_IF_ERROR(steps.Close(tmp));
  ZUVI_RETURN_IF_ERROR(steps.Rename(tmp_path, SessionPath(dir)));
  (void)base::SyncDir(dir);
  return {};
}

base::Status DeleteSession(std::string_view raw_dir) {
  const std::string_view dir = base::TrimSpace(raw_dir);
  if (dir.empty()) return {};
  auto st = base::Remove(SessionPath(dir));
  if (!st && !st.error().Is(base::kErrNotExist)) return st;
  return {};
}

}  // namespace zuvi::cloudauth
