// The test plugin's enrichment, send and identity exchanges, and the helpers they share with
// the rest of the test plugin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "plugin/rpc/codec.h"
#include "plugin/rpc/conn.h"

namespace zuvi::testplugin {

// "enrich": announces an asset stream of each size in "assets" (writing one byte less when
// "short"), then answers an annotation "test.v1" naming every accepted asset (the first stream
// twice when "same_stream"; one byte more than announced when "wrong_size"). Search documents
// carry the item's text, the byte count of every part it pulled ("read_parts") and the codes of
// refused announcements ("refused").
struct EnrichScenario {
  std::vector<int64_t> assets;
  bool same_stream = false;
  bool wrong_size = false;
  bool read_parts = false;
  bool skipped = false;
};

// "send": backend.send asks for its grant (first with a session token changed in one character
// when "wrong_token", after opening a part too early when "early_part", twice when "twice"),
// pulls every part, reports progress (going backwards once when "backwards") and answers
// "sent" with "receipt_stage". Each step's outcome is a line of the peer log file.
struct SendScenario {
  bool early_part = false;
  bool wrong_token = false;
  bool twice = false;
  bool backwards = false;
  std::string receipt_stage;
};

base::Error Code(std::string_view code);
// Outcome text of a call, usable in a protocol identifier.
std::string CodeText(const base::Status& st);
void AppendLine(const std::string& path, const std::string& line);
base::Result<std::string> ReadStream(const base::Context& ctx, const plugin::rpc::Call& call,
                                     const plugin::rpc::StreamDesc& desc);
// Reads a stream of the host to its end and gives the number of bytes.
base::Result<uint64_t> Drain(const base::Context& ctx, const plugin::rpc::Call& call,
                             const plugin::rpc::StreamDesc& desc);
// A call of this plugin to the host, nested under parent (0: top level), its answer decoded into
// *out (nullptr: an empty answer).
template <class R, class P>
base::Status CallHost(const base::Context& ctx, plugin::rpc::Conn& conn, std::string_view method,
                      uint64_t parent, const P& params, R* out) {
  plugin::rpc::CallOptions o;
  o.method = std::string(method);
  o.parent = parent;
  base::Result<std::string> text = plugin::rpc::Encode(params);
  if (!text) return base::Err(text.error());
  o.params = base::json::Raw{std::move(*text)};
  if constexpr (std::is_same_v<R, std::nullptr_t>) {
    return conn.Call(ctx, nullptr, std::move(o)).status;
  } else {
    return conn.Call(ctx, out, std::move(o)).status;
  }
}
template <class P>
base::Status CallHost(const base::Context& ctx, plugin::rpc::Conn& conn, std::string_view method,
                      uint64_t parent, const P& params) {
  return CallHost<std::nullptr_t>(ctx, conn, method, parent, params, nullptr);
}

plugin::rpc::Reply Enrich(const base::Context& ctx, const plugin::rpc::Call& call,
                          const EnrichScenario& sc);
plugin::rpc::Reply Send(const base::Context& ctx, const plugin::rpc::Call& call,
                        const SendScenario& sc, const std::string& log_file);
// Runs each identity and peer request once and answers the outcomes joined by ".".
std::string RunIdentity(const base::Context& ctx, plugin::rpc::Conn& conn,
                        const std::string& log_file);

}  // namespace zuvi::testplugin

namespace zuvi::base::json {
template <>
struct Fields<testplugin::EnrichScenario> {
  using E = testplugin::EnrichScenario;
  static constexpr auto kList =
      FieldList{Field("assets", &E::assets), Field("same_stream", &E::same_stream),
                Field("wrong_size", &E::wrong_size), Field("read_parts", &E::read_parts),
                Field("skipped", &E::skipped)};
};
template <>
struct Fields<testplugin::SendScenario> {
  using S = testplugin::SendScenario;
  static constexpr auto kList =
      FieldList{Field("early_part", &S::early_part), Field("wrong_token", &S::wrong_token),
                Field("twice", &S::twice), Field("backwards", &S::backwards),
                Field("receipt_stage", &S::receipt_stage)};
};
}  // namespace zuvi::base::json
