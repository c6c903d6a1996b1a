#include "internal/logarchive/logarchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include "base/fs.h"
#include "base/json.h"

namespace zuvi::logarchive {
namespace {

struct Entry {
  std::string name;
  std::string data;
  unsigned mode = 0;
};

std::vector<Entry> ReadZip(const std::string& path) {
  std::vector<Entry> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, path.c_str(), 10240) != ARCHIVE_OK) {
    archive_read_free(a);
    return out;
  }
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    Entry entry;
    entry.name = archive_entry_pathname(e);
    entry.mode = archive_entry_perm(e);
    char buf[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) entry.data.append(buf, n);
    out.push_back(std::move(entry));
  }
  archive_read_free(a);
  return out;
}

class FakeService final : public DiagnosticsSource {
 public:
  std::map<std::string, std::string> answers;
  // Runs during the probe, after selection and before the copies.
  std::function<void()> meanwhile;
  base::Result<std::string> Get(const base::Context&, std::string_view path) override {
    if (meanwhile) std::exchange(meanwhile, nullptr)();
    auto it = answers.find(std::string(path));
    if (it == answers.end()) return base::Err("service unavailable");
    return it->second;
  }
};

class LogArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuvi-logarchive-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    profile_ = root_ + "/profile";
    ASSERT_TRUE(base::MkdirAll(profile_ + "/logs", 0700));
  }
  void TearDown() override { (void)base::RemoveAll(root_); }
  void Put(const std::string& name, const std::string& data) {
    ASSERT_TRUE(base::AtomicReplace(profile_ + "/logs/" + name, data));
  }
  void PutSized(const std::string& name, int64_t size) {
    auto f = base::CreateExclusive(profile_ + "/logs/" + name);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Truncate(size));
  }
  base::Result<std::string> Run(DiagnosticsSource* source = nullptr, std::string dest = "") {
    if (dest.empty()) dest = root_ + "/out.zip";
    return Export(base::Context::Background(), profile_, dest, "duvi-rererid", source);
  }
  std::string Error(const base::Result<std::string>& r) {
    return r ? std::string("ok") : r.error().message();
  }

  std::string root_, profile_;
};

TEST_F(LogArchiveTest, SegmentsInNumericOrderThenSnapshotsThenTheManifest) {
  Put("segment-10.jsonl", "ten\n");
  Put("segment-9.jsonl", "nine\n");
  Put("segment-0.jsonl", "zero\n");
  Put("segment-x.jsonl", "x\n");
  Put("hang-2.txt", "hang");
  Put("hang-3.txt", "");
  ASSERT_TRUE(base::MkdirAll(profile_ + "/logs/hang-4.txt", 0700));
  Put("crash-gui-1-1.txt", "crash");
  auto path = Run();
  ASSERT_TRUE(path) << Error(path);
  EXPECT_EQ(*path, root_ + "/out.zip");
  auto info = base::Stat(*path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode & 0777, 0600u);
  auto entries = ReadZip(*path);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "logs/engine/segment-9.jsonl");
  EXPECT_EQ(entries[0].data, "nine\n");
  EXPECT_EQ(entries[0].mode, 0600u);
  EXPECT_EQ(entries[1].name, "logs/engine/segment-10.jsonl");
  EXPECT_EQ(entries[2].name, "logs/hang/hang-2.txt");
  EXPECT_EQ(entries[3].name, "manifest.json");
  auto manifest = base::json::Parse(entries[3].data);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(entries[3].data.substr(0, 24), "{\n  \"format_version\": 1,");
  EXPECT_EQ(entries[3].data.back(), '\n');
  EXPECT_EQ(manifest->Find("service_snapshot")->string_value(), "offline");
  EXPECT_EQ(manifest->Find("runtime"), nullptr);
  EXPECT_EQ(manifest->Find("service")->Find("os")->string_value(), "linux");
  EXPECT_EQ(manifest->Find("service")->Find("name")->string_value(), "duvi-rererid");
  const base::json::Value* files = manifest->Find("files");
  ASSERT_EQ(files->items().size(), 3u);
  EXPECT_EQ(files->items()[0].Find("sha256")->string_value().size(), 64u);
  EXPECT_EQ(manifest->Find("engine_logs")->Find("included_files")->number_text(), "2");
}

TEST_F(LogArchiveTest, TheHashDescribesExactlyTheArchivedBytes) {
  Put("segment-1.jsonl", "abc");
  auto path = Run();
  ASSERT_TRUE(path) << Error(path);
  auto entries = ReadZip(*path);
  auto manifest = base::json::Parse(entries.back().data);
  const base::json::Value& file = manifest->Find("files")->items()[0];
  EXPECT_EQ(file.Find("bytes")->number_text(), "3");
  EXPECT_EQ(file.Find("sha256")->string_value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(LogArchiveTest, RefusalsWithTheirMessages) {
  EXPECT_EQ(Error(Run()), "no local log segments to export");
  Put("segment-1.jsonl", "one\n");
  PutSized("segment-2.jsonl", 4194305);
  EXPECT_EQ(Error(Run()), "local logs exceed archive size limits");
  ASSERT_TRUE(base::Remove(profile_ + "/logs/segment-2.jsonl"));
  ASSERT_TRUE(base::AtomicReplace(root_ + "/taken.zip", "keep"));
  EXPECT_EQ(Error(Run(nullptr, root_ + "/taken.zip")), "archive destination already exists");
  EXPECT_EQ(*base::ReadFile(root_ + "/taken.zip", 100), "keep");
  EXPECT_EQ(Error(Run(nullptr, profile_ + "/logs/in.zip")),
            "archive destination must be outside the managed logs directory");
  EXPECT_EQ(Error(Run(nullptr, root_ + "/missing/out.zip")),
            "archive destination directory is unavailable");
  EXPECT_TRUE(Run(nullptr, profile_ + "/in-profile.zip"));
}

TEST_F(LogArchiveTest, SizeLimitsAtTheirEdges) {
  PutSized("segment-1.jsonl", 4194304);
  EXPECT_TRUE(Run());
  for (int i = 2; i <= 6; ++i) PutSized("segment-" + std::to_string(i) + ".jsonl", 4194304);
  EXPECT_EQ(Error(Run(nullptr, root_ + "/b.zip")), "local logs exceed archive size limits");
}

TEST_F(LogArchiveTest, LogsMustBeARealDirectory) {
  ASSERT_TRUE(base::RemoveAll(profile_ + "/logs"));
  EXPECT_EQ(Error(Run()), "local logs are unavailable");
  ASSERT_TRUE(base::MkdirAll(root_ + "/elsewhere", 0700));
  std::error_code ec;
  std::filesystem::create_directory_symlink(root_ + "/elsewhere", profile_ + "/logs", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(Error(Run()), "local logs must be a regular directory");
}

TEST_F(LogArchiveTest, TheLiveProbeFillsTheManifest) {
  Put("segment-1.jsonl", "one\n");
  FakeService service;
  service.answers["/v1/config"] =
      R"({"revision":"x","config":{"sync":{"enabled":true,"automatic":false,"files":true,"on_restore":false}}})";
  auto path = Run(&service);
  ASSERT_TRUE(path) << Error(path);
  auto manifest = base::json::Parse(ReadZip(*path).back().data);
  EXPECT_EQ(manifest->Find("service_snapshot")->string_value(), "live");
  const base::json::Value* runtime = manifest->Find("runtime");
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime->members().size(), 4u);  // only the four sync switches
  EXPECT_FALSE(runtime->Find("sync_automatic")->bool_value());
  EXPECT_EQ(manifest->Find("diagnostics"), nullptr);

  service.answers["/v1/status"] =
      R"({"peers":[{"kind":"p2p","connected":true},{"kind":"external","connected":true},{"kind":"p2p","connected":false}],"pending":[{},{}]})";
  service.answers["/v1/diagnostics/log-level"] = R"({"local":{"configured_level":"info"}})";
  path = Run(&service, root_ + "/second.zip");
  ASSERT_TRUE(path) << Error(path);
  manifest = base::json::Parse(ReadZip(*path).back().data);
  runtime = manifest->Find("runtime");
  EXPECT_EQ(runtime->Find("paired_device_count")->number_text(), "2");
  EXPECT_EQ(runtime->Find("connected_device_count")->number_text(), "1");
  EXPECT_EQ(runtime->Find("pending_device_count")->number_text(), "2");
  const base::json::Value* diagnostics = manifest->Find("diagnostics");
  ASSERT_NE(diagnostics, nullptr);
  EXPECT_EQ(diagnostics->Find("telemetry"), nullptr);
  EXPECT_EQ(
      diagnostics->Find("log_levels")->Find("local")->Find("configured_level")->string_value(),
      "info");
}

TEST_F(LogArchiveTest, ChangesBetweenSelectionAndCopy) {
  Put("segment-1.jsonl", "one\n");
  FakeService grows;
  grows.meanwhile = [&] {
    auto f = base::File::Open(profile_ + "/logs/segment-1.jsonl", base::OpenMode::kWrite);
    ASSERT_TRUE(f && f->Seek(0, base::SeekFrom::kEnd));
    ASSERT_TRUE(f->WriteAll(base::AsBytes(std::string_view("two\n"))));
  };
  auto path = Run(&grows);
  ASSERT_TRUE(path) << Error(path);
  EXPECT_EQ(ReadZip(*path).front().data, "one\n");

  FakeService removes;
  removes.meanwhile = [&] { ASSERT_TRUE(base::Remove(profile_ + "/logs/segment-1.jsonl")); };
  EXPECT_EQ(Error(Run(&removes, root_ + "/removed.zip")),
            "local log segments were removed; retry export");
  EXPECT_FALSE(base::Lstat(root_ + "/removed.zip"));

  Put("segment-1.jsonl", "one\n");
  FakeService replaces;
  replaces.meanwhile = [&] { Put("segment-1.jsonl", "other\n"); };
  EXPECT_EQ(Error(Run(&replaces, root_ + "/replaced.zip")),
            "local log segment changed; retry export");
  EXPECT_FALSE(base::Lstat(root_ + "/replaced.zip"));
}

TEST_F(LogArchiveTest, ACancelledExportLeavesNoArchive) {
  Put("segment-1.jsonl", "one\n");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto r = Export(ctx, profile_, root_ + "/out.zip", "duvi-rererid", nullptr);
  EXPECT_EQ(Error(r), "log export cancelled");
  EXPECT_FALSE(base::Lstat(root_ + "/out.zip"));
}

}  // namespace
}  // namespace zuvi::logarchive
