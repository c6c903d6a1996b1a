// The unlock chain of a previous-version directory.
#include <argon2.h>

#include <optional>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "internal/blake3/blake3.h"
#include "internal/v1migration/encoding.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/labels/labels.h"
#include "internal/v1migration/source.h"

namespace zuvi::v1migration {

namespace json = base::json;

namespace {

constexpr std::string_view kKEKPrefix = "kek:v1:profile:";
constexpr std::string_view kMarkerName = "profile_lifecycle_marker:v1";
constexpr std::string_view kAdmissionName = "profile_admission_master_key:v1";
constexpr std::string_view kContentVaultName = "profile_content_vault_key:v1";
constexpr uint32_t kMaxMemKiB = 1'048'576;
constexpr uint32_t kMaxIters = 20;
constexpr uint32_t kMaxLanes = 64;
constexpr size_t kMinSalt = 8;

std::string Join(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

struct KeySlot {
  std::string version;
  std::string profile_id;
  SecretBytes salt;
  std::string alg;
  uint32_t mem_kib = 0;
  uint32_t iters = 0;
  uint32_t lanes = 0;
  Envelope wrapped;
};

base::Result<std::string> StringAt(const json::Value* v) {
  if (v == nullptr || v->is_null()) return std::string();
  if (v->kind() != json::Value::Kind::kString) return base::Err(kErrSourceFormat);
  return v->string_value();
}

base::Result<uint32_t> U32At(const json::Value* v) {
  if (v == nullptr || v->is_null()) return uint32_t{0};
  if (v->kind() != json::Value::Kind::kNumber) return base::Err(kErrSourceFormat);
  auto n = v->ToUint64();
  if (!n || *n > 0xffffffffu) return base::Err(kErrSourceFormat);
  return static_cast<uint32_t>(*n);
}

const json::Value* Path(const json::Value& root, std::initializer_list<std::string_view> keys) {
  const json::Value* v = &root;
  for (std::string_view k : keys) {
    v = v->Find(k);
    if (v == nullptr) return nullptr;
  }
  return v;
}

base::Result<KeySlot> ReadKeySlot(const std::string& path) {
  ZUVI_ASSIGN_OR_RETURN(json::Value doc, ReadJSON(path));
  if (doc.kind() != json::Value::Kind::kObject) return base::Err(kErrSourceFormat);
  KeySlot ks;
  ZUVI_ASSIGN_OR_RETURN(ks.version, StringAt(doc.Find("version")));
  ZUVI_ASSIGN_OR_RETURN(ks.profile_id, StringAt(Path(doc, {"scope", "profile_id"})));
  ZUVI_ASSIGN_OR_RETURN(ks.salt, JSONBytes(doc.Find("salt")));
  ZUVI_ASSIGN_OR_RETURN(ks.alg, StringAt(Path(doc, {"kdf", "alg"})));
  ZUVI_ASSIGN_OR_RETURN(ks.mem_kib, U32At(Path(doc, {"kdf", "params", "mem_kib"})));
  ZUVI_ASSIGN_OR_RETURN(ks.iters, U32At(Path(doc, {"kdf", "params", "iters"})));
  ZUVI_ASSIGN_OR_RETURN(ks.lanes, U32At(Path(doc, {"kdf", "params", "parallelism"})));
  const json::Value* wrapped = doc.Find("wrapped_master_key");
  if (wrapped == nullptr || wrapped->kind() != json::Value::Kind::kObject) {
    return base::Err(kErrSourceFormat);
  }
  ZUVI_ASSIGN_OR_RETURN(ks.wrapped, EnvelopeFromJSON(*wrapped));
  if (ks.version != "V1" || ks.profile_id.empty()) return base::Err(kErrSourceFormat);
  return ks;
}

base::Result<SecretBytes> DeriveKEK(const KeySlot& ks, std::span<const uint8_t> passphrase) {
  if (ks.alg != "Argon2id" || ks.salt.size() < kMinSalt || ks.lanes < 1 || ks.lanes > kMaxLanes ||
      ks.iters < 1 || ks.iters > kMaxIters || ks.mem_kib > kMaxMemKiB ||
      uint64_t{ks.mem_kib} < uint64_t{8} * ks.lanes) {
    return base::Err(kErrSourceFormat);
  }
  SecretBytes kek(kKeySize);
  const int rc =
      argon2id_hash_raw(ks.iters, ks.mem_kib, ks.lanes, passphrase.data(), passphrase.size(),
                        ks.salt.data(), ks.salt.size(), kek.data(), kek.size());
  if (rc != ARGON2_OK) return base::Err(kErrSourceFormat);
  return kek;
}

// The credential failure a reader's error stands for, or the plain credentials error.
base::Error CredentialError(const base::Error& err) {
  if (AsCredentialFailure(err) != nullptr) return err;
  return base::Error(kErrCredentials);
}

// The secrets of the third-generation layout: stored ones first, then the reader's.
class Secrets {
 public:
  Secrets(std::string_view service, const CredentialReader& reader)
      : service_(service), reader_(reader) {}

  void Store(std::string name, SecretBytes value) { stored_[std::move(name)] = std::move(value); }

  struct Lookup {
    const SecretBytes* value = nullptr;  // never null
    std::optional<base::Error> failure;  // a credential failure the reader reported
  };

  Lookup Get(std::string_view name) {
    auto it = stored_.find(name);
    if (it != stored_.end() && !it->second.empty()) return {&it->second, std::nullopt};
    Lookup out{&empty_, std::nullopt};
    if (!reader_) return out;
    auto got = reader_(service_, name);
    if (!got) {
      if (AsCredentialFailure(got.error()) != nullptr) out.failure = got.error();
      return out;
    }
    auto& slot = stored_[std::string(name)];
    slot = std::move(*got);
    out.value = &slot;
    return out;
  }

 private:
  std::string service_;
  const CredentialReader& reader_;
  std::map<std::string, SecretBytes, std::less<>> stored_;
  SecretBytes empty_;
};

// Reads vault/profile-secrets-v1 into secrets. A file that cannot be read or decoded leaves them
// empty and gives false (a missing file gives true: the secrets are then the store's alone).
base::Result<bool> LoadStoredSecrets(const std::string& path, std::span<const uint8_t> kek,
                                     Secrets& secrets) {
  if (auto info = base::Lstat(path); !info && info.error().Is(base::kErrNotExist)) return true;
  auto doc = ReadJSON(path);
  if (!doc || doc->kind() != json::Value::Kind::kObject) return false;
  auto version = U32At(doc->Find("format_version"));
  const json::Value* wrapped = doc->Find("wrapped_root");
  const json::Value* pending = doc->Find("pending_wrapped_root");
  const json::Value* payload = doc->Find("encrypted_payload");
  auto is_obj = [](const json::Value* v) {
    return v != nullptr && v->kind() == json::Value::Kind::kObject;
  };
  if (!version || !is_obj(wrapped) || !is_obj(payload)) return false;
  auto wrapped_env = EnvelopeFromJSON(*wrapped);
  auto payload_env = EnvelopeFromJSON(*payload);
  std::optional<Envelope> pending_env;
  if (is_obj(pending)) {
    auto p = EnvelopeFromJSON(*pending);
    if (!p) return false;
    pending_env = std::move(*p);
  } else if (pending != nullptr && !pending->is_null()) {
    return false;
  }
  if (!wrapped_env || !payload_env) return false;
  if (*version != 1) return base::Err(kErrSourceFormat);

  auto root = OpenEnvelope(*wrapped_env, kek, {});
  if (!root && pending_env) root = OpenEnvelope(*pending_env, kek, {});
  // The key opened the key slot already: a root key it does not open is a damaged file.
  if (!root) {
    return base::Err(
        base::Error(kErrSourceFormat, "its root key does not open with the key of the key slot"));
  }
  auto plain = OpenEnvelope(*payload_env, root->span(), AsBytes(labels::kSecretsPayload));
  root->Clear();
  if (!plain) return base::Err(plain.error());
  auto secrets_doc = ParseJSON(plain->span());
  plain->Clear();
  if (!secrets_doc || secrets_doc->kind() != json::Value::Kind::kObject) {
    return base::Err(kErrSourceFormat);
  }
  auto payload_version = U32At(secrets_doc->Find("format_version"));
  if (!payload_version || *payload_version != 1) return base::Err(kErrSourceFormat);
  const json::Value* map = secrets_doc->Find("secrets");
  if (map != nullptr && !map->is_null()) {
    if (map->kind() != json::Value::Kind::kObject) return base::Err(kErrSourceFormat);
    for (const auto& m : map->members()) {
      ZUVI_ASSIGN_OR_RETURN(SecretBytes value, JSONBytes(&m.value));
      secrets.Store(m.key, std::move(value));
    }
  }
  return true;
}

// Steps from the lifecycle marker on, with the stored secrets loaded.
base::Status UnlockWithSecrets(const std::string& root, Secrets& secrets, CryptoState& cs) {
  // The lifecycle marker.
  auto marker_lookup = secrets.Get(kMarkerName);
  RecordDecoder md(marker_lookup.value->span());
  if (md.Number() != 1 || !md.ok()) {
    if (marker_lookup.failure) return base::Err(*marker_lookup.failure);
    return base::Err(kErrCredentials);
  }
  const std::span<const uint8_t> marker_view = md.Fixed(16);
  const uint64_t marker_tail = md.Number();
  if (!md.ok() || marker_tail != 0 || !md.Finish()) return base::Err(kErrSourceFormat);
  const SecretBytes marker(marker_view);

  // The active runtime manifest.
  auto admission = secrets.Get(kAdmissionName);
  if (admission.value->empty() && admission.failure) return base::Err(*admission.failure);
  ZUVI_ASSIGN_OR_RETURN(Envelope manifest_env,
                        ReadEnvelope(root + "/vault/.active-space-manifest-v2"));
  std::vector<uint8_t> aad;
  AppendBytes(aad, labels::kAdmission);
  AppendBytes(aad, marker.span());
  AppendBE64(aad, 24);
  AppendBytes(aad, labels::kManifestName);
  ZUVI_ASSIGN_OR_RETURN(SecretBytes manifest,
                        OpenEnvelope(manifest_env, admission.value->span(), aad));
  RecordDecoder rd(manifest.span());
  const uint64_t manifest_version = rd.Number();
  const std::string_view text = rd.Text();
  const auto id1 = rd.Fixed(16);
  const auto id2 = rd.Fixed(16);
  const auto id3 = rd.Fixed(16);
  const auto digest = rd.Fixed(32);
  if (manifest_version != 3 || !rd.Finish()) return base::Err(kErrSourceFormat);
  std::vector<uint8_t> digest_input;
  AppendBytes(digest_input, labels::kRuntimeManifest);
  digest_input.push_back(0);
  digest_input.push_back(3);
  AppendBE64(digest_input, text.size());
  AppendBytes(digest_input, text);
  AppendBytes(digest_input, id1);
  AppendBytes(digest_input, id2);
  AppendBytes(digest_input, id3);
  const auto want = Sha256(digest_input);
  if (!std::equal(want.begin(), want.end(), digest.begin(), digest.end())) {
    return base::Err(kErrSourceFormat);
  }
  const std::string token = GenerationToken(id2);
  const std::string payloads = root + "/profile-data-generations/" + token + "/v3-payloads";
  cs.database = payloads + "/profile.sqlite";
  cs.blob_root = payloads + "/blobs";
  cs.v3 = true;

  // The content-key catalog.
  ZUVI_ASSIGN_OR_RETURN(Envelope catalog_env,
                        ReadEnvelope(root + "/vault/profile-content-key-vault-v1.json"));
  auto vault_key = secrets.Get(kContentVaultName);
  std::vector<uint8_t> catalog_aad;
  AppendBytes(catalog_aad, labels::kContentVault);
  AppendBytes(catalog_aad, marker.span());
  ZUVI_ASSIGN_OR_RETURN(SecretBytes catalog,
                        OpenEnvelope(catalog_env, vault_key.value->span(), catalog_aad));
  return cs.LoadCatalog(catalog.span());
}

// "v1 migration: the profile secrets file <path> is damaged or cannot be read", of kind
// kErrSourceFormat, with why when it is known.
base::Error DamagedSecretsFile(const std::string& path, std::string_view why) {
  std::string text =
      "v1 migration: the profile secrets file " + path + " is damaged or cannot be read";
  if (!why.empty()) text += " (" + std::string(why) + ")";
  return base::Error(kErrSourceFormat, std::move(text));
}

base::Status UnlockGeneration(const std::string& root, std::span<const uint8_t> kek,
                              std::string_view service, const CredentialReader& reader,
                              CryptoState& cs) {
  Secrets secrets(service, reader);
  const std::string secrets_file = root + "/vault/profile-secrets-v1";
  base::Result<bool> usable = LoadStoredSecrets(secrets_file, kek, secrets);
  if (!usable) {
    const base::Error& err = usable.error();
    if (err.Is(kErrSourceFormat) || err.Is(kErrContentMissing)) {
      const bool plain = err.kind() != nullptr && err.message() == err.kind()->text();
      return base::Err(DamagedSecretsFile(secrets_file, plain ? "" : err.message()));
    }
    return base::Err(base::Wrap(err, "the profile secrets file " + secrets_file));
  }
  base::Status st = UnlockWithSecrets(root, secrets, cs);
  if (st || *usable) return st;
  // The secrets the file should have given were sought in the credential store instead: that
  // they are not there is the file's fault, whatever the store said.
  if (st.error().Is(kErrCredentials)) return base::Err(DamagedSecretsFile(secrets_file, ""));
  return base::Err(base::Wrap(std::move(st).error(), "the profile secrets file " + secrets_file +
                                                         " is damaged or cannot be read"));
}

}  // namespace

std::string GenerationToken(std::span<const uint8_t> generation_id) {
  blake3::Hasher h;
  h.Update(labels::kGenerationPath);
  h.Update(generation_id);
  return blake3::Hex(h.Finalize());
}

base::Result<CryptoState> Unlock(std::string_view root_view, std::string_view service,
                                 std::span<const uint8_t> passphrase,
                                 const CredentialReader& reader) {
  const std::string root(root_view);
  ZUVI_ASSIGN_OR_RETURN(KeySlot ks, ReadKeySlot(root + "/vault/keyslot.json"));

  SecretBytes kek;
  if (!passphrase.empty()) {
    ZUVI_ASSIGN_OR_RETURN(kek, DeriveKEK(ks, passphrase));
  } else if (reader) {
    auto got = reader(service, Join(kKEKPrefix, ks.profile_id));
    if (!got) return base::Err(CredentialError(got.error()));
    kek = std::move(*got);
  }

  auto master = OpenEnvelope(ks.wrapped, kek.span(), {});
  if (!master || master->size() != kKeySize) return base::Err(kErrCredentials);

  CryptoState cs;
  cs.master = std::move(*master);
  cs.database = root + "/riraderidide.db";
  cs.blob_root = root + "/blobs";
  cs.profile_id = ks.profile_id;
  {
    std::vector<uint8_t> id_input;
    AppendBytes(id_input, labels::kSourceIdentity);
    AppendBytes(id_input, ks.profile_id);
    SecretBytes input(id_input);
    input.Append(cs.master.span());
    cs.source_id = base::EncodeHex(Sha256(input.span()));
  }

  auto manifest_info = base::Lstat(root + "/vault/.active-space-manifest-v2");
  if (!manifest_info) {
    if (base::ErrnoOf(manifest_info.error()) == ENOENT) return cs;
    return base::Err(kErrSourceFormat);
  }
  ZUVI_RETURN_IF_ERROR(UnlockGeneration(root, kek.span(), service, reader, cs));
  return cs;
}

}  // namespace zuvi::v1migration
