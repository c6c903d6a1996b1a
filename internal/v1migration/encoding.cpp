#include "internal/v1migration/encoding.h"

#include <algorithm>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/v1migration/errors.h"

namespace zuvi::v1migration {

namespace json = base::json;

base::Result<SecretBytes> ReadBounded(std::string_view path, int64_t limit) {
  // Opened without blocking and refused unless a regular file: a FIFO in a file's place would
  // otherwise hold the import for ever.
  auto file = base::OpenRegularFollowing(path);
  if (!file) {
    return base::Err(base::WrapAs(kErrContentMissing, file.error(), kErrContentMissing.text()));
  }
  SecretBytes out;
  // The file's stated size (and one byte to see its end) is the first read; a file that grows
  // or shrinks meanwhile, or one stated smaller than it reads (a pipe, a file of /proc), only
  // costs more steps. Each read fills at most the room just made for it.
  size_t step = 64 * 1024;
  if (auto info = file->Stat(); info && info->size >= 0 && info->size < limit) {
    step = static_cast<size_t>(info->size) + 1;
  }
  for (;;) {
    const size_t before = out.size();
    out.Resize(before + step);
    auto n = file->Read(out.span().subspan(before, step));
    step = std::max<size_t>(step, 64 * 1024);
    if (!n) {
      out.Resize(before);
      if (n.error().Is(base::kErrEOF)) break;
      out.Clear();
      (void)file->Close();
      return base::Err(base::WrapAs(kErrContentMissing, n.error(), kErrContentMissing.text()));
    }
    out.Resize(before + *n);
    if (static_cast<int64_t>(out.size()) > limit) {
      out.Clear();
      (void)file->Close();
      return base::Err(kErrContentMissing);
    }
  }
  (void)file->Close();
  return out;
}

base::Result<json::Value> ParseJSON(std::span<const uint8_t> bytes) {
  auto doc =
      json::Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!doc) return base::Err(kErrSourceFormat);
  return doc;
}

base::Result<json::Value> ReadJSON(std::string_view path, int64_t limit) {
  auto bytes = ReadBounded(path, limit);
  if (!bytes) {
    // The file that could not be read is named: the open's or the read's own error names it.
    if (const base::Error* cause = bytes.error().cause()) {
      return base::Err(base::WrapAs(kErrSourceFormat, *cause, kErrSourceFormat.text()));
    }
    return base::Err(base::Error(kErrSourceFormat, std::string(kErrSourceFormat.text()) + ": " +
                                                       std::string(path) + " is larger than " +
                                                       std::to_string(limit) + " bytes"));
  }
  return ParseJSON(bytes->span());
}

base::Result<SecretBytes> JSONBytes(const json::Value* value) {
  SecretBytes out;
  if (value == nullptr || value->is_null()) return out;
  if (value->kind() != json::Value::Kind::kArray) return base::Err(kErrSourceFormat);
  out.Reserve(value->items().size());
  for (const json::Value& item : value->items()) {
    if (item.kind() != json::Value::Kind::kNumber) return base::Err(kErrSourceFormat);
    auto n = item.ToUint64();
    if (!n || *n > 255) return base::Err(kErrSourceFormat);
    out.PushBack(static_cast<uint8_t>(*n));
  }
  return out;
}

namespace {

base::Result<std::string> TextMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  if (v == nullptr || v->is_null()) return std::string();
  if (v->kind() != json::Value::Kind::kString) return base::Err(kErrSourceFormat);
  return v->string_value();
}

base::Result<std::vector<uint8_t>> BytesMember(const json::Value& obj, std::string_view key) {
  ZUVI_ASSIGN_OR_RETURN(SecretBytes b, JSONBytes(obj.Find(key)));
  return std::vector<uint8_t>(b.span().begin(), b.span().end());
}

}  // namespace

base::Result<Envelope> EnvelopeFromJSON(const json::Value& value) {
  if (value.kind() != json::Value::Kind::kObject) return base::Err(kErrSourceFormat);
  Envelope e;
  ZUVI_ASSIGN_OR_RETURN(e.version, TextMember(value, "version"));
  ZUVI_ASSIGN_OR_RETURN(e.aead, TextMember(value, "aead"));
  ZUVI_ASSIGN_OR_RETURN(e.nonce, BytesMember(value, "nonce"));
  ZUVI_ASSIGN_OR_RETURN(e.ciphertext, BytesMember(value, "ciphertext"));
  return e;
}

base::Result<Envelope> ParseEnvelope(std::span<const uint8_t> bytes) {
  ZUVI_ASSIGN_OR_RETURN(json::Value doc, ParseJSON(bytes));
  return EnvelopeFromJSON(doc);
}

base::Result<Envelope> ReadEnvelope(std::string_view path) {
  ZUVI_ASSIGN_OR_RETURN(json::Value doc, ReadJSON(path));
  return EnvelopeFromJSON(doc);
}

base::Result<SecretBytes> OpenEnvelope(const Envelope& envelope, std::span<const uint8_t> key,
                                       std::span<const uint8_t> aad) {
  if (envelope.version != "V1" || envelope.aead != "XChaCha20Poly1305") {
    return base::Err(kErrSourceFormat);
  }
  return OpenRaw(key, envelope.nonce, envelope.ciphertext, aad);
}

base::Result<SecretBytes> OpenRaw(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                  std::span<const uint8_t> ciphertext,
                                  std::span<const uint8_t> aad) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize || ciphertext.size() < kTagSize) {
    return base::Err(kErrSourceFormat);
  }
  SecretBytes plain(ciphertext.size() - kTagSize);
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr,
                                                 ciphertext.data(), ciphertext.size(), aad.data(),
                                                 aad.size(), nonce.data(), key.data()) != 0) {
    return base::Err(kErrContentMissing);
  }
  plain.Resize(static_cast<size_t>(plain_len));
  return plain;
}

base::Result<SecretBytes> Derive(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                 std::span<const uint8_t> info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return base::Err("v1 migration: HKDF is not available");
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (kctx == nullptr) return base::Err("v1 migration: HKDF is not available");
  // OpenSSL takes the inputs as non-const pointers; it does not write through them.
  auto* key_p = const_cast<uint8_t*>(secret.data());
  auto* salt_p = const_cast<uint8_t*>(salt.data());
  auto* info_p = const_cast<uint8_t*>(info.data());
  static const uint8_t kEmpty = 0;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_KEY, key_p ? key_p : const_cast<uint8_t*>(&kEmpty), secret.size()),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_SALT, salt_p ? salt_p : const_cast<uint8_t*>(&kEmpty), salt.size()),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_INFO, info_p ? info_p : const_cast<uint8_t*>(&kEmpty), info.size()),
      OSSL_PARAM_construct_end()};
  SecretBytes out(kKeySize);
  const int rc = EVP_KDF_derive(kctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(kctx);
  if (rc != 1) return base::Err("v1 migration: HKDF failed");
  return out;
}

uint64_t RecordDecoder::Number() {
  if (!ok_) return 0;
  uint64_t value = 0;
  size_t p = pos_;
  for (int i = 0; i < 10; ++i) {
    if (p >= data_.size()) {
      Fail();
      return 0;
    }
    const uint8_t b = data_[p++];
    if (i == 9 && b > 1) {
      Fail();
      return 0;
    }
    value |= uint64_t(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) {
      pos_ = p;
      return value;
    }
  }
  Fail();
  return 0;
}

std::span<const uint8_t> RecordDecoder::Vector() {
  const size_t start = pos_;
  const uint64_t n = Number();
  if (!ok_) return {};
  if (n > remaining()) {
    pos_ = start;
    Fail();
    return {};
  }
  auto out = data_.subspan(pos_, static_cast<size_t>(n));
  pos_ += static_cast<size_t>(n);
  return out;
}

std::string_view RecordDecoder::Text() {
  const size_t start = pos_;
  auto v = Vector();
  if (!ok_) return {};
  std::string_view s(reinterpret_cast<const char*>(v.data()), v.size());
  if (!base::ValidUTF8(s)) {
    pos_ = start;
    Fail();
    return {};
  }
  return s;
}

std::span<const uint8_t> RecordDecoder::Fixed(size_t n) {
  if (!ok_) return {};
  if (n > remaining()) {
    Fail();
    return {};
  }
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

base::Status RecordDecoder::Finish() const {
  if (!ok_ || pos_ != data_.size()) return base::Err(kErrSourceFormat);
  return {};
}

void AppendBE64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendLE64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t ReadBE64(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

uint64_t ReadLE64(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t(b[i]) << (8 * i);
  return v;
}

}  // namespace zuvi::v1migration
