#include "plugin/rpc/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fuzz.h"
#include "plugin/rpc/codec.h"

namespace zuvi::plugin::rpc {
namespace {

// What a decoder made of a payload: the record's fields, or the error.
std::string Outcome(const base::Status& st, const RequestIn& r) {
  if (!st) return "error: " + st.error().message();
  return r.method + "|" + std::to_string(r.timeout_ms.value) + "|" +
         std::to_string(r.parent_request_id.value) + "|" + r.params.ToJson() + "|" +
         std::string(base::json::KindName(r.params.kind()));
}
std::string Outcome(const base::Status& st, const ResponseIn& r) {
  if (!st) return "error: " + st.error().message();
  std::string out = std::string(r.ok ? "ok" : "not ok") + "|" + r.result.ToJson() + "|" +
                    std::string(base::json::KindName(r.result.kind()));
  if (r.error) out += "|" + r.error->code + "|" + std::to_string(r.error->retry_after_ms.value);
  return out;
}

// A payload that sets every field of the record, decoded first into the record a second decode
// reuses.
std::string_view Full(const RequestIn&) {
  return R"({"method":"full","timeout_ms":"9","parent_request_id":"7","params":{"k":"v","b":[1]}})";
}
std::string_view Full(const ResponseIn&) {
  return R"({"ok":false,"error":{"code":"busy","retryable":true,"retry_after_ms":"5"}})";
}

// The fast decoder and the strict one give the same record or the same error, and so does the
// fast decoder into a record that held another payload's fields.
template <typename T, typename Fast>
void ExpectSame(std::string_view payload, Fast fast) {
  T a;
  T b;
  const base::Status fa = fast(base::AsBytes(payload), a);
  const base::Status sa = Decode(payload, b);
  EXPECT_EQ(Outcome(fa, a), Outcome(sa, b)) << payload;
  T used;
  ASSERT_TRUE(fast(base::AsBytes(Full(used)), used));
  const base::Status fu = fast(base::AsBytes(payload), used);
  EXPECT_EQ(Outcome(fu, used), Outcome(sa, b)) << "reused: " << payload;
}

std::string Nest(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::vector<std::string>& RequestCases() {
  static const std::vector<std::string> cases = {
      R"({"method":"ping","timeout_ms":"300000","parent_request_id":"0","params":{"n":"1"}})",
      R"( { "params" : [1, {"a": null}] , "method" : "x.y" } )",
      "{\"method\":\"\xC3\xA9t\xC3\xA9\",\"params\":{}}",
      R"({"method":"a\"b","params":{}})",
      R"({"method":"a\u0041","params":{}})",
      R"({"method":"a","method":"b"})",
      R"({"Method":"a","params":{}})",
      R"({"method":"a","extra":1})",
      R"({"method":"a","timeout_ms":5})",
      R"({"method":"a","timeout_ms":"05"})",
      R"({"method":"a","timeout_ms":"18446744073709551616"})",
      R"({"method":"a","parent_request_id":null})",
      R"({"method":"a","params":"text"})",
      R"({"method":"a","params":null})",
      R"({"method":"a","params":{"k":1,"k":2}})",
      R"({"method":"a","params":{"k":1]})",
      R"({"method":"a","params":{}} x)",
      R"({"method":"a","params":{}},)",
      R"({"params":{"a":{}},"method":"x"})",
      R"({"method":"a","params":{"a":"}"}})",
      R"({"method":"a","params":[1,{}] } )",
      R"({"method":"a","params":{}}})",
      R"({"method":"a","params":{"a":1}"}})",
      R"({"method":"a",})",
      R"({})",
      R"([])",
      "",
      "{\"method\":\"\xFF\"}",
      "{\"method\":\"a\tb\"}",
      R"({"method":"a","params":)" + Nest(30) + "}",
      R"({"method":"a","params":)" + Nest(31) + "}",
      R"({"method":"a","params":)" + Nest(32) + "}",
      // Bytes above 0x7F on either side of the eight-byte steps of the UTF-8 check.
      "{\"method\":\"abcdefgh\xC3\xA9\",\"params\":{}}",
      "{\"method\":\"abcdefghijklmnopq\xFF\",\"params\":{}}",
      "{\"method\":\"a\",\"params\":{\"k\":\"\xC3\"}}",
      "{\"method\":\"a\",\"params\":{\"k\":\"\xE2\x82\"}}",
      "{\"method\":\"a\",\"params\":{\"\xF0\x9F\x98\x80\":1}}",
      // Keys out of the encoders' order, or only beginning like the key expected next.
      R"({"timeout_ms":"5","method":"a","params":{}})",
      R"({"methodx":"a","params":{}})",
      R"({"method":"a","timeout_msx":"5","params":{}})",
      R"({"method":"a","timeout_ms":"5","method":"b"})",
      R"({"method":"a","params":{},"parent_request_id":"3"})",
      // Objects of plain values, which are read without the parser, and their near misses.
      R"({"method":"a","params":{"a":"1","b":true,"c":false,"d":null,"":"e"}})",
      R"({"method":"a","params": { "a" : "1" , "b" : null } })",
      R"({"method":"a","params":{"a":"1","a":"2"}})",
      R"({"method":"a","params":{"a":"1","b":"2","a":true}})",
      R"({"method":"a","params":{"a":nul}})",
      R"({"method":"a","params":{"a":truex}})",
      R"({"method":"a","params":{"a":"1",}})",
      R"({"method":"a","params":{"a":"1" "b":"2"}})",
      R"({"method":"a","params":{"a":"x\ny"}})",
      R"({"method":"a","params":{"a\"b":"1"}})",
      R"({"method":"a","params":{"a":"1","b":2.5e3}})",
      R"({"method":"a","params":{"a":"1","b":{"c":"2"}}})",
      R"({"method":"a","params":{"a":"1"},"timeout_ms":"4"})",
      R"({"method":"a","params":{a:"1"}})",
      R"({"method":"a","params":{"a":"1")",
      "{\"method\":\"a\",\"params\":{\"a\":\"x\ty\"}}",
  };
  return cases;
}

const std::vector<std::string>& ResponseCases() {
  static const std::vector<std::string> cases = {
      R"({"ok":true,"result":{"ok":"yes"}})",
      R"({ "result" : {} , "ok" : false })",
      R"({"ok":false,"error":{"code":"internal","retryable":false}})",
      R"({"ok":true,"result":{},"error":null})",
      R"({"ok":null,"result":{}})",
      R"({"ok":truex,"result":{}})",
      R"({"ok":true,"ok":true,"result":{}})",
      R"({"ok":true,"result":[1,2]})",
      R"({"ok":true,"result":"s"})",
      R"({"ok":true,"result":{"a":"\ud83d\ude00"}})",
      R"({"ok":true,"result":{}}})",
      R"({"result":{"a":{}},"ok":true})",
      R"({"ok":true,"result":{"x":[]} })",
      R"({"ok":true})",
      R"({"ok":true,"result":)" + Nest(31) + "}",
      R"({"ok":true,"result":)" + Nest(32) + "}",
      R"({"ok":true,"resultx":{}})",
      R"({"okay":true,"result":{}})",
      R"({"ok":true,"result":{"k":"v"},"ok":false})",
      R"({"ok":true,"result":{"k":"v","k":"w"}})",
      R"({"ok":true,"result":{"k":"v","n":null,"t":true}})",
      R"({"ok":true,"result":{"k":"v","n":-1}})",
      R"({"ok":false,"result":{"k":"v"}})",
  };
  return cases;
}

TEST(EnvelopeTest, RequestsDecodeAsTheStrictDecoderDoes) {
  for (const std::string& c : RequestCases()) ExpectSame<RequestIn>(c, DecodeRequest);
}

TEST(EnvelopeTest, ResponsesDecodeAsTheStrictDecoderDoes) {
  for (const std::string& c : ResponseCases()) ExpectSame<ResponseIn>(c, DecodeResponse);
}

TEST(EnvelopeTest, RequestsAndResponsesEncodeAsTheEncoderDoes) {
  const std::vector<RequestOut> requests = {
      {"ping", 300000, 0, base::json::Raw{R"({"n":"1"})"}},
      {"", 1, 18446744073709551615u, base::json::Raw{"[]"}},
      {"a\"b\\c\n\x01\xc3\xa9\xe2\x80\xa8\xff", 42, 7, base::json::Raw{"{ }"}},
      {"none", 5, 3, base::json::Raw{}},
  };
  for (const RequestOut& r : requests) {
    std::string out = "before";
    AppendRequest(out, r);
    EXPECT_EQ(out, "before" + *Encode(r)) << r.method;
  }
  auto failure = [](std::string code, bool retryable, uint64_t after) {
    ResponseOut r;
    r.error = ErrorBody{std::move(code), retryable, after};
    return r;
  };
  const std::vector<ResponseOut> responses = {
      {true, base::json::Raw{R"({"ok":"yes"})"}, std::nullopt},
      {true, base::json::Raw{"{}"}, std::nullopt},
      {true, base::json::Raw{}, std::nullopt},
      failure("internal", false, 0),
      failure("busy", true, 250),
  };
  for (const ResponseOut& r : responses) {
    std::string out = "before";
    ASSERT_TRUE(AppendResponse(out, r));
    EXPECT_EQ(out, "before" + *Encode(r)) << r.result.text;
  }
}

TEST(EnvelopeTest, RandomPayloadsDecodeAsTheStrictDecoderDoes) {
  // The first byte picks the record, the rest is its payload.
  std::vector<std::string> corpus;
  for (const std::string& c : RequestCases()) corpus.push_back('q' + c);
  for (const std::string& c : ResponseCases()) corpus.push_back('r' + c);
  base::fuzz::Options opt;
  opt.iterations = 20000;
  opt.dictionary = {"\"method\"",
                    "\"params\"",
                    "\"timeout_ms\"",
                    "\"parent_request_id\"",
                    "\"ok\"",
                    "\"result\"",
                    "\"error\"",
                    "true",
                    "false",
                    "null",
                    "\"1\"",
                    "\\u0041",
                    "[",
                    "{",
                    " "};
  base::fuzz::Run(corpus, opt, [](std::string_view in) {
    if (in.empty()) return;
    if (in[0] == 'q') {
      ExpectSame<RequestIn>(in.substr(1), DecodeRequest);
    } else {
      ExpectSame<ResponseIn>(in.substr(1), DecodeResponse);
    }
  });
}

}  // namespace
}  // namespace zuvi::plugin::rpc
