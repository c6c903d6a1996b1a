// Helpers of the route methods: one call of the request primitive with an encoded body and a
// decoded reply, and a small writer for plain object bodies. Private to the package.
//
// Thread safety: stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/io.h"
#include "base/json.h"
#include "internal/localapi/errors.h"
#include "internal/localapi/localapi.h"
#include "internal/localapi/transport.h"
#include "internal/localapi/wire.h"

namespace zuvi::api::internal {

using Body = std::optional<std::string>;

template <typename In>
base::Result<Body> Encode(const In& in) {
  ZUVI_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(in));
  return Body(std::move(text));
}

// Calls the route and decodes the reply into a fresh Out.
template <typename Out>
Reply<Out> Fetch(const Client& c, const base::Context& ctx, std::string_view method,
                 std::string target, Body body = std::nullopt, int expected = 200) {
  Reply<Out> r;
  r.status = c.DoWithStatus(
      ctx, method, std::move(target), std::move(body),
      [&r](std::string_view b) { return DecodeReply(b, r.value); }, expected);
  return r;
}

template <typename Out, typename In>
Reply<Out> FetchWith(const Client& c, const base::Context& ctx, std::string_view method,
                     std::string target, const In& in, int expected = 200) {
  base::Result<Body> body = Encode(in);
  if (!body) {
    Reply<Out> r;
    r.status = base::Err(std::move(body).error());
    return r;
  }
  return Fetch<Out>(c, ctx, method, std::move(target), std::move(*body), expected);
}

// The error body of a failure reply, read at most 4 KiB far, then the body closed.
inline ErrorBody ReadErrorBody(Response& resp) {
  constexpr size_t kErrorBodyBytes = 4096;
  base::LimitedReader limited(resp, kErrorBodyBytes);
  base::Result<std::string> text = base::ReadAll(limited, kErrorBodyBytes);
  resp.Close();
  return DecodeErrorBody(text ? *text : std::string());
}

// Calls a route whose reply body is not read.
inline base::Status Call(const Client& c, const base::Context& ctx, std::string_view method,
                         std::string target, Body body = std::nullopt, int expected = 200) {
  return c.DoWithStatus(ctx, method, std::move(target), std::move(body), nullptr, expected);
}

template <typename In>
base::Status SendWith(const Client& c, const base::Context& ctx, std::string_view method,
                      std::string target, const In& in, int expected = 200) {
  ZUVI_ASSIGN_OR_RETURN(Body body, Encode(in));
  return Call(c, ctx, method, std::move(target), std::move(body), expected);
}

// A plain JSON object written key by key, in call order.
class Object {
 public:
  Object& Str(std::string_view key, std::string_view value) {
    Key(key);
    base::json::AppendString(out_, value);
    return *this;
  }
  Object& Bool(std::string_view key, bool value) {
    Key(key);
    out_.append(value ? "true" : "false");
    return *this;
  }
  Object& Int(std::string_view key, int64_t value) {
    Key(key);
    base::json::AppendNumber(out_, value);
    return *this;
  }
  Body Take() {
    out_.push_back('}');
    return Body(std::move(out_));
  }

 private:
  void Key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    base::json::AppendString(out_, key);
    out_.push_back(':');
  }
  std::string out_ = "{";
  bool first_ = true;
};

// Decodes the string member key of an object reply ({"ticket": "..."}) into out.
base::Status DecodeStringMember(std::string_view body, std::string_view key, std::string& out);

}  // namespace zuvi::api::internal
