// Build tool: writes the table of Mandarin readings that the matcher compiles in.
//
//   gen_pinyin_table <Unihan_Readings.txt.bz2> <table.cpp> <tghz.cpp>
//
// For every character of the Han script it takes the readings without tone marks, in this order:
// kMandarin, kTGHZ2013, kXHC1983, kHanyuPinlu (so the heteronyms of today's usage are in), and
// kHanyuPinyin only when those give nothing, since its archaic readings would add false matches.
// A compatibility ideograph takes the readings of its canonical target. Characters Unihan has no
// reading for get the output of ICU's Han-Latin transliterator when that is plain ASCII; doing it
// here keeps the transliterator (about 100 ms to create) out of the program. A reading with ü also
// gets its v form, the way it is typed (lü: lu and lv).
//
// table.cpp holds the distinct reading lists (readings joined by single spaces) and the sorted code
// points with the index of their list; tghz.cpp the code points of the kTGHZ2013 field, which the
// tests use to check that the common characters all have a reading.
#include <bzlib.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr UChar32 kMaxCodePoint = 0x10FFFF;

// The fields in the order their readings are taken; kHanyuPinyin comes last and only as a fallback.
enum Field { kMandarin, kTGHZ2013, kXHC1983, kHanyuPinlu, kHanyuPinyin, kFieldCount };

Field FieldOf(std::string_view name, bool& known) {
  known = true;
  if (name == "kMandarin") return kMandarin;
  if (name == "kTGHZ2013") return kTGHZ2013;
  if (name == "kXHC1983") return kXHC1983;
  if (name == "kHanyuPinlu") return kHanyuPinlu;
  if (name == "kHanyuPinyin") return kHanyuPinyin;
  known = false;
  return kFieldCount;
}

struct RawReadings {
  std::string fields[kFieldCount];
};

bool ReadBzip2(const char* path, std::string& out) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "gen_pinyin_table: cannot open %s\n", path);
    return false;
  }
  int status = BZ_OK;
  std::vector<char> unused;
  bool ok = true;
  // A file may hold several streams back to back; each ends with BZ_STREAM_END.
  while (ok) {
    BZFILE* bz =
        BZ2_bzReadOpen(&status, file, 0, 0, unused.data(), static_cast<int>(unused.size()));
    if (status != BZ_OK) {
      ok = false;
      break;
    }
    char buffer[1 << 16];
    while (status == BZ_OK) {
      const int n = BZ2_bzRead(&status, bz, buffer, sizeof buffer);
      if (status == BZ_OK || status == BZ_STREAM_END) out.append(buffer, static_cast<size_t>(n));
    }
    if (status != BZ_STREAM_END) {
      ok = false;
      BZ2_bzReadClose(&status, bz);
      break;
    }
    void* rest = nullptr;
    int rest_size = 0;
    BZ2_bzReadGetUnused(&status, bz, &rest, &rest_size);
    std::vector<char> next(static_cast<char*>(rest), static_cast<char*>(rest) + rest_size);
    BZ2_bzReadClose(&status, bz);
    unused = std::move(next);
    if (unused.empty()) {
      const int c = std::fgetc(file);
      if (c == EOF) break;
      std::ungetc(c, file);
    }
  }
  std::fclose(file);
  if (!ok) std::fprintf(stderr, "gen_pinyin_table: %s is not a valid bzip2 file\n", path);
  return ok;
}

// The raw field texts of every character, from lines "U+XXXX<TAB>field<TAB>value".
bool ParseUnihan(const std::string& text, std::map<UChar32, RawReadings>& out) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || !line.starts_with("U+")) {
      std::fprintf(stderr, "gen_pinyin_table: malformed line: %s\n", line.c_str());
      return false;
    }
    bool known = false;
    const Field field = FieldOf(std::string_view(line).substr(tab1 + 1, tab2 - tab1 - 1), known);
    if (!known) continue;
    const UChar32 cp = static_cast<UChar32>(std::stoul(line.substr(2, tab1 - 2), nullptr, 16));
    out[cp].fields[field] = line.substr(tab2 + 1);
  }
  return true;
}

// The reading words of one field value. Every field is a list of space-separated entries; an
// entry may carry dictionary positions before a colon ("0121.040:cháng"), several readings
// separated by commas ("10420.120:dì,de") or a frequency in parentheses ("de(7394)").
std::vector<std::string> FieldWords(const std::string& value) {
  std::vector<std::string> words;
  std::istringstream entries(value);
  std::string entry;
  while (entries >> entry) {
    if (const size_t colon = entry.rfind(':'); colon != std::string::npos)
      entry.erase(0, colon + 1);
    if (const size_t paren = entry.find('('); paren != std::string::npos) entry.erase(paren);
    size_t start = 0;
    while (start <= entry.size()) {
      size_t comma = entry.find(',', start);
      if (comma == std::string::npos) comma = entry.size();
      if (comma > start) words.push_back(entry.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return words;
}

bool PlainReading(const std::string& s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The typed forms of one reading: tone marks removed (NFD, nonspacing marks dropped), lower case,
// and for ü a second form with v. Nothing when the result is not ASCII letters and digits.
std::vector<std::string> TypedForms(const std::string& reading) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF8(reading).toLower(icu::Locale::getRoot()), status);
  if (U_FAILURE(status)) return {};
  std::string plain;
  std::string typed;
  bool umlaut = false;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) == U_NON_SPACING_MARK) {
      if (c == 0x0308 && !typed.empty() && typed.back() == 'u') {
        typed.back() = 'v';
        umlaut = true;
      }
      continue;
    }
    if (c >= 0x80) return {};
    plain.push_back(static_cast<char>(c));
    typed.push_back(static_cast<char>(c));
  }
  if (!PlainReading(plain)) return {};
  std::vector<std::string> forms{plain};
  if (umlaut) forms.push_back(typed);
  return forms;
}

void AddForms(const std::string& reading, std::vector<std::string>& out) {
  for (std::string& form : TypedForms(reading)) {
    if (std::find(out.begin(), out.end(), form) == out.end()) out.push_back(std::move(form));
  }
}

std::vector<std::string> UnihanReadings(const RawReadings& raw) {
  std::vector<std::string> out;
  for (Field field : {kMandarin, kTGHZ2013, kXHC1983, kHanyuPinlu}) {
    for (const std::string& word : FieldWords(raw.fields[field])) AddForms(word, out);
  }
  if (out.empty()) {
    for (const std::string& word : FieldWords(raw.fields[kHanyuPinyin])) AddForms(word, out);
  }
  return out;
}

// The canonical target of a compatibility ideograph, or the character itself.
UChar32 CanonicalTarget(UChar32 cp) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposition;
  if (U_FAILURE(status) || !nfd->getDecomposition(cp, decomposition)) return cp;
  if (decomposition.countChar32() != 1) return cp;
  return decomposition.char32At(0);
}

bool IsHan(UChar32 cp) {
  UErrorCode status = U_ZERO_ERROR;
  return u_charType(cp) != U_UNASSIGNED && uscript_getScript(cp, &status) == USCRIPT_HAN &&
         U_SUCCESS(status);
}

struct Table {
  std::vector<std::string> lists;  // distinct reading lists, readings joined by spaces
  std::vector<std::pair<UChar32, uint32_t>> entries;  // code point, list index; sorted
};

class Builder {
 public:
  Builder(const std::map<UChar32, RawReadings>& unihan, icu::Transliterator& han_latin)
      : unihan_(unihan), han_latin_(han_latin) {}

  std::vector<std::string> Readings(UChar32 cp) {
    const UChar32 target = CanonicalTarget(cp);
    if (target != cp) return Readings(target);
    std::vector<std::string> out;
    if (auto it = unihan_.find(cp); it != unihan_.end()) out = UnihanReadings(it->second);
    if (out.empty()) {
      icu::UnicodeString text(cp);
      han_latin_.transliterate(text);
      std::string latin;
      text.trim().toUTF8String(latin);
      AddForms(latin, out);
      if (!out.empty()) ++transliterated_;
    }
    return out;
  }

  size_t transliterated() const { return transliterated_; }

 private:
  const std::map<UChar32, RawReadings>& unihan_;
  icu::Transliterator& han_latin_;
  size_t transliterated_ = 0;
};

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

bool WriteFile(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "gen_pinyin_table: cannot write %s\n", path);
  return static_cast<bool>(out);
}

constexpr std::string_view kHeader =
    "// Generated by gen_pinyin_table from the Unihan readings; do not edit.\n"
    "#include <cstddef>\n#include <cstdint>\n\n"
    "#include \"app/desktop/internal/searchmatcher/pinyin_table_data.h\"\n\n"
    "namespace zuvi::searchmatcher::internal {\n\n";

std::string TableSource(const Table& table) {
  std::string s(kHeader);
  std::vector<uint32_t> starts;
  s += "const char kReadingText[] =\n";
  std::string line;
  uint32_t offset = 0;
  for (const std::string& list : table.lists) {
    starts.push_back(offset);
    offset += static_cast<uint32_t>(list.size());
    line += list;
    if (line.size() >= 96) {
      s += "    \"" + line + "\"\n";
      line.clear();
    }
  }
  starts.push_back(offset);
  s += "    \"" + line + "\";\n\n";
  auto numbers = [&s](std::string_view type, std::string_view name, const auto& values) {
    s += "const " + std::string(type) + " " + std::string(name) + "[] = {";
    for (size_t i = 0; i < values.size(); ++i) {
      s += (i % 12 == 0) ? "\n    " : " ";
      s += std::to_string(values[i]) + ",";
    }
    s += "\n};\n";
  };
  numbers("uint32_t", "kReadingListStart", starts);
  s += "const size_t kReadingListCount = " + std::to_string(table.lists.size()) + ";\n\n";
  std::vector<uint32_t> code_points;
  std::vector<uint32_t> list_of;
  for (const auto& [cp, list] : table.entries) {
    code_points.push_back(static_cast<uint32_t>(cp));
    list_of.push_back(list);
  }
  numbers("uint32_t", "kHanCodePoints", code_points);
  numbers("uint16_t", "kHanReadingList", list_of);
  s += "const size_t kHanCodePointCount = " + std::to_string(code_points.size()) + ";\n\n";
  s += "}  // namespace zuvi::searchmatcher::internal\n";
  return s;
}

std::string TghzSource(const std::map<UChar32, RawReadings>& unihan) {
  std::string s(kHeader);
  s += "const uint32_t kTghzCodePoints[] = {";
  size_t n = 0;
  for (const auto& [cp, raw] : unihan) {
    if (raw.fields[kTGHZ2013].empty()) continue;
    s += (n % 12 == 0) ? "\n    " : " ";
    s += std::to_string(cp) + ",";
    ++n;
  }
  s += "\n};\nconst size_t kTghzCodePointCount = " + std::to_string(n) + ";\n\n";
  s += "}  // namespace zuvi::searchmatcher::internal\n";
  return s;
}

int Run(const char* unihan_path, const char* table_path, const char* tghz_path) {
  std::string text;
  if (!ReadBzip2(unihan_path, text)) return 1;
  std::map<UChar32, RawReadings> unihan;
  if (!ParseUnihan(text, unihan)) return 1;
  if (unihan.empty()) {
    std::fprintf(stderr, "gen_pinyin_table: no readings in %s\n", unihan_path);
    return 1;
  }

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> han_latin(
      icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || han_latin == nullptr) {
    std::fprintf(stderr, "gen_pinyin_table: ICU has no Han-Latin transliterator: %s\n",
                 u_errorName(status));
    return 1;
  }

  Builder builder(unihan, *han_latin);
  Table table;
  std::map<std::string, uint32_t> list_index;
  for (UChar32 cp = 0; cp <= kMaxCodePoint; ++cp) {
    if (!IsHan(cp)) continue;
    const std::vector<std::string> readings = builder.Readings(cp);
    if (readings.empty()) continue;
    const std::string joined = Join(readings);
    auto [it, added] = list_index.try_emplace(joined, static_cast<uint32_t>(table.lists.size()));
    if (added) table.lists.push_back(joined);
    table.entries.emplace_back(cp, it->second);
  }
  if (table.lists.size() > UINT16_MAX) {
    std::fprintf(stderr, "gen_pinyin_table: %zu reading lists do not fit the index\n",
                 table.lists.size());
    return 1;
  }
  han_latin.reset();
  u_cleanup();

  if (!WriteFile(table_path, TableSource(table)) || !WriteFile(tghz_path, TghzSource(unihan))) {
    return 1;
  }
  std::printf("gen_pinyin_table: %zu characters, %zu reading lists, %zu from Han-Latin\n",
              table.entries.size(), table.lists.size(), builder.transliterated());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: gen_pinyin_table <Unihan_Readings.txt.bz2> <table.cpp> <tghz.cpp>\n");
    return 2;
  }
  return Run(argv[1], argv[2], argv[3]);
}
