// The channel feed, the selection of this installation's archive and the update manifest, for
// the direct source and for the service-backed one.
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/io.h"
#include "base/json.h"
#include "internal/desktopupdate/desktopupdate.h"
#include "internal/desktopupdate/http.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopupdate {

namespace {

constexpr size_t kMaxDocument = 1 << 20;

struct Feed {
  std::string Product;
  std::string Version;
  std::string BuildNumber;
  std::string Notes;
  std::vector<Artifact> Artifacts;
};

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool ValidDigest(std::string_view hex) {
  base::Result<std::vector<uint8_t>> d = base::DecodeHex(hex);
  return d && d->size() == 32;
}

}  // namespace

}  // namespace zuvi::desktopupdate

template <>
struct zuvi::base::json::Fields<zuvi::desktopupdate::Artifact> {
  using T = zuvi::desktopupdate::Artifact;
  static constexpr auto kList =
      FieldList{Field("platform", &T::Platform),       Field("format", &T::Format),
                Field("downloadUrl", &T::DownloadURL), Field("size", &T::Size),
                Field("sha256", &T::SHA256),           Field("signature", &T::Signature),
                Field("updater", &T::Updater)};
};

template <>
struct zuvi::base::json::Fields<zuvi::desktopupdate::Feed> {
  using T = zuvi::desktopupdate::Feed;
  static constexpr auto kList =
      FieldList{Field("Product", &T::Product), Field("Version", &T::Version),
                Field("BuildNumber", &T::BuildNumber), Field("Notes", &T::Notes),
                Field("Artifacts", &T::Artifacts)};
};

template <>
struct zuvi::base::json::Fields<zuvi::desktopupdate::UpdateManifest> {
  using T = zuvi::desktopupdate::UpdateManifest;
  static constexpr auto kList = FieldList{Field("version", &T::version),
                                          Field("notes", &T::notes),
                                          Field("url", &T::url),
                                          Field("size", &T::size),
                                          Field("signature", &T::signature),
                                          Field("sha256", &T::sha256)};
};

namespace zuvi::desktopupdate {

base::Result<UpdateManifest> ParseUpdateManifest(std::string_view json) {
  return base::json::Unmarshal<UpdateManifest>(json);
}

void Source::Select(Artifact artifact, std::string version, int64_t build) {
  std::lock_guard lock(mu_);
  sel_ = Selection{std::move(artifact), std::move(version), build};
}

Source::Selection Source::Copy() {
  std::lock_guard lock(mu_);
  return sel_;
}

base::Result<std::string> Source::Manifest(const base::Context& ctx, bool /*prerelease*/) {
  const std::string channel = Channel ? Channel() : "stable";
  if (channel != "stable" && channel != "alpha") return base::Err(kErrInvalidChannel);
  std::string_view base = Base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url = std::string(base) + "/v1/desktop/" + channel + ".json";
  if (!CurrentVersion.empty()) url += "?from=" + QueryEscape(CurrentVersion);

  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<api::Response> reply,
                        internal::GetDocument(ctx, settings, url));
  base::Result<std::string> body = base::ReadAll(*reply, kMaxDocument + 1);
  reply->Close();
  if (!body || body->size() > kMaxDocument) return base::Err(kErrResponseLimit);

  ZUVI_ASSIGN_OR_RETURN(Feed feed, base::json::Unmarshal<Feed>(*body));
  const std::string numbered = feed.Version + "-build." + feed.BuildNumber;
  std::optional<NumberedVersion> v = ParseNumberedVersion(numbered);
  if (!v || feed.Product != "desktop") return base::Err(kErrInvalidIdentity);

  const std::string format = Target.starts_with("darwin-") ? "app.tar.gz" : "update.tar.gz";
  const Artifact* pick = nullptr;
  int candidates = 0;
  for (const Artifact& a : feed.Artifacts) {
    if (a.Platform == Target && a.Updater) {
      ++candidates;
      pick = &a;
    }
  }
  if (candidates != 1 || pick->Format != format || pick->Size < 1 || pick->Size > kMaxArchiveSize ||
      !ValidDigest(pick->SHA256) || !AllowedURL(pick->DownloadURL)) {
    return base::Err(kErrTargetUnavailable);
  }
  Select(*pick, feed.Version, v->build);

  const std::string language = Language ? Language() : "en";
  UpdateManifest m{numbered,          LocalizedNotes(feed.Notes, language),
                   pick->DownloadURL, pick->Size,
                   pick->Signature,   pick->SHA256};
  return base::json::Marshal(m);
}

DaemonSource::DaemonSource(const api::Client* client, std::string current_version, std::string key,
                           bool cached, std::string direct_target, Settings settings)
    : client_(client),
      current_version_(std::move(current_version)),
      key_(std::move(key)),
      cached_(cached),
      direct_target_(std::move(direct_target)),
      settings_(std::move(settings)) {}

base::Result<std::string> DaemonSource::Manifest(const base::Context& ctx, bool /*prerelease*/) {
  api::Reply<api::DesktopUpdateSelection> reply =
      cached_ ? client_->DesktopUpdateCandidate(ctx, current_version_, key_)
              : client_->CheckDesktopUpdate(ctx, current_version_, key_);
  if (!reply) return base::Err(reply.error());
  if (cached_ && reply->token.empty()) return base::Err(kErrNoPending);
  base::Result<UpdateManifest> m = ParseUpdateManifest(reply->manifest.text);
  if (reply->token.empty() || !m || m->url.empty()) {
    return base::Err(kErrInvalidDaemonSelection);
  }
  Artifact artifact;
  artifact.DownloadURL = m->url;
  artifact.Size = m->size;
  artifact.SHA256 = m->sha256;
  artifact.Signature = m->signature;

  std::shared_ptr<Source> direct;
  if (!direct_target_.empty()) {
    std::optional<NumberedVersion> v = ParseNumberedVersion(m->version);
    if (!v || m->size < 1 || m->size > kMaxArchiveSize || !AllowedURL(m->url)) {
      return base::Err(kErrInvalidDirectSelection);
    }
    direct = std::make_shared<Source>();
    direct->Target = direct_target_;
    direct->Key = key_;
    direct->settings = settings_;
    direct->Select(artifact, m->version.substr(0, m->version.find("-build.")), v->build);
  }
  {
    std::lock_guard lock(mu_);
    token_ = reply->token;
    artifact_ = artifact;
    direct_ = std::move(direct);
  }
  return reply->manifest.text;
}

}  // namespace zuvi::desktopupdate
