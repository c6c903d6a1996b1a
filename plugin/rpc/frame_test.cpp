#include "plugin/rpc/frame.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plugin/rpc/codec.h"
#include "plugin/rpc/frame_buffer.h"

namespace zuvi::plugin::rpc {
namespace {

struct HeaderSpec {
  std::string magic = "ZARP";
  uint16_t version = 1;
  uint8_t type = 1;
  uint8_t flags = 0;
  uint64_t request_id = 1;
  uint64_t stream_id = 0;
  uint32_t length = 0;
  uint32_t reserved = 0;
};

std::string Header(const HeaderSpec& h) {
  std::string out = h.magic;
  out.push_back(static_cast<char>(h.version >> 8));
  out.push_back(static_cast<char>(h.version));
  out.push_back(static_cast<char>(h.type));
  out.push_back(static_cast<char>(h.flags));
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(h.request_id >> (8 * i)));
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(h.stream_id >> (8 * i)));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(h.length >> (8 * i)));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(h.reserved >> (8 * i)));
  return out;
}

// "" for success, else the expected protocol detail ("EOF"/"unexpected EOF" for stream ends).
std::string ReadError(const std::string& bytes, const Limits& limits = kDefaultLimits) {
  base::BytesReader r(bytes);
  base::Result<Frame> f = ReadFrame(r, limits);
  if (f) return "";
  if (f.error().Is(base::kErrUnexpectedEOF)) return "unexpected EOF";
  if (f.error().Is(base::kErrEOF)) return "EOF";
  EXPECT_TRUE(f.error().Is(kErrProtocol)) << f.error().message();
  const std::string prefix = "rpc: protocol error: ";
  const std::string& m = f.error().message();
  return m.starts_with(prefix) ? m.substr(prefix.size()) : m;
}

std::string ErrorDetail(const base::Error& e) {
  if (e.Is(base::kErrUnexpectedEOF)) return "unexpected EOF";
  if (e.Is(base::kErrEOF)) return "EOF";
  EXPECT_TRUE(e.Is(kErrProtocol)) << e.message();
  const std::string prefix = "rpc: protocol error: ";
  const std::string& m = e.message();
  return m.starts_with(prefix) ? m.substr(prefix.size()) : m;
}

// The same as ReadError, with the bytes arriving in pieces of `piece` bytes through a FrameBuffer
// and the input ending after them; the frame taken must equal ReadFrame's.
std::string BufferError(const std::string& bytes, size_t piece,
                        const Limits& limits = kDefaultLimits) {
  FrameBuffer in;
  std::optional<Frame> got;
  for (size_t at = 0; at < bytes.size() && !got; at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    std::span<uint8_t> room = in.Room();
    EXPECT_GE(room.size(), n);
    std::memcpy(room.data(), bytes.data() + at, n);
    in.Commit(n);
    Frame f;
    base::Result<bool> taken = in.Next(limits, f);
    if (!taken) return ErrorDetail(taken.error());
    if (*taken) got = std::move(f);
  }
  if (!got) return ErrorDetail(in.AtEnd());
  base::BytesReader r(bytes);
  base::Result<Frame> want = ReadFrame(r, limits);
  EXPECT_TRUE(want && want->type == got->type && want->request_id == got->request_id &&
              want->stream_id == got->stream_id && want->payload == got->payload);
  return "";
}

TEST(ReadFrameTest, HeaderTable) {
  const Limits small{4096, 1024, 65536, 1, 4};
  struct Case {
    const char* name;
    HeaderSpec h;
    size_t payload;  // bytes appended after the header
    std::string want;
    Limits limits = kDefaultLimits;
  };
  const std::vector<Case> cases = {
      {"valid request", {.length = 2}, 2, ""},
      {"bad magic", {.magic = "ZARQ"}, 0, "bad magic"},
      {"version 2", {.version = 2}, 0, "unsupported version"},
      {"flags before reserved", {.flags = 1, .reserved = 7}, 0, "nonzero flags"},
      {"reserved", {.reserved = 1}, 0, "nonzero reserved bits"},
      {"type 0", {.type = 0}, 0, "unknown frame type"},
      {"type 9", {.type = 9}, 0, "unknown frame type"},
      {"request with stream id", {.type = 1, .stream_id = 3}, 0, "bad request ids"},
      {"request id 0", {.type = 1, .request_id = 0}, 0, "bad request ids"},
      {"response id 0", {.type = 2, .request_id = 0}, 0, "bad response ids"},
      {"cancel with payload", {.type = 3, .length = 1}, 1, "payload too large"},
      {"cancel with stream", {.type = 3, .stream_id = 1}, 0, "bad cancel frame"},
      {"empty data", {.type = 4, .stream_id = 1}, 0, "empty data frame"},
      {"window stream 0", {.type = 5, .stream_id = 0, .length = 2}, 2, "bad stream ids"},
      {"end request 0", {.type = 6, .request_id = 0, .stream_id = 1}, 0, "bad stream ids"},
      {"hello with ids", {.type = 7, .request_id = 1, .length = 2}, 2, "bad handshake ids"},
      {"hello 16384", {.type = 7, .request_id = 0, .length = 16384}, 16384, ""},
      {"hello 16385", {.type = 7, .request_id = 0, .length = 16385}, 0, "payload too large"},
      {"data of data_bytes", {.type = 4, .stream_id = 1, .length = 1024}, 1024, "", small},
      {"data over data_bytes",
       {.type = 4, .stream_id = 1, .length = 1025},
       0,
       "payload too large",
       small},
      {"request over control", {.type = 1, .length = 4097}, 0, "payload too large", small},
      {"hello ack over control",
       {.type = 8, .request_id = 0, .length = 4097},
       0,
       "payload too large",
       small},
      {"payload cut short", {.length = 5}, 0, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    const std::string bytes = Header(c.h) + std::string(c.payload, 'x');
    EXPECT_EQ(ReadError(bytes, c.limits), c.want) << c.name;
    // Cut into pieces of any size, the input gives the same frame or error.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{32}, bytes.size()}) {
      EXPECT_EQ(BufferError(bytes, piece, c.limits), c.want) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(FrameBufferTest, FramesArrivingTogetherOrInPiecesComeOutWholeAndInOrder) {
  std::string bytes;
  for (uint64_t id = 1; id <= 3; ++id) {
    bytes += Header({.request_id = id, .length = static_cast<uint32_t>(id * 100)}) +
             std::string(id * 100, static_cast<char>('a' + id));
  }
  // A frame larger than one read takes several; the small frames after it, an empty one among
  // them, come into the frame that held it.
  bytes += Header({.type = 2, .request_id = 9, .length = 200000}) + std::string(200000, 'z');
  bytes += Header({.type = 2, .request_id = 11, .length = 5}) + "small";
  bytes += Header({.type = 3, .request_id = 13});
  for (size_t piece : {size_t{1}, size_t{33}, size_t{65536}, bytes.size()}) {
    FrameBuffer in;
    std::vector<Frame> frames;
    Frame f;  // reused, as a connection does
    for (size_t at = 0; at < bytes.size();) {
      std::span<uint8_t> room = in.Room();
      const size_t n = std::min({piece, room.size(), bytes.size() - at});
      std::memcpy(room.data(), bytes.data() + at, n);
      in.Commit(n);
      at += n;
      for (;;) {
        base::Result<bool> taken = in.Next(kDefaultLimits, f);
        ASSERT_TRUE(taken) << taken.error().message();
        if (!*taken) break;
        frames.push_back(f);
      }
    }
    ASSERT_EQ(frames.size(), 6u) << "pieces of " << piece;
    for (uint64_t id = 1; id <= 3; ++id) {
      EXPECT_EQ(frames[id - 1].request_id, id);
      EXPECT_EQ(frames[id - 1].payload, std::vector<uint8_t>(id * 100, 'a' + id));
    }
    EXPECT_EQ(frames[3].payload, std::vector<uint8_t>(200000, 'z'));
    EXPECT_EQ(frames[4].request_id, 11u);
    EXPECT_EQ(frames[4].payload, std::vector<uint8_t>({'s', 'm', 'a', 'l', 'l'}));
    EXPECT_EQ(frames[5].type, FrameType::kCancel);
    EXPECT_EQ(frames[5].request_id, 13u);
    EXPECT_TRUE(frames[5].payload.empty());
    EXPECT_TRUE(in.AtEnd().Is(base::kErrEOF)) << "nothing left over";
  }
}

TEST(ReadFrameTest, EndOfInputIsToldApart) {
  EXPECT_EQ(ReadError(""), "EOF");
  EXPECT_EQ(ReadError(Header({}).substr(0, 10)), "unexpected EOF");
}

TEST(WriteFrameTest, RoundTripsWithOneWrite) {
  struct CountingWriter : base::Writer {
    std::string out;
    int writes = 0;
    base::Status Write(std::span<const uint8_t> d) override {
      ++writes;
      out.append(base::AsText(d));
      return {};
    }
  };
  // A frame from a payload, and the same frame built in place after FrameRoom.
  const std::vector<std::function<base::Status(base::Writer&)>> writes = {
      [](base::Writer& w) {
        return WriteFrame(w, FrameType::kData, 0x0102030405060708, 9, std::string_view("abc"));
      },
      [](base::Writer& w) {
        std::string frame = FrameRoom();
        frame.append("abc");
        return WriteBuiltFrame(w, FrameType::kData, 0x0102030405060708, 9, frame);
      },
      [](base::Writer& w) {
        std::string frame = "what was left of a longer frame built in this string before";
        ResetFrameRoom(frame, 3);
        EXPECT_EQ(frame.size(), kHeaderSize);
        frame.append("abc");
        return WriteBuiltFrame(w, FrameType::kData, 0x0102030405060708, 9, frame);
      },
      [](base::Writer& w) {
        std::string frame = FrameRoom(3);
        EXPECT_EQ(frame.size(), kHeaderSize);
        EXPECT_GE(frame.capacity(), kHeaderSize + 3);
        frame.append("abc");
        return WriteBuiltFrame(w, FrameType::kData, 0x0102030405060708, 9, frame);
      },
  };
  for (const auto& write : writes) {
    CountingWriter w;
    ASSERT_TRUE(write(w));
    EXPECT_EQ(w.writes, 1);
    EXPECT_EQ(w.out.substr(0, kHeaderSize),
              Header({.type = 4, .request_id = 0x0102030405060708, .stream_id = 9, .length = 3}));
    base::BytesReader r(w.out);
    base::Result<Frame> f = ReadFrame(r, kDefaultLimits);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->type, FrameType::kData);
    EXPECT_EQ(f->request_id, 0x0102030405060708u);
    EXPECT_EQ(f->stream_id, 9u);
    EXPECT_EQ(base::AsText(f->payload), "abc");
  }
}

struct Probe {
  std::string name;
  U64 count;
};

}  // namespace
}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::Probe> {
  using P = plugin::rpc::Probe;
  static constexpr auto kList = FieldList{Field("name", &P::name), Field("count", &P::count)};
};
}  // namespace zuvi::base::json

namespace zuvi::plugin::rpc {
namespace {

std::string DecodeError(std::string_view payload) {
  Probe p;
  base::Status st = Decode(payload, p);
  if (st) return "";
  EXPECT_TRUE(st.error().Is(kErrProtocol)) << st.error().message();
  return st.error().message().substr(std::string("rpc: protocol error: ").size());
}

// An object nested levels deep (the outermost object is level 1).
std::string Nested(int levels) {
  std::string doc;
  for (int i = 0; i < levels; ++i) doc += "{\"a\":";
  doc += "1";
  for (int i = 0; i < levels; ++i) doc += "}";
  return doc;
}

TEST(DecodeTest, PayloadTable) {
  struct Case {
    std::string payload;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"(   {"name":"a","count":"5"})", ""},
      {"", "payload must be a JSON object"},
      {"[1]", "payload must be a JSON object"},
      {"\xff{}", "payload is not valid UTF-8"},
      {R"({"name":"a","name":"b"})", "duplicate key"},
      {R"({"name":"a","x":{"k":1},"y":{"k":2}})", "invalid payload"},  // k per object is fine
      {R"({"name":"a","x":{"k":1,"k":2}})", "duplicate key"},
      {R"({"name":"a"}{"name":"b"})", "trailing content"},
      {R"({"name":"a"} x)", "trailing content"},
      {R"({"name":)", "invalid JSON"},
      {R"({"name":"a","other":1})", "invalid payload"},
      {R"({"count":5})", "invalid payload"},
      {R"({"count":"0"})", ""},
      {R"({"count":"00"})", "invalid payload"},
      {R"({"count":"18446744073709551615"})", ""},
      {R"({"count":"18446744073709551616"})", "invalid payload"},
      {R"({"count":null})", "invalid payload"},
      {Nested(33), "JSON nested too deeply"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeError(c.payload), c.want) << c.payload;
  // 32 levels pass the nesting check (and then fail only the record binding).
  EXPECT_EQ(DecodeError(Nested(32)), "invalid payload");
}

TEST(U64Test, ParseTable) {
  struct Case {
    std::string text;
    std::string want;    // "" ok, else the detail
    uint64_t value = 0;  // when ok
  };
  const std::vector<Case> cases = {
      {"0", "", 0},
      {"1024", "", 1024},
      {"1844674407370955161", "", 1844674407370955161u},
      {"18446744073709551615", "", 18446744073709551615u},
      {"00", "invalid uint64 string"},
      {"01", "invalid uint64 string"},
      {"", "invalid uint64 string"},
      {"-1", "invalid uint64 string"},
      {" 1", "invalid uint64 string"},
      {"1844674407370955161x", "invalid uint64 string"},
      {"123456789012345678901", "invalid uint64 string"},
      {"18446744073709551616", "uint64 out of range"},  // the last addition overflows
      {"18446744073709551620", "uint64 out of range"},  // the last multiplication overflows
      {"99999999999999999999", "uint64 out of range"},
      {"1844674407370955162x", "invalid uint64 string"},
  };
  for (const Case& c : cases) {
    base::Result<uint64_t> v = ParseU64(c.text);
    if (c.want.empty()) {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(*v, c.value) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().message(), "rpc: protocol error: " + c.want) << c.text;
    }
  }
  Probe p{"n", 1024};
  EXPECT_EQ(*Encode(p), R"({"name":"n","count":"1024"})");
}

TEST(LimitsTest, Bounds) {
  EXPECT_TRUE(ValidateLimits(kDefaultLimits));
  EXPECT_TRUE(ValidateLimits(kLowestLimits));
  Limits l = kDefaultLimits;
  l.max_requests = 3;
  EXPECT_FALSE(ValidateLimits(l));
  l = kDefaultLimits;
  l.control_bytes = 1048577;
  base::Status st = ValidateLimits(l);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rpc: protocol error: limits out of range");
  EXPECT_EQ(*Encode(kLowestLimits),
            R"({"control_bytes":4096,"data_bytes":1024,"stream_window_bytes":65536,)"
            R"("max_streams":1,"max_requests":4})");
}

}  // namespace
}  // namespace zuvi::plugin::rpc
