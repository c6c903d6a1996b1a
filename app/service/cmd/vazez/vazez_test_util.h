// Test helpers: vazez started as a child process with a profile of its own, the way the desktop
// starts it, and waits on what it answers through the local API.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/sanitizer_reports_test_util.h"
#include "internal/clip/clip.h"
#include "internal/localapi/localapi.h"
#include "platform/proc_stat.h"
#include "platform/process.h"

namespace zuvi::vazeztest {

inline constexpr int64_t kReadyMs = 30'000;

// A submission of one plain-text part.
inline api::SubmitInput TextSubmission(std::string_view text, std::string request_id) {
  api::SubmitInput in;
  in.request_id = std::move(request_id);
  clip::Part part;
  part.format = "text/plain";
  part.data.assign(text.begin(), text.end());
  in.snapshot.parts.push_back(std::move(part));
  return in;
}

// Where the built executables are (vazez and zuvi-p2p beside it).
inline std::string BinDir() {
  const char* d = std::getenv("ZUVI_BIN_DIR");
  return d == nullptr ? std::string("bin") : std::string(d);
}

// Polls f every few milliseconds until it holds; false after ms.
template <typename F>
bool Eventually(F f, int64_t ms = kReadyMs) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), ms);
  while (!f()) {
    if (!ctx.SleepFor(5)) return f();
  }
  return true;
}

// The environment of a service whose profile is home and whose socket is sock, with the
// sanitizers' settings and PATH passed on, then extra.
inline std::vector<std::string> ServiceEnv(const std::string& home, const std::string& sock,
                                           std::vector<std::string> extra = {}) {
  std::vector<std::string> env = {"ZUVI_HOME=" + home, "ZUVI_SOCK=" + sock, "HOME=" + home};
  for (std::string& e : base::testing::SanitizerEnv({"PATH"})) env.push_back(std::move(e));
  for (std::string& e : extra) env.push_back(std::move(e));
  return env;
}

// exe is the service's executable in BinDir(): vazez, or its test build vazez-loopback-lan.
// launcher, when given, are the words of a program that starts it in the same process (as
// exec does), before its path.
inline std::unique_ptr<platform::Process> SpawnVazez(std::vector<std::string> args,
                                                     std::vector<std::string> env,
                                                     const std::string& exe = "vazez",
                                                     std::vector<std::string> launcher = {}) {
  platform::SpawnOptions o;
  o.argv = std::move(launcher);
  o.argv.push_back(BinDir() + "/" + exe);
  for (std::string& a : args) o.argv.push_back(std::move(a));
  o.env = std::move(env);
  auto p = platform::Spawn(o);
  EXPECT_TRUE(p) << p.error().message();
  return p ? std::move(*p) : nullptr;
}

// Everything p writes to its standard output, until it closes it.
inline std::string ReadOutput(platform::Process& p) {
  std::string said;
  uint8_t buf[4096];
  for (auto n = p.stdout_pipe().Read(buf); n; n = p.stdout_pipe().Read(buf)) {
    said.append(reinterpret_cast<const char*>(buf), *n);
  }
  return said;
}

// What xclip, run in env (which names the display), reads from the clipboard: its content of type
// target, or its text when target is empty.
inline std::string PasteWithXclip(const std::string& xclip, std::vector<std::string> env,
                                  const std::string& target = "") {
  platform::SpawnOptions o;
  o.argv = {xclip, "-o", "-selection", "clipboard"};
  if (!target.empty()) o.argv.insert(o.argv.end(), {"-t", target});
  o.env = std::move(env);
  o.stderr_to_null = true;
  auto p = platform::Spawn(o);
  EXPECT_TRUE(p) << p.error().message();
  if (!p) return {};
  std::string out = ReadOutput(**p);
  (void)(*p)->Wait();
  return out;
}

// Spawns vazez and waits until the service on sock answers as that child.
inline std::unique_ptr<platform::Process> StartVazez(const std::string& sock,
                                                     std::vector<std::string> args,
                                                     std::vector<std::string> env,
                                                     const std::string& exe = "vazez",
                                                     std::vector<std::string> launcher = {}) {
  auto p = SpawnVazez(std::move(args), std::move(env), exe, std::move(launcher));
  if (!p) return nullptr;
  api::Client c(sock);
  const bool ready = Eventually([&] {
    auto inst = c.Service(base::Context::Background());
    return inst.ok() && inst->pid == p->pid();
  });
  EXPECT_TRUE(ready) << "vazez did not become ready";
  return p;
}

// The peak resident size of process pid (VmHWM of /proc/<pid>/status) in bytes; 0 when it cannot
// be read.
inline uint64_t PeakResidentBytes(int pid) {
  base::Result<std::string> status =
      base::ReadFile("/proc/" + std::to_string(pid) + "/status", size_t{1} << 16);
  if (!status) return 0;
  const size_t at = status->find("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::strtoull(status->c_str() + at + 6, nullptr, 10) * 1024;  // given in kB
}

// Whether a service's resident size says what its own code holds: not in a sanitized build, whose
// allocator keeps freed blocks in quarantine (this test program then has no heap statistics).
inline bool ResidentSizesTellMemoryUse() { return platform::OwnHeapBytes() != 0; }

// size bytes of words, the same every time: a text of many distinct trigrams, as the index would
// find in prose.
inline std::string WordsText(size_t size) {
  std::string text;
  text.reserve(size);
  uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    const size_t len = 2 + (state >> 16) % 8;
    for (size_t i = 0; i < len && text.size() < size; ++i) {
      state = state * 1103515245u + 12345u;
      text.push_back(static_cast<char>('a' + (state >> 16) % 26));
    }
    if (text.size() < size) text.push_back(' ');
  }
  return text;
}

}  // namespace zuvi::vazeztest
