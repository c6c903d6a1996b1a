// Coverage-guided runs of a fuzz target under libFuzzer, for the clang fuzz build
// (-DZUVI_FUZZ=ON, which defines ZUVI_LIBFUZZER and instruments the whole tree). base/fuzz.h hands
// a timed run (ZUVI_FUZZ_SECONDS) here; counted runs stay on the seeded driver so that the test
// suite gives the same inputs in every build.
//
// Each run forks: the child hands the target to libFuzzer, which ends the process when its time is
// up or when it finds an input that crashes, trips a sanitizer, hangs, or fails one of the target's
// test assertions (turned into an abort so that libFuzzer keeps the input). The parent reports a
// finding as a test failure naming the artifact. The corpus of each target lives in a folder of
// its own below ZUVI_FUZZ_CORPUS (default "fuzz-corpus" in the working directory), named after the
// test and the run's place in it, seeded with the test's own corpus and kept between runs.
//
// Thread safety: as base/fuzz.h; the test must not run other threads while it forks.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv,
                                   int (*callback)(const uint8_t* data, size_t size));

namespace zuvi::base::fuzz::internal {

inline const std::function<void(std::string_view)>* libfuzzer_target = nullptr;

inline int LibFuzzerOne(const uint8_t* data, size_t size) {
  static std::string input;
  input.assign(reinterpret_cast<const char*>(data), size);
  current_input = &input;
  (*libfuzzer_target)(input);
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "fuzz: the target's assertions failed on this input\n");
    std::abort();
  }
  return 0;
}

// One dictionary entry in libFuzzer's quoted form.
inline std::string DictEntry(std::string_view token) {
  std::string out = "\"";
  for (unsigned char c : token) {
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The corpus folder of this run: <root>/<Suite.Test>-<n>, n counting runs within one test.
inline std::filesystem::path CorpusDir() {
  const char* root = std::getenv("ZUVI_FUZZ_CORPUS");
  std::string name = "fuzz";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name = std::string(info->test_suite_name()) + "." + info->name();
  }
  static std::map<std::string, int> runs_per_test;
  name += "-" + std::to_string(++runs_per_test[name]);
  return std::filesystem::path(root != nullptr && *root != '\0' ? root : "fuzz-corpus") / name;
}

inline void RunLibFuzzer(const std::vector<std::string>& corpus, const Options& opt,
                         const std::function<void(std::string_view)>& target, int64_t seconds,
                         int64_t seed) {
  const std::filesystem::path dir = CorpusDir();
  const std::filesystem::path inputs = dir / "corpus";
  std::filesystem::create_directories(inputs);
  for (size_t i = 0; i < corpus.size(); ++i) {
    std::ofstream(inputs / ("seed-" + std::to_string(i)), std::ios::binary) << corpus[i];
  }
  std::vector<std::string> args = {
      "fuzz",
      "-max_total_time=" + std::to_string(seconds),
      "-max_len=" + std::to_string(opt.max_size),
      "-timeout=20",
      "-print_final_stats=1",
      "-artifact_prefix=" + (dir / "").string(),
      "-seed=" + std::to_string(seed),
  };
  if (!opt.dictionary.empty()) {
    const std::filesystem::path dict = dir / "dictionary";
    std::ofstream out(dict);
    for (const std::string& token : opt.dictionary) out << DictEntry(token) << "\n";
    args.push_back("-dict=" + dict.string());
  }
  args.push_back(inputs.string());
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char** argvp = argv.data();
    libfuzzer_target = &target;
    std::_Exit(LLVMFuzzerRunDriver(&argc, &argvp, LibFuzzerOne));
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  ASSERT_EQ(waited, pid) << "waitpid failed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "libFuzzer found a failing input; it is kept in " << dir.string();
}

}  // namespace zuvi::base::fuzz::internal
