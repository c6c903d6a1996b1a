// The staged plaintext of a relay transfer of several chunks: where each chunk's bytes go, what the
// commit reads back, and that a file part's body reaches the received item by a move of the file
// the chunks were written into.
#include "engine/relay/plaintext_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/random.h"
#include "engine/engine_test_util.h"
#include "internal/clip/clip.h"
#include "internal/relaycrypto/frames.h"
#include "platform/file_size_limit_test_util.h"

namespace zuvi::engine::relay {
namespace {

constexpr int64_t kChunk = 4096;

struct Body {
  const char* kind;
  const char* name;
  int64_t size;
};

// A clip header followed by the parts' bodies, each body a pattern of its own without zero bytes.
struct Plaintext {
  wire::Clip clip;
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> bodies;
  size_t header = 0;

  explicit Plaintext(const std::vector<Body>& parts) {
    clip::Snapshot snap;
    clip.t = "clip";
    clip.id = base::RandomHex(16);
    clip.origin = "senderdevice";
    clip.ts = 1;
    for (size_t i = 0; i < parts.size(); ++i) {
      std::vector<uint8_t> body(static_cast<size_t>(parts[i].size));
      for (size_t j = 0; j < body.size(); ++j) body[j] = static_cast<uint8_t>((j + i) % 255 + 1);
      if (std::string_view(parts[i].kind) == wire::kKindFmt) {
        snap.parts.push_back(clip::Part{.format = parts[i].name, .data = body});
      } else {
        snap.files.push_back(clip::File{parts[i].name, "", parts[i].size, false});
      }
      clip.parts.push_back(wire::PartMeta{parts[i].kind, parts[i].name, parts[i].size, 0});
      bodies.push_back(std::move(body));
    }
    clip.hash = clip::Hash(snap);
    bytes = relaycrypto::EncodePlaintextHeader(clip).value();
    header = bytes.size();
    for (const auto& b : bodies) bytes.insert(bytes.end(), b.begin(), b.end());
  }

  int64_t chunks() const { return (std::ssize(bytes) + kChunk - 1) / kChunk; }
  std::span<const uint8_t> Chunk(int64_t i) const {
    const auto at = static_cast<size_t>(i * kChunk);
    return std::span<const uint8_t>(bytes).subspan(
        at, std::min(static_cast<size_t>(kChunk), bytes.size() - at));
  }
};

std::vector<uint8_t> ReadAll(base::Reader& r) {
  auto all = base::ReadAll(r, 1 << 24);
  EXPECT_TRUE(all) << all.error().message();
  return all ? std::vector<uint8_t>(all->begin(), all->end()) : std::vector<uint8_t>{};
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  auto all = base::ReadFile(path, 1 << 24);
  EXPECT_TRUE(all) << path;
  return all ? std::vector<uint8_t>(all->begin(), all->end()) : std::vector<uint8_t>{};
}

// Whether the file at path holds no byte but zeros in [begin, end): nothing was written there.
bool NothingWritten(const std::string& path, size_t begin, size_t end) {
  const std::vector<uint8_t> all = FileBytes(path);
  for (size_t i = begin; i < std::min(end, all.size()); ++i) {
    if (all[i] != 0) return false;
  }
  return true;
}

uint64_t Inode(const std::string& path) { return base::Stat(path).value().ino; }

std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

class PlaintextStageTest : public ::testing::Test {
 protected:
  std::unique_ptr<PlaintextStage> NewStage() {
    auto stage = PlaintextStage::Create(dir_.path(), kChunk);
    EXPECT_TRUE(stage);
    return stage ? std::move(*stage) : nullptr;
  }
  // Writes the chunks in the order given.
  static void WriteChunks(PlaintextStage& stage, const Plaintext& p,
                          const std::vector<int64_t>& order) {
    for (int64_t i : order) ASSERT_TRUE(stage.Write(i, p.Chunk(i)));
  }
  // Reads the staged plaintext as the commit does: its header, then the bodies through the stage
  // into recv/, whose path goes to staged; the snapshot hashes as the sender's clip.
  void Commit(PlaintextStage& stage, const Plaintext& p, clip::Snapshot& snap,
              std::string& staged) {
    auto reader = stage.Open(std::ssize(p.bytes));
    auto clip = relaycrypto::ReadPlaintextHeader(*reader);
    ASSERT_TRUE(clip);
    auto out =
        wire::ReadClipBody(*reader, *clip, dir_.Sub("recv"), snap, wire::Limits{}, stage.Bodies());
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(clip::Hash(snap), p.clip.hash);
    staged = out->string();
  }

  engine::testing::TempDir dir_;
};

// Chunk 0 first: the large file parts' bodies are written once, into files of their own, whatever
// order the other chunks come in; the rest reads back without them.
TEST_F(PlaintextStageTest, LargeFileBodiesGoToFilesOfTheirOwnWhenTheHeaderComesFirst) {
  const Plaintext p({{"fmt", "text/plain", 10},
                     {"file", "big.bin", 6 * kChunk + 5},
                     {"file", "small.txt", 7},
                     {"file", "exact.bin", kChunk},
                     {"fmt", "text/html", 20}});
  std::vector<int64_t> order{0};
  for (int64_t i = p.chunks() - 1; i > 0; --i) order.push_back(i);
  auto stage = NewStage();
  WriteChunks(*stage, p, order);

  const wire::StagedBodies& held = stage->Bodies();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(FileBytes(held.at(1)), p.bodies[1]);
  EXPECT_EQ(FileBytes(held.at(3)), p.bodies[3]);
  // The one file holds the header and the small bodies, not the large ones.
  const size_t big = p.header + p.bodies[0].size();
  const size_t exact = big + p.bodies[1].size() + p.bodies[2].size();
  EXPECT_TRUE(NothingWritten(stage->path(), big, big + p.bodies[1].size()));
  EXPECT_TRUE(NothingWritten(stage->path(), exact, exact + p.bodies[3].size()));

  std::vector<uint8_t> rest(p.bytes.begin(), p.bytes.begin() + static_cast<long>(p.header));
  for (size_t i : {0u, 2u, 4u}) rest.insert(rest.end(), p.bodies[i].begin(), p.bodies[i].end());
  auto reader = stage->Open(std::ssize(p.bytes));
  EXPECT_EQ(ReadAll(*reader), rest);
}

// The commit reads the header and bodies through the stage and ends with the very files the
// chunks were written into, moved into the staging directory.
TEST_F(PlaintextStageTest, TheCommitMovesTheBodyFilesInsteadOfCopyingThem) {
  const Plaintext p({{"file", "a.bin", 2 * kChunk + 1}, {"file", "b.txt", 3}});
  auto stage = NewStage();
  std::vector<int64_t> order;
  for (int64_t i = 0; i < p.chunks(); ++i) order.push_back(i);
  WriteChunks(*stage, p, order);
  const uint64_t written = Inode(stage->Bodies().at(0));

  clip::Snapshot snap;
  std::string staged;
  ASSERT_NO_FATAL_FAILURE(Commit(*stage, p, snap, staged));
  ASSERT_EQ(snap.files.size(), 2u);
  EXPECT_EQ(Inode(snap.files[0].path), written);
  EXPECT_EQ(FileBytes(snap.files[0].path), p.bodies[0]);
  EXPECT_EQ(FileBytes(snap.files[1].path), p.bodies[1]);
  EXPECT_FALSE(std::filesystem::exists(stage->Bodies().at(0)));
}

// Chunks stored before chunk 0 (downloads finish out of order) put their bytes in the one file;
// once chunk 0 lays out the parts, what they hold of a large body is copied into the body's file,
// so the commit still moves that file into place instead of copying the whole body out.
TEST_F(PlaintextStageTest, ABodyStartedBeforeChunkZeroStillGetsAFileOfItsOwn) {
  const Plaintext p(
      {{"fmt", "text/plain", 10}, {"file", "big.bin", 4 * kChunk + 5}, {"file", "small.txt", 7}});
  ASSERT_GE(p.chunks(), 5);
  std::vector<int64_t> third_first{2, 0, 1}, last_first;
  for (int64_t i = 3; i < p.chunks(); ++i) third_first.push_back(i);
  for (int64_t i = p.chunks() - 1; i >= 0; --i) last_first.push_back(i);
  for (const auto& order : {third_first, last_first}) {
    SCOPED_TRACE(order.front());
    auto stage = NewStage();
    WriteChunks(*stage, p, order);
    ASSERT_EQ(stage->Bodies().size(), 1u);
    EXPECT_EQ(FileBytes(stage->Bodies().at(1)), p.bodies[1]);
    const uint64_t written = Inode(stage->Bodies().at(1));

    clip::Snapshot snap;
    std::string staged;
    ASSERT_NO_FATAL_FAILURE(Commit(*stage, p, snap, staged));
    ASSERT_EQ(snap.parts.size(), 1u);
    EXPECT_EQ(snap.parts[0].data, p.bodies[0]);
    ASSERT_EQ(snap.files.size(), 2u);
    EXPECT_EQ(Inode(snap.files[0].path), written);
    EXPECT_EQ(FileBytes(snap.files[0].path), p.bodies[1]);
    EXPECT_EQ(FileBytes(snap.files[1].path), p.bodies[2]);
    ASSERT_TRUE(base::RemoveAll(staged));
  }
}

// The first chunks that come before chunk 0 wait for it in memory and go straight into the body's
// file; one more than those goes to the one file and is copied from there.
TEST_F(PlaintextStageTest, TheFirstChunksBeforeChunkZeroWaitForItInMemory) {
  const Plaintext p(
      {{"fmt", "text/plain", 10}, {"file", "big.bin", 4 * kChunk + 5}, {"file", "small.txt", 7}});
  ASSERT_GE(p.chunks(), 5);
  auto stage = NewStage();
  WriteChunks(*stage, p, {2, 1});
  EXPECT_TRUE(NothingWritten(stage->path(), kChunk, 3 * kChunk));
  WriteChunks(*stage, p, {3});
  EXPECT_FALSE(NothingWritten(stage->path(), 3 * kChunk, 4 * kChunk));
  std::vector<int64_t> rest{0};
  for (int64_t i = 4; i < p.chunks(); ++i) rest.push_back(i);
  WriteChunks(*stage, p, rest);
  // Chunks 1 and 2 lie inside the big body: they never reached the one file.
  EXPECT_TRUE(NothingWritten(stage->path(), kChunk, 3 * kChunk));
  ASSERT_EQ(stage->Bodies().size(), 1u);
  EXPECT_EQ(FileBytes(stage->Bodies().at(1)), p.bodies[1]);

  clip::Snapshot snap;
  std::string staged;
  ASSERT_NO_FATAL_FAILURE(Commit(*stage, p, snap, staged));
  ASSERT_EQ(snap.files.size(), 2u);
  EXPECT_EQ(FileBytes(snap.files[0].path), p.bodies[1]);
  EXPECT_EQ(FileBytes(snap.files[1].path), p.bodies[2]);
  ASSERT_TRUE(base::RemoveAll(staged));
}

// A chunk waiting for chunk 0 counts as stored. When chunk 0 comes and the waiting chunk cannot be
// written, the stage has lost it: chunk 0 is refused, and so is every later chunk, also once
// writing works again, so that the receive ends instead of committing a hole.
TEST_F(PlaintextStageTest, AChunkWaitingForChunkZeroThatCannotBeWrittenFailsTheStage) {
  const Plaintext p({{"fmt", "text/plain", 3 * kChunk}});
  ASSERT_EQ(p.chunks(), 4);
  auto stage = NewStage();
  WriteChunks(*stage, p, {2});
  {
    // Chunk 0 fits below the limit, chunk 2 lies beyond it.
    platform::testing::FileSizeLimit limit(2 * kChunk);
    ASSERT_TRUE(limit.set());
    EXPECT_FALSE(stage->Write(0, p.Chunk(0)));
  }
  ASSERT_TRUE(stage->failure());
  for (int64_t i : {0, 1, 3}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(stage->Write(i, p.Chunk(i)));
  }
}

// With a header longer than a chunk every byte stays at its offset in the one file and reads back
// whole.
TEST_F(PlaintextStageTest, EverythingStaysInOneFileWithoutTheHeaderInChunkZero) {
  // Enough parts with long names that the header outgrows a chunk.
  const std::string name(120, 'n');
  std::vector<Body> many(40, Body{"file", name.c_str(), 1});
  many.push_back(Body{"file", "last.bin", 2 * kChunk});
  const Plaintext long_header(many);
  ASSERT_GT(long_header.header, static_cast<size_t>(kChunk));
  const struct {
    const char* name;
    const Plaintext& p;
    std::vector<int64_t> order;
  } cases[] = {
      {"header beyond chunk 0", long_header, {0, 1, 2, 3}},
      {"header beyond chunk 0, chunk 2 first", long_header, {2, 0, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stage = NewStage();
    WriteChunks(*stage, c.p, c.order);
    EXPECT_TRUE(stage->Bodies().empty());
    auto reader = stage->Open(std::ssize(c.p.bytes));
    EXPECT_EQ(ReadAll(*reader), c.p.bytes);
  }
}

// A stage dropped before its commit (failed, discarded, or the engine closing) leaves nothing in
// the staging directory, however far it got.
TEST_F(PlaintextStageTest, AnAbandonedStageRemovesItsFiles) {
  const Plaintext p({{"file", "a.bin", 2 * kChunk}, {"file", "b.bin", 2 * kChunk}});
  for (int64_t held : {int64_t{0}, int64_t{1}, p.chunks()}) {
    SCOPED_TRACE(held);
    auto stage = NewStage();
    std::vector<int64_t> order;
    for (int64_t i = 0; i < held; ++i) order.push_back(i);
    WriteChunks(*stage, p, order);
    EXPECT_FALSE(FileNames(dir_.path()).empty());
    stage.reset();
    EXPECT_TRUE(FileNames(dir_.path()).empty());
  }
}

}  // namespace
}  // namespace zuvi::engine::relay
