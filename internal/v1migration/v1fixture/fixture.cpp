#include "internal/v1migration/v1fixture/fixture.h"

#include "base/context.h"
#include "base/fs.h"
#include "internal/blake3/blake3.h"
#include "internal/sqldb/sqldb.h"
#include "internal/v1migration/labels/labels.h"

namespace zuvi::v1fixture {

namespace labels = v1migration::labels;

namespace {

// Fixture files are written without syncing: they live in temporary directories.
base::Status WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  ZUVI_ASSIGN_OR_RETURN(base::File f,
                        base::File::Open(path, base::OpenMode::kWrite | base::OpenMode::kCreate |
                                                   base::OpenMode::kTruncate));
  ZUVI_RETURN_IF_ERROR(f.Write(bytes));
  return f.Close();
}
base::Status WriteFile(const std::string& path, std::string_view bytes) {
  return WriteFile(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
base::Status WriteFile(const std::string& path, const Bytes& bytes) {
  return WriteFile(path, std::span<const uint8_t>(bytes));
}

class Writer {
 public:
  Writer(const Fixture& f, std::string root) : f_(f), rng_(f.seed), root_(std::move(root)) {}

  base::Result<Written> Run();

 private:
  base::Status WriteKeySlot();
  base::Status WriteGeneration();
  base::Status WriteDatabase();
  Bytes Protected(std::span<const uint8_t> plain, std::span<const uint8_t> aad, Protect p,
                  bool corrupt = false);
  base::Result<std::string> WriteBlob(const std::string& id, const Bytes& data, BlobForm form,
                                      Protect protect, bool corrupt, sqldb::Executor& db);
  Bytes FileColumn(std::string_view text, std::string_view aad);

  const Fixture& f_;
  Rng rng_;
  std::string root_;
  Written out_;
  Bytes kek_;
  CatalogGroup group_;
  std::string blob_root_;
  const base::Context ctx_ = base::Context::Background();
};

base::Result<Written> Writer::Run() {
  out_.root = root_;
  out_.profile_id = f_.profile_id;
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(root_ + "/vault"));
  out_.master = rng_.Take(32);
  ZUVI_RETURN_IF_ERROR(WriteKeySlot());
  out_.database = root_ + "/riraderidide.db";
  blob_root_ = root_ + "/blobs";
  group_ = {"content", "default", {{"k1", f_.key_epoch, rng_.Take(32)}}};
  if (f_.layout == Layout::kV3) ZUVI_RETURN_IF_ERROR(WriteGeneration());
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(blob_root_));
  ZUVI_RETURN_IF_ERROR(WriteDatabase());
  return std::move(out_);
}

base::Status Writer::WriteKeySlot() {
  std::string kdf;
  Bytes salt = rng_.Take(f_.salt_size);
  if (!f_.passphrase.empty()) {
    kek_ = Argon2id(f_.passphrase, salt, f_.iters, f_.mem_kib, f_.lanes);
  } else {
    kek_ = rng_.Take(32);
    out_.store["kek:v1:profile:" + f_.profile_id] = kek_;
  }
  std::string slot =
      "{\"version\":\"V1\",\"scope\":{\"profile_id\":" + JSONString(f_.profile_id) +
      "},\"salt\":" + JSONByteArray(salt) +
      ",\"kdf\":{\"alg\":\"Argon2id\",\"params\":{\"mem_kib\":" + std::to_string(f_.mem_kib) +
      ",\"iters\":" + std::to_string(f_.iters) + ",\"parallelism\":" + std::to_string(f_.lanes) +
      "}},\"wrapped_master_key\":" +
      EnvelopeJSON(kek_, rng_.Take(24), out_.master, {}, f_.flip_wrapped_key ? 3 : -1) + "}";
  if (f_.truncate_keyslot) slot.resize(slot.size() / 2);
  return WriteFile(root_ + "/vault/keyslot.json", slot);
}

base::Status Writer::WriteGeneration() {
  const Bytes marker = rng_.Take(16);
  const Bytes id1 = rng_.Take(16), id2 = rng_.Take(16), id3 = rng_.Take(16);
  const Bytes admission = rng_.Take(32);
  const Bytes vault = rng_.Take(32);
  const Bytes root_key = rng_.Take(32);

  std::map<std::string, std::pair<Keep, Bytes>> named = {
      {"profile_lifecycle_marker:v1",
       {f_.marker, RecordWriter().Number(1).Fixed(marker).Number(0).bytes()}},
      {"profile_admission_master_key:v1", {f_.admission_key, admission}},
      {"profile_content_vault_key:v1", {f_.vault_key, vault}}};
  std::string secrets = "{";
  for (const auto& [name, kept] : named) {
    if (kept.first == Keep::kStore) out_.store[name] = kept.second;
    if (kept.first != Keep::kFile) continue;
    if (secrets.size() > 1) secrets += ',';
    secrets += JSONString(name) + ":" + JSONByteArray(kept.second);
  }
  secrets += "}";
  if (f_.secrets_file) {
    const std::string payload = "{\"format_version\":1,\"secrets\":" + secrets + "}";
    std::string wrapped = EnvelopeJSON(kek_, rng_.Take(24), root_key, {});
    std::string pending;
    if (f_.pending_root_only) {
      pending = ",\"pending_wrapped_root\":" + wrapped;
      wrapped = EnvelopeJSON(rng_.Take(32), rng_.Take(24), root_key, {});
    }
    const std::string file =
        "{\"format_version\":1,\"wrapped_root\":" + wrapped + pending + ",\"encrypted_payload\":" +
        EnvelopeJSON(root_key, rng_.Take(24), B(payload), B(labels::kSecretsPayload)) + "}";
    ZUVI_RETURN_IF_ERROR(WriteFile(root_ + "/vault/profile-secrets-v1", file));
  }

  const std::string space_text = "space-main";
  Bytes digest_in;
  Put(digest_in, labels::kRuntimeManifest);
  digest_in.push_back(0);
  digest_in.push_back(3);
  PutBE64(digest_in, space_text.size());
  Put(digest_in, space_text);
  Put(digest_in, id1);
  Put(digest_in, id2);
  Put(digest_in, id3);
  Bytes digest = SHA256(digest_in);
  if (f_.flip_manifest_digest) digest[0] ^= 0x01;
  const Bytes manifest = RecordWriter()
                             .Number(3)
                             .Text(space_text)
                             .Fixed(id1)
                             .Fixed(id2)
                             .Fixed(id3)
                             .Fixed(digest)
                             .bytes();
  Bytes aad;
  Put(aad, labels::kAdmission);
  Put(aad, marker);
  PutBE64(aad, 24);
  Put(aad, labels::kManifestName);
  ZUVI_RETURN_IF_ERROR(
      WriteFile(root_ + "/vault/.active-space-manifest-v2",
                EnvelopeJSON(admission, rng_.Take(24), manifest, aad, f_.flip_manifest ? 7 : -1)));

  blake3::Hasher h;
  h.Update(labels::kGenerationPath);
  h.Update(id2);
  const std::string payloads =
      root_ + "/profile-data-generations/" + blake3::Hex(h.Finalize()) + "/v3-payloads";
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(payloads));
  out_.database = payloads + "/profile.sqlite";
  blob_root_ = payloads + "/blobs";

  std::vector<CatalogGroup> groups = {group_};
  groups.insert(groups.end(), f_.extra_groups.begin(), f_.extra_groups.end());
  Bytes catalog_aad;
  Put(catalog_aad, labels::kContentVault);
  Put(catalog_aad, marker);
  return WriteFile(root_ + "/vault/profile-content-key-vault-v1.json",
                   EnvelopeJSON(vault, rng_.Take(24), CatalogRecord(groups, f_.flip_catalog_digest),
                                catalog_aad, f_.flip_catalog ? 11 : -1));
}

Bytes Writer::Protected(std::span<const uint8_t> plain, std::span<const uint8_t> aad, Protect p,
                        bool corrupt) {
  std::string env;
  Bytes out;
  if (p == Protect::kKeyed && f_.layout == Layout::kV3) {
    out = KeyedRecord(group_, group_.keys[0], rng_.Take(24), plain, aad);
  } else {
    env = EnvelopeJSON(out_.master, rng_.Take(24), plain, aad, corrupt ? 0 : -1);
    out = B(env);
    corrupt = false;
  }
  if (corrupt) out.back() ^= 0x01;
  return out;
}

Bytes Writer::FileColumn(std::string_view text, std::string_view aad) {
  if (f_.layout == Layout::kEarlier) return QXFSColumn(out_.master, rng_.Take(24), text, aad);
  return Protected(B(text), B(aad), f_.column_protect);
}

base::Result<std::string> Writer::WriteBlob(const std::string& id, const Bytes& data, BlobForm form,
                                            Protect protect, bool corrupt, sqldb::Executor& db) {
  auto aad = [&id](std::string_view prefix) {
    Bytes a = B(prefix);
    Put(a, id);
    return a;
  };
  Bytes file;
  switch (form) {
    case BlobForm::kProtected:
      file = Protected(data, aad(labels::kBlobPrefix1), protect, corrupt);
      break;
    case BlobForm::kQXBL1: {
      Put(file, "QXBL");
      file.push_back(1);
      const Bytes nonce = rng_.Take(24);
      Put(file, nonce);
      Put(file, Seal(out_.master, nonce, Zstd(data), aad(labels::kBlobPrefix2)));
      if (corrupt) file.back() ^= 1;
      break;
    }
    case BlobForm::kQXBL2: {
      const CatalogKey& k = group_.keys[0];
      Put(file, "QXBL");
      file.push_back(2);
      PutLE64(file, k.epoch);
      file.push_back(static_cast<uint8_t>(k.id.size()));
      Put(file, k.id);
      const Bytes nonce = rng_.Take(24);
      Put(file, nonce);
      Put(file, Seal(k.key, nonce, Zstd(data),
                     BlobKeyedAAD(group_.space, k.epoch, k.id, aad(labels::kBlobPrefix2))));
      if (corrupt) file.back() ^= 1;
      break;
    }
    case BlobForm::kQXBL3:
      Put(file, "QXBL");
      file.push_back(3);
      Put(file, Protected(Zstd(data), aad(labels::kBlobPrefix3), protect, corrupt));
      break;
  }
  const std::string path = blob_root_ + "/" + id;
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(blob_root_));
  ZUVI_RETURN_IF_ERROR(WriteFile(path, file));
  ZUVI_RETURN_IF_ERROR(db.Exec(ctx_,
                               "INSERT INTO blob(blob_id,storage_path,content_hash,size_bytes) "
                               "VALUES(?,?,?,?)",
                               id, path, Blake3Hash(data), static_cast<int64_t>(data.size())));
  return id;
}

base::Status Writer::WriteDatabase() {
  (void)base::Remove(out_.database);
  sqldb::Options o;
  o.path = out_.database;
  o.max_open = 1;
  o.synchronous = sqldb::Synchronous::kOff;
  ZUVI_ASSIGN_OR_RETURN(auto db, sqldb::DB::Open(std::move(o)));
  ZUVI_RETURN_IF_ERROR(db->ExecScript(ctx_,
                                      "CREATE TABLE clipboard_snapshot_representation("
                                      "id INTEGER PRIMARY KEY, event_id TEXT, mime_type TEXT,"
                                      " format_id TEXT, inline_data BLOB, blob_id TEXT,"
                                      " size_bytes INTEGER);"
                                      "CREATE TABLE blob(blob_id TEXT PRIMARY KEY,"
                                      " storage_path TEXT, content_hash TEXT, size_bytes INTEGER);"
                                      "CREATE TABLE entry_file_set(entry_id TEXT, line_index"
                                      " INTEGER, kind TEXT, blob_id TEXT, size_bytes INTEGER,"
                                      " content_hash TEXT, original_text_ct BLOB,"
                                      " relative_path_ct BLOB, root_name_ct BLOB, kind_tag TEXT,"
                                      " root_index INTEGER);"));
  // One transaction for everything else: a fixture of thousands of entries is one commit.
  ZUVI_ASSIGN_OR_RETURN(sqldb::Tx tx, db->Begin(ctx_));
  if (f_.favorite_column) {
    ZUVI_RETURN_IF_ERROR(tx.ExecScript(
        ctx_,
        "CREATE TABLE clipboard_entry(entry_id TEXT PRIMARY KEY, created_at_ms INTEGER,"
        " active_time_ms INTEGER, content_category TEXT, deleted_at_ms INTEGER,"
        " event_id TEXT, is_favorited INTEGER);"));
  } else {
    ZUVI_RETURN_IF_ERROR(tx.ExecScript(
        ctx_,
        "CREATE TABLE clipboard_entry(entry_id TEXT PRIMARY KEY, created_at_ms INTEGER,"
        " active_time_ms INTEGER, content_category TEXT, deleted_at_ms INTEGER,"
        " event_id TEXT);"));
  }
  if (f_.history_tag) {
    ZUVI_RETURN_IF_ERROR(
        tx.ExecScript(ctx_, "CREATE TABLE history_tag(tag_id TEXT, payload_ct BLOB);"));
    for (const auto& [id, name] : f_.tags) {
      Bytes aad = B(labels::kHistoryTag);
      Put(aad, id);
      const Bytes ct = Protected(B("{\"name\":" + JSONString(name) + "}"), aad, f_.column_protect);
      ZUVI_RETURN_IF_ERROR(
          tx.Exec(ctx_, "INSERT INTO history_tag(tag_id,payload_ct) VALUES(?,?)", id, ct));
    }
  }
  if (f_.assignments) {
    ZUVI_RETURN_IF_ERROR(
        tx.ExecScript(ctx_, "CREATE TABLE history_tag_assignment(entry_id TEXT, tags_ct BLOB);"));
  }
  if (f_.builtin_tags) {
    ZUVI_RETURN_IF_ERROR(tx.ExecScript(
        ctx_, "CREATE TABLE search_entry_tag(profile_id TEXT, entry_id TEXT, tag_id TEXT);"));
  }

  int64_t rep_id = 0;
  for (const Entry& e : f_.entries) {
    const std::string event = "ev-" + e.id;
    const std::optional<int64_t> deleted =
        e.deleted ? std::optional<int64_t>(e.created_ms + 1) : std::nullopt;
    if (f_.favorite_column) {
      ZUVI_RETURN_IF_ERROR(tx.Exec(ctx_, "INSERT INTO clipboard_entry VALUES(?,?,?,?,?,?,?)", e.id,
                                   e.created_ms, e.active_ms, e.category, deleted, event,
                                   int64_t{e.favorite ? 1 : 0}));
    } else {
      ZUVI_RETURN_IF_ERROR(tx.Exec(ctx_, "INSERT INTO clipboard_entry VALUES(?,?,?,?,?,?)", e.id,
                                   e.created_ms, e.active_ms, e.category, deleted, event));
    }
    if (f_.assignments && !e.tag_ids.empty()) {
      std::string ids = "[";
      for (size_t i = 0; i < e.tag_ids.size(); ++i) {
        if (i > 0) ids += ',';
        ids += JSONString(e.tag_ids[i]);
      }
      ids += "]";
      Bytes aad = B(labels::kTagAssignment);
      Put(aad, e.id);
      ZUVI_RETURN_IF_ERROR(tx.Exec(ctx_, "INSERT INTO history_tag_assignment VALUES(?,?)", e.id,
                                   Protected(B(ids), aad, f_.column_protect)));
    }
    if (f_.builtin_tags) {
      for (const std::string& t : e.builtin_tags) {
        ZUVI_RETURN_IF_ERROR(
            tx.Exec(ctx_, "INSERT INTO search_entry_tag VALUES(?,?,?)", f_.profile_id, e.id, t));
      }
    }
    int n = 0;
    for (const Rep& r : e.reps) {
      const int64_t id = ++rep_id;
      const std::optional<std::string> mime =
          r.mime.empty() ? std::nullopt : std::optional<std::string>(r.mime);
      const int64_t size = r.size.value_or(static_cast<int64_t>(r.data.size()));
      if (r.in_blob) {
        ZUVI_ASSIGN_OR_RETURN(std::string blob,
                              WriteBlob("b-" + e.id + "-" + std::to_string(n++), r.data,
                                        r.blob_form, r.protect, r.corrupt, tx));
        ZUVI_RETURN_IF_ERROR(
            tx.Exec(ctx_, "INSERT INTO clipboard_snapshot_representation VALUES(?,?,?,?,NULL,?,?)",
                    id, event, mime, r.format, blob, size));
      } else {
        Bytes aad = B(labels::kInlineData);
        Put(aad, event);
        aad.push_back('|');
        Put(aad, std::to_string(id));
        ZUVI_RETURN_IF_ERROR(
            tx.Exec(ctx_, "INSERT INTO clipboard_snapshot_representation VALUES(?,?,?,?,?,NULL,?)",
                    id, event, mime, r.format, Protected(r.data, aad, r.protect, r.corrupt), size));
      }
    }
    for (size_t i = 0; i < e.files.size(); ++i) {
      const FileLine& l = e.files[i];
      const std::string line = std::string(labels::kFileSetLine) + e.id + "|" + std::to_string(i);
      const Bytes original = FileColumn(l.original, line + std::string(labels::kOriginalSuffix));
      Bytes root, relative;
      if (!l.root.empty()) {
        root = FileColumn(l.root, line + std::string(labels::kRootSuffix));
        relative = FileColumn(l.relative, line + std::string(labels::kRelativeSuffix));
      }
      std::optional<std::string> blob;
      std::optional<int64_t> size = l.size;
      if (l.blob) {
        ZUVI_ASSIGN_OR_RETURN(std::string b,
                              WriteBlob("f-" + e.id + "-" + std::to_string(i), *l.blob, l.blob_form,
                                        Protect::kKeyed, false, tx));
        blob = b;
        if (!size) size = static_cast<int64_t>(l.blob->size());
      }
      const std::optional<std::string> hash =
          l.hash.empty() ? std::nullopt : std::optional<std::string>(l.hash);
      ZUVI_RETURN_IF_ERROR(tx.Exec(ctx_, "INSERT INTO entry_file_set VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                                   e.id, static_cast<int64_t>(i), l.kind, blob, size, hash,
                                   original, relative, root, std::string(l.directory ? "d" : "f"),
                                   l.root_index));
    }
  }
  ZUVI_RETURN_IF_ERROR(tx.Commit());
  ZUVI_RETURN_IF_ERROR(db->Close());
  if (f_.corrupt_db_header) {
    ZUVI_ASSIGN_OR_RETURN(std::string bytes, base::ReadFile(out_.database, 1 << 26));
    bytes[3] ^= 0x20;
    ZUVI_RETURN_IF_ERROR(WriteFile(out_.database, bytes));
  }
  return {};
}

}  // namespace

base::Result<Written> Write(const Fixture& fixture, const std::string& root) {
  return Writer(fixture, root).Run();
}

}  // namespace zuvi::v1fixture
