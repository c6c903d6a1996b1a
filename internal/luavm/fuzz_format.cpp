// libFuzzer entry for the string.format formatter: any format text over any mix of arguments
// must give text, never crash, and keep within the padding budget. Input layout: one byte for the
// argument count (0..7), then per argument a kind byte and its payload, then the format text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "internal/luavm/stringlib_format.h"
#include "internal/luavm/value.h"

namespace {

using zuvi::luavm::LString;
using zuvi::luavm::LValue;

void Check(bool ok) {
  if (!ok) std::abort();
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string_view Bytes(size_t n) {
    n = n < size_ - pos_ ? n : size_ - pos_;
    std::string_view out(reinterpret_cast<const char*>(data_) + pos_, n);
    pos_ += n;
    return out;
  }
  std::string_view Rest() { return Bytes(size_ - pos_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Values at the edges of the conversions, so the fuzzer need not find their bit patterns.
constexpr double kSpecial[] = {0.0,
                               -0.0,
                               std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::denorm_min(),
                               9223372036854775807.0,
                               -9223372036854775808.0,
                               1e300,
                               0.1,
                               1114111.0,
                               1114112.0,
                               -1.0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int arg_count = in.Byte() % 8;
  // Strings live here for the call; reserve keeps their addresses fixed while args point at them.
  std::vector<LString> strings;
  strings.reserve(arg_count);
  std::vector<LValue> args;
  size_t arg_bytes = 0;
  for (int i = 0; i < arg_count; ++i) {
    const uint8_t kind = in.Byte();
    switch (kind % 5) {
      case 0:
        args.push_back(zuvi::luavm::kNil);
        break;
      case 1:
        args.push_back(LValue::Bool(kind & 8));
        break;
      case 2:
        args.push_back(LValue::Number(kSpecial[(kind >> 3) % std::size(kSpecial)]));
        break;
      case 3: {
        double d = 0;
        std::string_view raw = in.Bytes(sizeof d);
        std::memcpy(&d, raw.data(), raw.size());
        args.push_back(LValue::Number(d));
        break;
      }
      default: {
        LString& s = strings.emplace_back();
        s.data = in.Bytes(in.Byte());
        arg_bytes += s.data.size();
        args.push_back(LValue::String(&s));
        break;
      }
    }
  }
  const std::string_view fmt = in.Rest();

  const zuvi::luavm::FormatResult r = zuvi::luavm::FormatValues(fmt, args);
  Check(r.padding >= 0);
  if (r.too_long) return 0;
  Check(r.padding <= zuvi::luavm::kFormatMaxPadding);
  // Beyond the counted padding, output grows only in proportion to the inputs: a directive writes
  // at most a few hundred digits or a marker, and an argument's text at most four times over (%q
  // escapes, %x doubles).
  // (Padding may be charged above what was written: %g is charged its precision before trailing
  // zeros are dropped.)
  const size_t charged = static_cast<size_t>(r.padding);
  const size_t unpadded = r.text.size() > charged ? r.text.size() - charged : 0;
  Check(unpadded <= 16 * fmt.size() + 4 * arg_bytes + 512 * (args.size() + 1));
  Check(zuvi::luavm::FormatDirectiveCount(fmt) <= static_cast<int64_t>(fmt.size()));
  return 0;
}
