#include "internal/relaycrypto/frames.h"

#include <gtest/gtest.h>

#include "base/io.h"

namespace zuvi::relaycrypto {
namespace {

wire::Clip TextClip() {
  wire::Clip c;
  c.t = "clip";
  c.id = "0123456789abcdef0123456789abcdef";
  c.origin = "device";
  c.ts = 5;
  c.hash = "h";
  c.parts.push_back(wire::PartMeta{.kind = "fmt", .name = "text/plain", .size = 5});
  return c;
}

Envelope SmallEnvelope() {
  Envelope e;
  e.v = 1;
  e.transfer_id = "00112233445566778899aabbccddeeff";
  e.sender_id = "s";
  e.recipient_id = "r";
  e.chunk_hashes = {"x"};
  return e;
}

TEST(SingleFrameTest, LayoutAndRoundTrip) {
  const Envelope env = SmallEnvelope();
  const Bytes chunk = {9, 8, 7};
  auto frame = EncodeSingleFrame(chunk, env);
  ASSERT_TRUE(frame.has_value());
  const std::string json = EncodeEnvelope(env);
  ASSERT_EQ(frame->size(), 4 + json.size() + chunk.size());
  EXPECT_EQ((*frame)[3], json.size());
  auto back = DecodeSingleFrame(*frame);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->envelope, env);
  EXPECT_EQ(Bytes(back->chunk.begin(), back->chunk.end()), chunk);

  Envelope huge = env;
  huge.chunk_hashes.assign(10000, std::string(43, 'A'));  // JSON above 256 KiB
  EXPECT_TRUE(EncodeSingleFrame(chunk, huge).error().Is(kErrInvalidEnvelope));
}

TEST(SingleFrameTest, DecodeRefusals) {
  const Bytes cases[] = {
      {},
      {0, 0, 0},
      {0, 0, 0, 0, '{', '}'},  // length 0
      {0, 0, 0, 9, '{', '}'},  // beyond the frame
      {0, 4, 0, 1, '{', '}'},  // above 256 KiB
      {0, 0, 0, 2, '[', ']'},  // not an object
  };
  for (const Bytes& c : cases) {
    auto got = DecodeSingleFrame(c);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(kErrInvalidEnvelope));
  }
}

TEST(PlaintextHeaderTest, RoundTripLeavesTheBody) {
  auto frame = EncodePlaintextHeader(TextClip());
  ASSERT_TRUE(frame.has_value());
  Bytes stream = *frame;
  AppendText(stream, "hello");
  base::BytesReader r(stream);
  auto clip = ReadPlaintextHeader(r);
  ASSERT_TRUE(clip.has_value()) << clip.error().message();
  EXPECT_EQ(*clip, TextClip());
  EXPECT_EQ(r.remaining(), 5u);
}

TEST(PlaintextHeaderTest, Refusals) {
  wire::Clip bad = TextClip();
  bad.send_intent = "sometimes";
  EXPECT_TRUE(EncodePlaintextHeader(bad).error().Is(kErrInvalidInput));

  const auto framed = [](std::string_view json) {
    Bytes b;
    AppendU32(b, static_cast<uint32_t>(json.size()));
    AppendText(b, json);
    return b;
  };
  wire::Clip other = TextClip();
  other.t = "ack";
  struct Case {
    const char* name;
    Bytes stream;
    const base::ErrorKind* kind;
  };
  const Case cases[] = {
      {"empty", {}, &base::kErrEOF},
      {"inside the length", {0, 0}, &base::kErrUnexpectedEOF},
      {"zero length", {0, 0, 0, 0}, &kErrInvalidEnvelope},
      {"over 1 MiB", {0, 0x10, 0, 1}, &kErrInvalidEnvelope},
      {"type", framed(wire::Encode(other)), &kErrInvalidEnvelope},
      {"json", framed("{nope"), &kErrInvalidEnvelope},
      {"short body", {0, 0, 0, 9, '{'}, &base::kErrUnexpectedEOF},
  };
  for (const Case& c : cases) {
    base::BytesReader r(c.stream);
    auto got = ReadPlaintextHeader(r);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.name << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace zuvi::relaycrypto
