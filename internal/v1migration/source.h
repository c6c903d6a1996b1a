// A previous-version data directory opened as a read-only import source: the unlock of its keys
// (from a passphrase or stored credentials), its database in one read transaction, and the walk
// over its live history entries as Records ready to import.
//
//   ZUVI_ASSIGN_OR_RETURN(auto src, v1migration::Source::Open(ctx, dir, service, pass, reader));
//   ZUVI_RETURN_IF_ERROR(src->Walk(ctx, [&](Record& rec, const base::Status& read) { ... }));
//   ZUVI_RETURN_IF_ERROR(src->Close());
//
// Thread safety: a Source is used by one thread at a time (one connection, one transaction).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/sqldb/sqldb.h"
#include "internal/v1migration/crypto_state.h"
#include "internal/v1migration/secret.h"

namespace zuvi::v1migration {

struct EntryRows;
struct FileRow;

// Reads a named secret of a credential service: (service, name) -> bytes or an error.
using CredentialReader =
    std::function<base::Result<SecretBytes>(std::string_view service, std::string_view name)>;

// The size limits of reading; the defaults are the real ones, tests make them small.
struct Limits {
  int64_t max_blob_file_bytes = int64_t{501} << 20;
  int64_t max_blob_bytes = int64_t{500} << 20;
  int64_t max_record_bytes = int64_t{500} << 20;
  int64_t max_inline_bytes = 68'157'440;
  int64_t max_representations = 128;
  int64_t max_file_rows = 10'000;
  int64_t max_tag_rows = 1000;
  int64_t page_size = 128;
};

// One piece of an entry's content.
struct Part {
  std::string mime;
  std::string name;  // empty for a clipboard representation
  SecretBytes data;  // empty when the content stays in a local file
  std::string path;  // the local file holding the content, or empty
  int64_t size = 0;
  std::string hash;  // expected content hash of a local file, or empty
};

// One live history entry.
struct Record {
  std::string id;
  int64_t created_at_ms = 0;
  int64_t updated_at_ms = 0;
  std::vector<std::string> tags;
  std::vector<Part> parts;
  int missing_parts = 0;
  int unsupported_tags = 0;

  // Wipes the parts' data and drops them.
  void Close();
};

class Source {
 public:
  // Unlocks and opens root. passphrase may be empty; reader may be empty.
  static base::Result<std::unique_ptr<Source>> Open(const base::Context& ctx, std::string_view root,
                                                    std::string_view service,
                                                    std::span<const uint8_t> passphrase,
                                                    const CredentialReader& reader,
                                                    Limits limits = {});
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Wipes the keys, ends the read transaction and closes the database (its error). A second call
  // does nothing.
  base::Status Close();

  const std::string& ID() const { return crypto_.source_id; }
  const std::string& root() const { return root_; }
  bool v3() const { return crypto_.v3; }
  const CryptoState& crypto() const { return crypto_; }
  // The user tag names, in no fixed order.
  std::vector<std::string> TagNames() const;
  // The user tags by ID.
  const std::map<std::string, std::string>& tags() const { return tags_; }
  // Whether the entries carry a favourite flag.
  bool favorite_column() const { return favorite_column_; }

  // The number of live entries.
  base::Result<int64_t> Count(const base::Context& ctx);
  // The number of live entries created at or before cutoff_ms.
  base::Result<int64_t> CountCreatedBy(const base::Context& ctx, int64_t cutoff_ms);

  // Calls fn once per live entry (oldest first) with the record and the error of reading it; the
  // record is closed when fn returns. The first error of the walk or of fn ends it.
  using WalkFn = std::function<base::Status(Record&, const base::Status&)>;
  base::Status Walk(const base::Context& ctx, const WalkFn& fn);

  // The verified plaintext of a blob.
  base::Result<SecretBytes> Blob(const base::Context& ctx, std::string_view blob_id);
  // The text of an encrypted file-list column.
  base::Result<std::string> OpenFileColumn(std::span<const uint8_t> column, std::string_view aad);

  // Fills rec's tags and parts from the entry's rows (the entry's category decides whether it is a
  // file list).
  base::Status ReadRecord(const base::Context& ctx, Record& rec, std::string_view category,
                          EntryRows rows);
  // Appends the file and folder parts of an entry's file list.
  base::Status ReadFiles(const base::Context& ctx, Record& rec, std::vector<FileRow>& rows);
  // Appends a part for every local file a URI list names; the others count as missing.
  void URIFiles(Record& rec, std::string_view list);

  const Limits& limits() const { return limits_; }

 private:
  Source() = default;
  base::Status LoadTags(const base::Context& ctx);
  base::Result<bool> HasTable(const base::Context& ctx, std::string_view name);

  std::string root_;
  CryptoState crypto_;
  Limits limits_;
  std::unique_ptr<sqldb::DB> db_;
  std::optional<sqldb::Tx> tx_;
  std::map<std::string, std::string> tags_;
  bool assignments_ = false;
  bool builtin_tags_ = false;
  bool favorite_column_ = false;
  bool closed_ = false;
};

// Unlocks a directory: the key slot, the key-encryption key (from the passphrase or the reader),
// and in the third-generation layout the stored secrets, runtime manifest and content catalog.
base::Result<CryptoState> Unlock(std::string_view root, std::string_view service,
                                 std::span<const uint8_t> passphrase,
                                 const CredentialReader& reader);

// The generation token of a 16-byte generation identifier: 64 lower-case hexadecimal digits.
std::string GenerationToken(std::span<const uint8_t> generation_id);

// The canonical MIME type of a representation, or empty when it is unsupported.
std::string CanonicalMIME(std::string_view mime_type, std::string_view format_id);

// The image as PNG bytes; the input is wiped. Any failure is kErrContentMissing.
base::Result<SecretBytes> AsPNG(SecretBytes image);

// Whether PNG bytes have a readable header with a width and height within the pixel limit.
bool ValidPNGHeader(std::span<const uint8_t> png);

// The local path of a file URL's decoded path (Linux: the path as it stands).
std::string LocalFilePath(std::string_view decoded_path);

}  // namespace zuvi::v1migration
