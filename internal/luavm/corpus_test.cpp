// Every script of testdata/corpus runs under zlua and under the reference interpreter with the
// same output and exit status.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zuvi::luavm {
namespace {

constexpr const char* kReference = "/usr/bin/lua5.1";

struct Outcome {
  std::string out;
  int status = -1;
};

Outcome RunCommand(const std::string& cmd) {
  Outcome o;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return o;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) o.out.append(buf.data(), n);
  o.status = pclose(p);
  return o;
}

std::vector<std::filesystem::path> CorpusScripts() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator("testdata/corpus")) {
    if (e.path().extension() == ".lua") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CorpusTest, ZluaMatchesReferenceInterpreter) {
  const char* bin = std::getenv("ZUVI_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "ZUVI_BIN_DIR is set by the test registration";
  std::string zlua = std::string(bin) + "/zlua";
  ASSERT_TRUE(std::filesystem::exists(zlua)) << zlua;
  if (!std::filesystem::exists(kReference)) GTEST_SKIP() << "reference interpreter not installed";
  auto scripts = CorpusScripts();
  ASSERT_FALSE(scripts.empty());
  for (const auto& script : scripts) {
    Outcome ours = RunCommand(zlua + " " + script.string() + " 2>/dev/null");
    Outcome ref = RunCommand(std::string(kReference) + " " + script.string() + " 2>/dev/null");
    EXPECT_EQ(ours.out, ref.out) << script;
    EXPECT_EQ(ours.status, ref.status) << script;
  }
}

TEST(CorpusTest, UncaughtErrorExitsWithStatusOne) {
  const char* bin = std::getenv("ZUVI_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  Outcome o = RunCommand(std::string(bin) + "/zlua testdata/raise.lua 2>&1");
  EXPECT_EQ(WEXITSTATUS(o.status), 1);
  EXPECT_NE(o.out.find("testdata/raise.lua:2: stop here"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("stack traceback:"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.rfind("before\n", 0), 0u) << o.out;
}

}  // namespace
}  // namespace zuvi::luavm
