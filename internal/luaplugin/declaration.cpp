#include "internal/luaplugin/declaration.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace zuvi::luaplugin {

using luavm::LState;
using luavm::LTable;
using luavm::LValue;

namespace {

constexpr std::string_view kDefaultStage = "annotate";
constexpr std::string_view kDefaultEffect = "commit_text";

LValue Field(LState* L, const LTable* t, std::string_view key) {
  return t->RawGetString(L->NewString(key).AsString());
}

std::string StringOr(const LValue& v, std::string_view absent = {}) {
  return v.IsString() ? std::string(v.AsString()->view()) : std::string(absent);
}

// The integral value of a number that a signed 64-bit integer represents; nullopt otherwise
// (fractions, NaN, infinities, out of range).
std::optional<int64_t> ExactInt64(double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
  if (std::trunc(d) != d) return std::nullopt;
  return static_cast<int64_t>(d);
}

// Entries 1..Len of a list, the strings among them.
std::vector<std::string> StringsOf(const LTable* t) {
  std::vector<std::string> out;
  const int64_t n = t->Len();
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 1; i <= n; ++i) {
    LValue v = t->RawGetInt(i);
    if (v.IsString()) out.emplace_back(v.AsString()->view());
  }
  return out;
}

// Entries 1..Len of a list that must all be strings; false at the first other entry.
bool StrictStringsOf(const LTable* t, std::vector<std::string>* out) {
  const int64_t n = t->Len();
  out->reserve(static_cast<size_t>(n));
  for (int64_t i = 1; i <= n; ++i) {
    LValue v = t->RawGetInt(i);
    if (!v.IsString()) return false;
    out->emplace_back(v.AsString()->view());
  }
  return true;
}

// A string field: absent gives empty, another type the reason.
base::Status ReadString(const LValue& v, std::string_view reason, std::string* out) {
  if (v.IsNil()) return {};
  if (!v.IsString()) return base::Err(CallbackFailed(reason));
  *out = v.AsString()->view();
  return {};
}

base::Status ReadInt(const LValue& v, std::string_view reason, int64_t* out) {
  if (v.IsNil()) return {};
  std::optional<int64_t> n = v.IsNumber() ? ExactInt64(v.AsNumber()) : std::nullopt;
  if (!n) return base::Err(CallbackFailed(reason));
  *out = *n;
  return {};
}

// A list that must be a table when present (list_reason) and hold only strings (item_reason).
base::Status ReadList(const LValue& v, std::string_view list_reason, std::string_view item_reason,
                      std::vector<std::string>* out) {
  if (v.IsNil()) return {};
  if (!v.IsTable()) return base::Err(CallbackFailed(list_reason));
  if (!StrictStringsOf(v.AsTable(), out)) return base::Err(CallbackFailed(item_reason));
  return {};
}

// A list that is ignored unless it is a table, and must then hold only strings.
base::Status ReadOptionalList(const LValue& v, std::string_view item_reason,
                              std::vector<std::string>* out) {
  if (!v.IsTable()) return {};
  if (!StrictStringsOf(v.AsTable(), out)) return base::Err(CallbackFailed(item_reason));
  return {};
}

base::Result<plugin::ActionCueMatch> ReadMatch(LState* L, const LTable* t) {
  plugin::ActionCueMatch m;
  ZUVI_RETURN_IF_ERROR(ReadList(Field(L, t, "required_tags"), "bad action cue required_tags",
                                "bad action cue required_tag", &m.required_tags));
  ZUVI_RETURN_IF_ERROR(ReadString(Field(L, t, "regex"), "bad action cue regex", &m.regex));
  ZUVI_RETURN_IF_ERROR(ReadInt(Field(L, t, "min_bytes"), "bad action cue min_bytes", &m.min_bytes));
  ZUVI_RETURN_IF_ERROR(ReadInt(Field(L, t, "max_bytes"), "bad action cue max_bytes", &m.max_bytes));
  ZUVI_RETURN_IF_ERROR(
      ReadList(Field(L, t, "mime"), "bad action cue mime", "bad action cue mime item", &m.mime));
  return m;
}

base::Result<plugin::ActionCueSpec> ReadCue(LState* L, const LTable* t) {
  plugin::ActionCueSpec cue;
  ZUVI_RETURN_IF_ERROR(ReadList(Field(L, t, "origins"), "bad action cue origins",
                                "bad action cue origin", &cue.origins));
  ZUVI_RETURN_IF_ERROR(ReadInt(Field(L, t, "priority"), "bad action cue priority", &cue.priority));
  LValue match = Field(L, t, "match");
  if (!match.IsNil()) {
    if (!match.IsTable()) return base::Err(CallbackFailed("bad action cue match"));
    ZUVI_ASSIGN_OR_RETURN(cue.match, ReadMatch(L, match.AsTable()));
  }
  return cue;
}

base::Result<plugin::ActionSpec> ReadAction(LState* L, const LTable* t) {
  plugin::ActionSpec a;
  a.id = StringOr(Field(L, t, "id"));
  a.title = StringOr(Field(L, t, "title"));
  ZUVI_RETURN_IF_ERROR(ReadString(Field(L, t, "icon"), "bad action icon", &a.icon));
  ZUVI_RETURN_IF_ERROR(ReadString(Field(L, t, "effect"), "bad action effect", &a.effect));
  if (LValue accepts = Field(L, t, "accepts"); accepts.IsTable()) {
    a.accepts = StringsOf(accepts.AsTable());
  }
  ZUVI_RETURN_IF_ERROR(
      ReadOptionalList(Field(L, t, "placements"), "bad action placement", &a.placements));
  ZUVI_RETURN_IF_ERROR(
      ReadOptionalList(Field(L, t, "post_actions"), "bad action post_action", &a.post_actions));
  LValue cue = Field(L, t, "cue");
  if (!cue.IsNil()) {
    if (!cue.IsTable()) return base::Err(CallbackFailed("bad action cue"));
    ZUVI_ASSIGN_OR_RETURN(a.cue, ReadCue(L, cue.AsTable()));
  }
  if (a.accepts.size() != 1 || a.accepts[0] != "text") {
    return base::Err(CallbackFailed("Lua Actions accept text only"));
  }
  return a;
}

plugin::ActionSpec WithDefaultEffect(plugin::ActionSpec a) {
  if (a.effect.empty()) a.effect = kDefaultEffect;
  return a;
}

}  // namespace

base::Error CallbackFailed(std::string_view reason) {
  std::string message(kErrCallbackFailed.text());
  message += ": ";
  message += reason;
  return base::Error(kErrCallbackFailed, std::move(message));
}

bool MatchesDeclaration(LState* L, const LTable* table, const Spec& spec) {
  if (StringOr(Field(L, table, "id")) != spec.id) return false;
  if (StringOr(Field(L, table, "version")) != spec.version) return false;
  LValue api = Field(L, table, "api_version");
  if (api.IsNumber()) {
    // NaN and values beyond the signed 64-bit range never match.
    const double d = std::trunc(api.AsNumber());
    std::optional<int64_t> n = ExactInt64(d);
    if (!n || *n != spec.api_version) return false;
  } else if (spec.api_version != 0) {
    return false;
  }
  LValue caps = Field(L, table, "capabilities");
  std::vector<std::string> got =
      caps.IsTable() ? StringsOf(caps.AsTable()) : std::vector<std::string>{};
  std::vector<std::string> want = spec.capabilities;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  if (got != want) return false;
  std::string stage = StringOr(Field(L, table, "processor_stage"));
  if (stage.empty()) stage = kDefaultStage;
  const std::string_view declared =
      spec.processor_stage.empty() ? kDefaultStage : std::string_view(spec.processor_stage);
  return stage == declared;
}

base::Result<std::vector<plugin::ActionSpec>> ReadActions(LState* L, const LTable* table) {
  std::vector<plugin::ActionSpec> out;
  LValue actions = Field(L, table, "actions");
  if (!actions.IsTable()) return out;
  const LTable* list = actions.AsTable();
  const int64_t n = list->Len();
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 1; i <= n; ++i) {
    LValue entry = list->RawGetInt(i);
    if (!entry.IsTable()) return base::Err(CallbackFailed("bad action entry"));
    ZUVI_ASSIGN_OR_RETURN(plugin::ActionSpec a, ReadAction(L, entry.AsTable()));
    out.push_back(std::move(a));
  }
  return out;
}

bool SameActions(const std::vector<plugin::ActionSpec>& a,
                 const std::vector<plugin::ActionSpec>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (WithDefaultEffect(a[i]) != WithDefaultEffect(b[i])) return false;
  }
  return true;
}

}  // namespace zuvi::luaplugin
