// libFuzzer entry for Find: any pattern over any subject must give matches or an error value, never
// crash, read outside the subject or overrun the native stack. The first input byte picks where the
// pattern ends; a step budget keeps pattern bombs short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/luavm/pm/pm.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  const std::string_view pattern = rest.substr(0, split);
  const std::string_view subject = rest.substr(split);
  const std::size_t offset = data[0] & 3;

  int64_t steps = 0;
  const zuvi::luavm::pm::StepFn step = [&steps] { return ++steps > 200'000; };
  auto matches = zuvi::luavm::pm::Find(pattern, subject, offset, -1, step);
  if (!matches) {
    Check(!matches.error().message().empty());
    return 0;
  }
  // Matches come in subject order, never overlap and lie inside the subject.
  std::size_t last_end = offset;
  bool first = true;
  for (const auto& m : *matches) {
    Check(m.CaptureLength() >= 2 && m.CaptureLength() % 2 == 0);
    const std::size_t start = m.Capture(0);
    const std::size_t end = m.Capture(1);
    Check(start <= end && end <= subject.size());
    Check(first ? start >= offset : start >= last_end);
    for (std::size_t i = 2; i < m.CaptureLength(); i += 2) {
      if (m.IsPosCapture(i)) {
        Check(m.IsPosCapture(i + 1) && m.Capture(i) == m.Capture(i + 1));
        Check(m.Capture(i) >= 1 && m.Capture(i) <= subject.size() + 1);
      } else {
        Check(m.Capture(i) <= m.Capture(i + 1) && m.Capture(i + 1) <= subject.size());
      }
    }
    // After an empty match the next one starts strictly later.
    last_end = end > start ? end : start + 1;
    first = false;
  }
  return 0;
}
