// string.format's formatter: directives are parsed by hand and each argument formats itself by
// its type; floating conversions go through snprintf with a format we build from checked parts.
#include "internal/luavm/stringlib_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "internal/luavm/number.h"

namespace zuvi::luavm {

namespace {

struct Spec {
  bool minus = false, plus = false, space = false, sharp = false, zero = false;
  int64_t width = -1;
  int64_t precision = -1;
  char verb = 0;
};

class Formatter {
 public:
  explicit Formatter(FormatResult* r, size_t max_text = SIZE_MAX) : r_(r), max_text_(max_text) {}

  // False (and the result marked over its limit) when appending n more bytes would pass it.
  bool Fits(size_t n) {
    if (r_->text.size() + n <= max_text_) return true;
    r_->over_max_text = true;
    return false;
  }

  // Appends `fill` bytes of c, counting them as padding.
  void Fill(char c, int64_t n) {
    if (n <= 0 || r_->too_long) return;
    r_->padding += n;
    if (r_->padding > kFormatMaxPadding) {
      r_->too_long = true;
      return;
    }
    r_->text.append(static_cast<size_t>(n), c);
  }

  // body padded to the width counted in UTF-8 characters.
  void PadChars(const Spec& s, std::string_view body) {
    int64_t fill = s.width - static_cast<int64_t>(base::RuneCount(body));
    if (!s.minus) Fill(' ', fill);
    r_->text.append(body);
    if (s.minus) Fill(' ', fill);
  }

  // A number's text: sign (or blank), prefix and digits; zero padding goes after the sign.
  void PadNumber(const Spec& s, std::string_view sign, std::string_view digits, bool zero_ok) {
    int64_t fill =
        s.width - static_cast<int64_t>(sign.size()) - static_cast<int64_t>(digits.size());
    if (s.minus) {
      r_->text.append(sign);
      r_->text.append(digits);
      Fill(' ', fill);
    } else if (s.zero && zero_ok) {
      r_->text.append(sign);
      Fill('0', fill);
      r_->text.append(digits);
    } else {
      Fill(' ', fill);
      r_->text.append(sign);
      r_->text.append(digits);
    }
  }

  void Integer(const Spec& s, int64_t v, int base, bool upper) {
    uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const char* digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buf[72];
    int n = 0;
    do {
      buf[n++] = digit_set[mag % static_cast<uint64_t>(base)];
      mag /= static_cast<uint64_t>(base);
    } while (mag != 0);
    std::string digits;
    if (s.precision == 0 && v == 0) n = 0;  // printf: zero with precision 0 prints no digits
    if (s.precision > n) {
      if (s.precision - n + r_->padding > kFormatMaxPadding) {
        r_->too_long = true;
        return;
      }
      r_->padding += s.precision - n;
      digits.assign(static_cast<size_t>(s.precision - n), '0');
    }
    while (n > 0) digits.push_back(buf[--n]);
    std::string sign = v < 0 ? "-" : s.plus ? "+" : s.space ? " " : "";
    if (s.sharp) {
      if (base == 16) sign += upper ? "0X" : "0x";
      if (base == 8 && (digits.empty() || digits[0] != '0')) sign += "0";
      if (base == 2) sign += "0b";
    }
    PadNumber(s, sign, digits, s.precision < 0);
  }

  void Float(const Spec& s, double d) {
    char conv = s.verb;
    int64_t precision = s.precision;
    if (precision < 0 && (conv == 'g' || conv == 'G') && std::isfinite(d)) {
      // Shortest form: the fewest significant digits that read back as d; the exponent form is
      // chosen as printf's %g would with precision 6.
      char buf[40];
      int digits = 1;
      for (; digits < 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*e", digits - 1, d);
        if (std::strtod(buf, nullptr) == d) break;
      }
      std::snprintf(buf, sizeof buf, "%.*e", digits - 1, d);
      int exp = std::atoi(std::strchr(buf, 'e') + 1);
      if (d == 0) exp = 0;
      if (exp < -4 || exp >= 6) {
        conv = conv == 'g' ? 'e' : 'E';
        precision = digits - 1;
      } else {
        conv = 'f';
        precision = digits - 1 - exp > 0 ? digits - 1 - exp : 0;
      }
    } else if (precision < 0) {
      precision = 6;
    }
    // snprintf does the digits; flags and width are applied here so the padding stays counted.
    std::string cfmt = "%";
    if (s.plus) cfmt += '+';
    if (s.space) cfmt += ' ';
    if (s.sharp) cfmt += '#';
    cfmt += ".*";
    cfmt += conv;
    if (precision + r_->padding > kFormatMaxPadding) {
      r_->too_long = true;
      return;
    }
    r_->padding += precision > 32 ? precision - 32 : 0;
    int len = std::snprintf(nullptr, 0, cfmt.c_str(), static_cast<int>(precision), d);
    std::string body(static_cast<size_t>(len), '\0');
    std::snprintf(body.data(), body.size() + 1, cfmt.c_str(), static_cast<int>(precision), d);
    std::string_view view = body;
    std::string_view sign;
    if (!view.empty() && (view[0] == '-' || view[0] == '+' || view[0] == ' ')) {
      sign = view.substr(0, 1);
      view.remove_prefix(1);
    }
    PadNumber(s, sign, view, std::isfinite(d));
  }

  void Quoted(const Spec& s, std::string_view str) {
    std::string q = "\"";
    for (unsigned char c : str) {
      switch (c) {
        case '"':
          q += "\\\"";
          break;
        case '\\':
          q += "\\\\";
          break;
        case '\n':
          q += "\\n";
          break;
        case '\r':
          q += "\\r";
          break;
        case '\t':
          q += "\\t";
          break;
        case '\a':
          q += "\\a";
          break;
        case '\b':
          q += "\\b";
          break;
        case '\f':
          q += "\\f";
          break;
        case '\v':
          q += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            constexpr const char* kHex = "0123456789abcdef";
            q += "\\x";
            q += kHex[c >> 4];
            q += kHex[c & 15];
          } else {
            q += static_cast<char>(c);
          }
      }
    }
    q += '"';
    PadChars(s, q);
  }

  void Hex(const Spec& s, std::string_view str, bool upper) {
    const char* digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string h;
    h.reserve(str.size() * 2);
    for (unsigned char c : str) {
      h += digit_set[c >> 4];
      h += digit_set[c & 15];
    }
    PadChars(s, h);
  }

  // A string under s, v, q, x or X; false for any other conversion.
  // A string past the caller's limit is not copied in (the result is marked instead).
  bool Text(const Spec& s, std::string_view str) {
    switch (s.verb) {
      case 's':
      case 'v': {
        if (s.precision >= 0) {
          // Cut to that many characters.
          size_t off = 0;
          for (int64_t i = 0; i < s.precision && off < str.size(); ++i) {
            off += base::DecodeRune(str.substr(off)).size;
          }
          str = str.substr(0, off);
        }
        if (Fits(str.size())) PadChars(s, str);
        return true;
      }
      case 'q':
        if (Fits(str.size())) Quoted(s, str);
        return true;
      case 'x':
      case 'X':
        if (Fits(str.size())) Hex(s, str, s.verb == 'X');
        return true;
      default:
        return false;
    }
  }

  // False when the conversion does not apply to the value.
  bool Value(const Spec& s, const LValue& v) {
    switch (v.Type()) {
      case LValueType::kNumber:
        Number(s, v.AsNumber());
        return true;
      case LValueType::kString: {
        std::string_view str = v.AsString()->view();
        if (s.verb == 'd' || s.verb == 'i') {
          if (auto n = ParseNumber(str)) {
            Integer(s, SaturatingToInt64(*n), 10, false);
            return true;
          }
          Spec as_s = s;
          as_s.verb = 's';
          return Text(as_s, str);
        }
        return Text(s, str);
      }
      case LValueType::kBool:
        if (s.verb == 't') {
          PadChars(s, v.AsBoolRaw() ? "true" : "false");
          return true;
        }
        return Text(s, ValueText(v));
      default:
        return Text(s, ValueText(v));
    }
  }

  void Number(const Spec& s, double d) {
    switch (s.verb) {
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        Float(s, d);
        return;
      case 'd':
      case 'i':
        Integer(s, SaturatingToInt64(d), 10, false);
        return;
      case 'b':
        Integer(s, SaturatingToInt64(d), 2, false);
        return;
      case 'o':
        Integer(s, SaturatingToInt64(d), 8, false);
        return;
      case 'x':
      case 'X':
        Integer(s, SaturatingToInt64(d), 16, s.verb == 'X');
        return;
      case 'c': {
        int64_t code = SaturatingToInt64(d);
        std::string ch;
        base::AppendRune(
            ch, code < 0 || code > base::kMaxRune ? base::kRuneError : static_cast<char32_t>(code));
        PadChars(s, ch);
        return;
      }
      case 'U': {
        Spec hex = s;
        hex.precision = s.precision > 4 ? s.precision : 4;
        hex.plus = hex.space = hex.sharp = hex.zero = false;
        hex.width = -1;
        // The inner digits' zeros are charged to this call's budget, before they are allocated.
        FormatResult part;
        part.padding = r_->padding;
        Formatter inner(&part);
        inner.Integer(hex, SaturatingToInt64(d), 16, true);
        r_->padding = part.padding;
        if (part.too_long) {
          r_->too_long = true;
          return;
        }
        std::string body = "U+" + part.text;
        PadChars(s, body);
        return;
      }
      case 's':
      case 'q':
        Text(s, NumberText(d));
        return;
      default: {
        Spec other = s;
        if (std::floor(d) == d && std::isfinite(d)) {
          other.verb = 'd';
          Integer(other, SaturatingToInt64(d), 10, false);
        } else {
          other.verb = 'g';
          Float(other, d);
        }
      }
    }
  }

  void BadVerb(char verb, const LValue& v) {
    r_->text += "%!";
    r_->text += verb;
    r_->text += '(';
    r_->text += TypeName(v.Type());
    r_->text += '=';
    r_->text += ValueText(v);
    r_->text += ')';
  }

 private:
  FormatResult* r_;
  size_t max_text_;
};

// Reads a decimal run at fmt[*i]; values past the limit saturate just above it.
int64_t ReadNumber(std::string_view fmt, size_t* i) {
  int64_t n = 0;
  while (*i < fmt.size() && fmt[*i] >= '0' && fmt[*i] <= '9') {
    if (n <= kFormatMaxWidth) n = n * 10 + (fmt[*i] - '0');
    ++*i;
  }
  return n;
}

}  // namespace

int64_t FormatDirectiveCount(std::string_view fmt) {
  int64_t count = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      ++i;
      continue;
    }
    ++count;
  }
  return count;
}

FormatResult FormatValues(std::string_view fmt, std::span<const LValue> args, size_t max_text) {
  FormatResult result;
  result.text.reserve(std::min(fmt.size() + 16 * args.size(), max_text));
  Formatter f(&result, max_text);
  size_t next_arg = 0;
  size_t i = 0;
  while (i < fmt.size() && !result.too_long && f.Fits(0)) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      result.text.append(fmt.substr(i));
      break;
    }
    result.text.append(fmt.substr(i, pct - i));
    i = pct + 1;
    if (i < fmt.size() && fmt[i] == '%') {
      result.text += '%';
      ++i;
      continue;
    }
    Spec s;
    for (; i < fmt.size(); ++i) {
      char c = fmt[i];
      if (c == '-')
        s.minus = true;
      else if (c == '+')
        s.plus = true;
      else if (c == ' ')
        s.space = true;
      else if (c == '#')
        s.sharp = true;
      else if (c == '0')
        s.zero = true;
      else
        break;
    }
    if (i < fmt.size() && fmt[i] >= '1' && fmt[i] <= '9') s.width = ReadNumber(fmt, &i);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      s.precision = ReadNumber(fmt, &i);
    }
    if (i >= fmt.size()) {
      result.text += "%!(NOVERB)";
      break;
    }
    s.verb = fmt[i++];
    if (next_arg >= args.size()) {
      result.text += "%!";
      result.text += s.verb;
      result.text += "(MISSING)";
      continue;
    }
    const LValue& arg = args[next_arg++];
    if (s.width > kFormatMaxWidth) {
      result.text += "%!(BADWIDTH)";
      continue;
    }
    if (s.precision > kFormatMaxWidth) {
      result.text += "%!(BADPREC)";
      continue;
    }
    if (!f.Value(s, arg)) f.BadVerb(s.verb, arg);
  }
  if (!result.too_long && f.Fits(0) && next_arg < args.size()) {
    result.text += "%!(EXTRA ";
    for (size_t k = next_arg; k < args.size() && f.Fits(0); ++k) {
      if (k > next_arg) result.text += ", ";
      result.text += TypeName(args[k].Type());
      result.text += '=';
      result.text += ValueText(args[k]);
    }
    result.text += ')';
  }
  return result;
}

}  // namespace zuvi::luavm
