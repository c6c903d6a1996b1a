#include "engine/climigration/state.h"

#include <openssl/sha.h>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/random.h"

namespace zuvi::climigration {

namespace json = base::json;

namespace {

std::string Join(std::string_view dir, std::string_view name) {
  std::string p(dir);
  p += '/';
  p += name;
  return p;
}

bool Valid(const State& s) {
  if (s.status == "pending") return true;
  return s.status == "complete" &&
         (s.outcome == "imported" || s.outcome == "no_source" || s.outcome == "fresh");
}

}  // namespace

base::Result<State> Read(std::string_view dir) {
  auto bytes = base::ReadFile(Join(dir, kStateFile), 1 << 20);
  if (!bytes) {
    if (bytes.error().Is(base::kErrNotExist)) return State{};
    return base::Err("cannot read CLI migration state; check data-directory permissions");
  }
  auto state = json::Unmarshal<State>(*bytes);
  if (!state || !Valid(*state)) {
    return base::Err(kErrDamagedState,
                     "invalid CLI initialization state; run `zuvi init` or `zuvi migrate`");
  }
  return state;
}

base::Result<State> Profile(std::string_view dir) {
  ZUVI_ASSIGN_OR_RETURN(State state, Read(dir));
  if (state.status == "complete" ||
      (state.initialized && !state.outcome.empty() && !state.source.empty())) {
    return state;
  }
  auto bytes = base::ReadFile(Join(dir, kSetupFile), 1 << 20);
  if (!bytes) {
    if (bytes.error().Is(base::kErrNotExist)) return state;
    return base::Err(bytes.error());
  }
  auto doc = json::Parse(*bytes);
  const json::Value* complete = doc ? doc->Find("complete") : nullptr;
  const json::Value* source = doc ? doc->Find("source") : nullptr;
  if (!doc || doc->kind() != json::Value::Kind::kObject ||
      (complete != nullptr && complete->kind() != json::Value::Kind::kBool) ||
      (source != nullptr && source->kind() != json::Value::Kind::kString)) {
    return base::Err("invalid desktop setup state");
  }
  const bool setup_complete = complete != nullptr && complete->bool_value();
  const std::string setup_source = source != nullptr ? source->string_value() : "";
  if (state.status == "pending") {
    state.initialized = state.initialized || setup_complete;
    if (setup_complete && state.outcome.empty()) state.outcome = "fresh";
    if (state.source.empty()) state.source = setup_source;
    return state;
  }
  if (setup_complete) {
    State fresh;
    fresh.status = "complete";
    fresh.outcome = "fresh";
    return fresh;
  }
  return state;
}

base::Status Write(std::string_view dir, const State& state) {
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(dir, 0700));
  ZUVI_ASSIGN_OR_RETURN(std::string text, json::Marshal(state));
  text += '\n';
  const std::string tmp = Join(dir, ".cli-migration-" + base::RandomHex(8));
  base::Status st;
  {
    auto f = base::File::Open(tmp, base::OpenMode::kWrite | base::OpenMode::kExclusive, 0600);
    if (!f) return base::Err(f.error());
    st = f->Write(base::AsBytes(text));
    if (st) st = f->Sync();
    auto closed = f->Close();
    if (st) st = closed;
  }
  if (st) {
    st = base::Rename(tmp, Join(dir, kStateFile));
    if (!st) st = base::Err(base::Wrap(st.error(), "publish CLI migration state"));
  }
  (void)base::Remove(tmp);
  return st;
}

base::Result<std::string> KeyslotSHA256(std::string_view source_dir) {
  // Without blocking: a FIFO in the key slot's place would hold the command for ever.
  auto f = base::OpenRegularFollowing(Join(source_dir, "vault/keyslot.json"));
  if (!f) return base::Err("cannot read the v1 key slot");
  auto bytes = base::ReadAll(*f, kMaxKeyslotBytes);
  auto closed = f->Close();
  if (!bytes || !closed) {
    return base::Err("cannot read the v1 key slot");
  }
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), digest);
  return base::EncodeHex(std::span<const uint8_t>(digest, sizeof digest));
}

}  // namespace zuvi::climigration
