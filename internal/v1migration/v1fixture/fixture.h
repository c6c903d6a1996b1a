// Writes previous-version data directories for tests and benchmarks: a description in, a data
// directory and the credential-store items out. Everything random (keys, salt, nonces, marker and
// manifest identifiers) comes from the description's seed, so the same description gives the same
// bytes.
//
//   v1fixture::Fixture f;
//   f.entries.push_back({.id = "e1", .reps = {{.mime = "text/plain", .data =
//   v1fixture::B("hi")}}}); ZUVI_ASSIGN_OR_RETURN(v1fixture::Written w, v1fixture::Write(f, dir));
//
// Thread safety: Write keeps no state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "internal/v1migration/v1fixture/encode.h"

namespace zuvi::v1fixture {

enum class Layout { kEarlier, kV3 };

// How an encrypted column or a blob body is protected.
enum class Protect { kEnvelope, kKeyed };

enum class BlobForm { kProtected, kQXBL1, kQXBL2, kQXBL3 };

struct Rep {
  std::string mime{};    // mime_type; empty writes NULL
  std::string format{};  // format_id
  Bytes data{};
  bool in_blob = false;  // else inline
  BlobForm blob_form = BlobForm::kQXBL1;
  Protect protect = Protect::kEnvelope;
  std::optional<int64_t> size{};  // size_bytes written instead of the data's length
  bool corrupt = false;           // flips a ciphertext byte
};

struct FileLine {
  std::string kind = "file";
  std::string original{};               // path or file: URL
  std::string root{};                   // root_name_ct (empty: an empty column)
  std::string relative{};               // relative_path_ct (written when root is not empty)
  bool encrypt_relative_empty = false;  // writes an encrypted empty relative path
  bool directory = false;
  int64_t root_index = 0;
  std::optional<Bytes> blob{};  // content kept in a blob, else a local file
  BlobForm blob_form = BlobForm::kQXBL1;
  std::optional<int64_t> size{};
  std::string hash{};
};

struct Entry {
  std::string id{};
  int64_t created_ms = 1'700'000'000'000;
  int64_t active_ms = 0;
  std::string category = "text";
  bool deleted = false;
  bool favorite = false;
  std::vector<std::string> tag_ids{};       // user tags assigned
  std::vector<std::string> builtin_tags{};  // search_entry_tag IDs
  std::vector<Rep> reps{};
  std::vector<FileLine> files{};
};

// Where a named secret of the third-generation layout is kept.
enum class Keep { kFile, kStore, kNowhere };

struct Fixture {
  Layout layout = Layout::kEarlier;
  uint64_t seed = 1;
  std::string profile_id = "profile-1";
  std::string service = "riraderidide";
  // With a passphrase the key-encryption key comes from Argon2id; else it is kept in the store.
  std::string passphrase = "correct horse";
  uint32_t mem_kib = 8;
  uint32_t iters = 1;
  uint32_t lanes = 1;
  size_t salt_size = 16;

  // Third-generation layout.
  Keep marker = Keep::kFile;
  Keep admission_key = Keep::kFile;
  Keep vault_key = Keep::kFile;
  bool secrets_file = true;
  bool pending_root_only = false;  // wrapped_root no longer opens, pending_wrapped_root does
  Protect column_protect = Protect::kKeyed;
  std::vector<CatalogGroup> extra_groups{};  // beyond the one group the writer keys content with
  uint64_t key_epoch = 5;

  // Schema variant.
  bool history_tag = true;
  bool assignments = true;
  bool builtin_tags = true;
  bool favorite_column = true;

  std::map<std::string, std::string> tags{};  // tag ID -> name
  std::vector<Entry> entries{};

  // Named defects.
  bool flip_wrapped_key = false;
  bool flip_manifest = false;
  bool flip_manifest_digest = false;
  bool flip_catalog = false;
  bool flip_catalog_digest = false;
  bool truncate_keyslot = false;
  bool corrupt_db_header = false;
};

struct Written {
  std::string root{};
  std::string database{};
  // Credential-store items: name -> bytes (the service is the fixture's).
  std::map<std::string, Bytes> store{};
  Bytes master{};
  std::string profile_id{};
};

base::Result<Written> Write(const Fixture& fixture, const std::string& root);

}  // namespace zuvi::v1fixture
