#include "gui/text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <list>
#include <optional>
#include <ranges>
#include <string>
#include <unordered_map>
#include <utility>

#include "gui/text_fonts.h"
#include "gui/text_laid.h"
#include "gui/text_lead.h"
#include "gui/text_shortening.h"
#include "gui/text_spans.h"

namespace zuvi::gui {

using namespace textlayout;  // NOLINT(google-build-using-namespace): the engine's own parts

namespace {

struct LayoutKey {
  uint64_t text_hash = 0;
  uint64_t span_hash = 0;
  uint16_t family = 0, language = 0, weight = 0;
  uint8_t max_lines = 0;
  uint8_t align = 0;
  uint8_t single_line = 0;
  uint8_t features = 0;
  uint8_t colours = 0;  // the spans' colours are in the layout (see ColoursInLayout)
  float size = 0, letter_spacing = 0, width = 0;
  friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
};

struct FontKey {
  uint16_t family, language, weight;
  float size;
  friend bool operator==(const FontKey&, const FontKey&) = default;
};

struct FontMetrics {
  float ascent = 0, descent = 0;
};

struct Entry {
  LayoutKey key;
  std::string text;
  LayoutText laid;          // what the layout holds (LayoutText)
  std::vector<Span> spans;  // the spans the layout holds (ShapingSpan)
  PangoLayout* layout = nullptr;
  TextMetrics metrics;
  Rect ink;  // what the glyphs cover as drawn, from the text's origin (may reach past its rows)
  uint64_t used_frame = 0;
  // Nothing was wrapped or elided, every line runs left to right from the start: the layout is
  // the one Pango makes at any width the text fits in (WidthFree).
  bool width_free = false;
  float longest_word = -1;  // LongestWordWidth, once asked (negative: not yet)
};

// The hash of what a layout is shaped from except its width, under which the layouts of a text
// at every width are found together (a text that fits is the same layout at any wider width).
uint64_t HashStyle(const LayoutKey& k) {
  uint64_t h = Mix(k.text_hash, k.span_hash);
  h = Mix(h, (uint64_t(k.family) << 32) | (uint64_t(k.language) << 16) | k.weight);
  h = Mix(h, (uint64_t(k.features) << 24) | (uint64_t(k.max_lines) << 16) |
                 (uint64_t(k.align) << 8) | k.single_line);
  uint32_t a, b;
  std::memcpy(&a, &k.size, 4);
  std::memcpy(&b, &k.letter_spacing, 4);
  h = Mix(h, a);
  h = Mix(h, b);
  return h;
}

bool SameStyle(const LayoutKey& a, const LayoutKey& b) {
  return a.text_hash == b.text_hash && a.span_hash == b.span_hash && a.family == b.family &&
         a.language == b.language && a.weight == b.weight && a.max_lines == b.max_lines &&
         a.align == b.align && a.single_line == b.single_line && a.features == b.features &&
         a.size == b.size && a.letter_spacing == b.letter_spacing;
}

// Whether the layout is the one Pango would make at any width its text fits in: start-aligned,
// nothing wrapped or elided, no more lines than the limit, and every line left to right (a line
// right to left is placed against the far end of the width).
bool WidthFree(PangoLayout* layout, const TextProps& p) {
  if (p.align != TextAlign::kStart || pango_layout_is_wrapped(layout) ||
      pango_layout_is_ellipsized(layout)) {
    return false;
  }
  if (p.max_lines > 0 && pango_layout_get_line_count(layout) > p.max_lines) return false;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
    if (static_cast<PangoLayoutLine*>(l->data)->resolved_dir != PANGO_DIRECTION_LTR) return false;
  }
  return true;
}

double ToDouble(uint8_t v) { return v / 255.0; }

}  // namespace

struct TextEngine::Impl {
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  const std::vector<std::string>* families = nullptr;
  const std::vector<std::string>* languages = nullptr;
  // Most recently used first; the index finds a text's layouts at every width by HashStyle.
  std::list<Entry> lru;
  std::unordered_multimap<uint64_t, std::list<Entry>::iterator> index;
  size_t capacity = 0;
  uint64_t shaped_bytes = 0;
  std::vector<std::pair<FontKey, FontMetrics>> metrics;
  float device_scale = 0;
  uint64_t frame = 1;

  std::string_view Family(uint16_t i) const {
    return families && i < families->size() ? std::string_view((*families)[i])
                                            : std::string_view("Inter, Noto Sans CJK SC");
  }
  std::string_view Lang(uint16_t i) const {
    return languages && i < languages->size() ? std::string_view((*languages)[i])
                                              : std::string_view("zh-cn");
  }

  PangoFontDescription* Describe(uint16_t family, uint16_t weight, float size) const {
    PangoFontDescription* d = pango_font_description_new();
    std::string fam = ExpandFamilies(Family(family));
    pango_font_description_set_family(d, fam.c_str());
    pango_font_description_set_weight(d, PangoWeight(weight));
    pango_font_description_set_absolute_size(d, double(size) * PANGO_SCALE);
    return d;
  }

  FontMetrics Metrics(const TextProps& p) {
    FontKey k{p.family, p.language, p.weight, p.size};
    for (const auto& [key, m] : metrics) {
      if (key == k) return m;
    }
    PangoFontDescription* d = Describe(p.family, p.weight, p.size);
    std::string lang(Lang(p.language));
    PangoFontMetrics* fm =
        pango_context_get_metrics(context, d, pango_language_from_string(lang.c_str()));
    FontMetrics m{float(pango_font_metrics_get_ascent(fm)) / PANGO_SCALE,
                  float(pango_font_metrics_get_descent(fm)) / PANGO_SCALE};
    pango_font_metrics_unref(fm);
    pango_font_description_free(d);
    metrics.emplace_back(k, m);
    return m;
  }

  float LineHeight(const TextProps& p) {
    if (p.line_height > 0) return p.line_height;
    FontMetrics m = Metrics(p);
    return std::ceil(m.ascent + m.descent);
  }

  Entry& Get(const Tree& tree, const Node& n, float max_width) {
    std::string_view text = tree.Text(n);
    std::span<const Span> spans = tree.Spans(n);
    const TextProps& p = n.text;
    bool single = (n.flags & kFlagSingleLine) != 0;
    const bool colours = ColoursInLayout(p, single, max_width);
    LayoutKey k;
    k.text_hash = tree.TextHash(n);
    k.span_hash = HashSpans(spans, colours);
    k.colours = colours;
    k.family = p.family;
    k.language = p.language;
    k.weight = p.weight;
    k.max_lines = p.max_lines;
    k.align = uint8_t(p.align);
    k.single_line = single;
    k.features = p.features;
    k.size = p.size;
    k.letter_spacing = p.letter_spacing;
    k.width = max_width < 0 ? -1.0f : max_width;
    const uint64_t h = HashStyle(k);
    auto in_layout = [colours](const Span& s) { return ShapingSpan(s, colours); };
    auto same_spans = [&](const Entry& e) {
      auto want = spans | std::views::filter(in_layout);
      return std::ranges::equal(want, e.spans, [colours](const Span& a, const Span& b) {
        return SameInLayout(a, b, colours);
      });
    };
    // The layout at this width, else one laid out at another width the text fits in at this one
    // too (a text is measured in the room it is offered, then drawn at the width it took).
    std::list<Entry>::iterator found = lru.end();
    auto [lo, hi] = index.equal_range(h);
    for (auto it = lo; it != hi; ++it) {
      Entry& e = *it->second;
      if (!SameStyle(e.key, k) || e.text != text || !same_spans(e)) continue;
      if (e.key.width == k.width && e.key.colours == k.colours) {
        found = it->second;
        break;
      }
      // Without spans in the layout, keeping colours in it or not shapes the same.
      const bool fits = k.width < 0 || e.metrics.width <= k.width;
      if (e.width_free && fits && (e.key.colours == k.colours || e.spans.empty())) {
        found = it->second;
      }
    }
    if (found != lru.end()) {
      found->used_frame = frame;
      lru.splice(lru.begin(), lru, found);
      return *found;
    }
    if (lru.size() >= capacity) Evict();
    lru.emplace_front();
    Entry& e = lru.front();
    e.key = k;
    e.text.assign(text);
    std::ranges::copy(spans | std::views::filter(in_layout), std::back_inserter(e.spans));
    e.used_frame = frame;
    if (!single && max_width >= 0 && p.max_lines > 0) e.laid = LayoutText::Join(e.text);
    if (single && max_width >= 0) {
      if (std::optional<size_t> lead = KeptLead(e, p, max_width)) {
        e.laid = LayoutText::Lead(e.text, *lead);
      }
    }
    e.layout = BuildShown(e, p, single, max_width);
    Measure(e, p);
    // A layout cut at a line break holds an ellipsis that its width placed.
    e.width_free = WidthFree(e.layout, p) && !e.laid.cut && !e.laid.lead;
    index.emplace(h, lru.begin());
    return e;
  }

  // Where the single line of the entry's text begins for its first kept span to show in
  // max_width (see KeptSpanLead); none when it begins at the start.
  std::optional<size_t> KeptLead(const Entry& e, const TextProps& p, float max_width) {
    auto kept = std::ranges::find_if(e.spans, [&](const Span& s) {
      return s.style.keep_shown && s.begin < s.end && s.end <= e.text.size();
    });
    if (kept == e.spans.end()) return std::nullopt;
    PangoLayout* head = Build(e, p, true, -1, std::string_view(e.text).substr(0, kept->end));
    PangoLayout* dots = Build(Entry{}, p, true, -1, LayoutText::kEllipsis);
    shaped_bytes += kept->end + LayoutText::kEllipsis.size();
    PangoRectangle ellipsis;
    pango_layout_get_extents(dots, nullptr, &ellipsis);
    std::optional<size_t> lead = KeptSpanLead(head, e.text, kept->begin, kept->end, max_width,
                                              float(ellipsis.width) / PANGO_SCALE);
    g_object_unref(dots);
    g_object_unref(head);
    return lead;
  }

  // Drops the least recently used layout.
  void Evict() {
    if (lru.empty()) return;
    Erase(std::prev(lru.end()));
  }

  void Erase(std::list<Entry>::iterator at) {
    auto [lo, hi] = index.equal_range(HashStyle(at->key));
    for (auto it = lo; it != hi; ++it) {
      if (it->second == at) {
        index.erase(it);
        break;
      }
    }
    g_object_unref(at->layout);
    lru.erase(at);
  }

  // The layout of the entry's text, or of as much of its beginning as the layout shows when it
  // ends in an ellipsis: a long text in a row or a card shows a line or a few of it, and shaping
  // the rest would cost as much again for every kilobyte that is never drawn.
  PangoLayout* BuildShown(Entry& e, const TextProps& p, bool single, float max_width) {
    // Fewer paragraphs than the limit has lines are laid out as paragraphs while their lines
    // keep within it; past it, and with more paragraphs, as one paragraph (LayoutText).
    if (!e.laid.breaks.empty() && e.laid.breaks.size() < size_t(p.max_lines)) {
      LayoutText joined = std::exchange(e.laid, LayoutText{});
      PangoLayout* paragraphs = BuildShownAs(e, p, single, max_width);
      if (pango_layout_get_line_count(paragraphs) <= p.max_lines) return paragraphs;
      g_object_unref(paragraphs);
      e.laid = std::move(joined);
    }
    return BuildShownAs(e, p, single, max_width);
  }

  // BuildShown of the text as e.laid has it.
  PangoLayout* BuildShownAs(Entry& e, const TextProps& p, bool single, float max_width) {
    if (ColoursInLayout(p, single, max_width) && p.size > 0) {
      const size_t per_line = size_t(std::ceil(max_width / (0.25f * p.size)));
      // A line that begins at its lead shows the text from there.
      const size_t from = e.laid.lead.value_or(0);
      const size_t shown = from + ShownBytesAtMost(std::string_view(e.text).substr(from),
                                                   single ? 1 : p.max_lines, per_line, !single);
      // The ellipsis must begin a margin before the cut, which may fall back a character.
      const std::string_view near =
          std::string_view(e.text).substr(from, shown - from + kElisionMargin);
      size_t budget = shown + ElisionMargin(near) + 4;
      while (budget < e.text.size()) {
        const size_t cut = CharBoundary(e.text, budget);
        const std::string_view shown = e.laid.Of(e.text).substr(0, e.laid.ToLayout(cut));
        PangoLayout* layout = Build(e, p, single, max_width, shown);
        shaped_bytes += cut;
        if (std::optional<size_t> at = LineBreakShown(e.laid, layout, shown, p.max_lines)) {
          g_object_unref(layout);
          return BuildCut(e, p, max_width, *at);
        }
        if (HidesTheRest(layout, shown, single) ||
            (!single && KeepsShownLines(layout, shown, p.max_lines))) {
          return layout;
        }
        g_object_unref(layout);
        budget *= 2;
      }
    }
    shaped_bytes += e.text.size();
    const std::string_view whole = e.laid.Of(e.text);
    PangoLayout* layout = Build(e, p, single, max_width, whole);
    if (std::optional<size_t> at = LineBreakShown(e.laid, layout, whole, p.max_lines)) {
      g_object_unref(layout);
      return BuildCut(e, p, max_width, *at);
    }
    return layout;
  }

  // Pango gives the last line under a limit all the text left, line breaks and all, and elides
  // only what does not fit: the next paragraph would show on it. Where the limit's last line
  // shows a line break with text after it, the layout holds the text up to that break and an
  // ellipsis instead.
  PangoLayout* BuildCut(Entry& e, const TextProps& p, float max_width, size_t at) {
    e.laid.Cut(at);
    shaped_bytes += at;
    return Build(e, p, false, max_width, e.laid.joined);
  }

  // The layout of text (the entry's laid-out text, LayoutText, or its beginning).
  PangoLayout* Build(const Entry& e, const TextProps& p, bool single, float max_width,
                     std::string_view text) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    PangoFontDescription* d = Describe(p.family, p.weight, p.size);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    PangoAttrList* attrs = pango_attr_list_new();
    std::string lang(Lang(p.language));
    pango_attr_list_insert(attrs,
                           pango_attr_language_new(pango_language_from_string(lang.c_str())));
    // A line broken inside a word (a long link, a path, code) shows the text as it is, with no
    // hyphen that the text does not hold.
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    if (p.features & kFeatureTabularFigures) {
      pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
    }
    if (p.letter_spacing != 0) {
      pango_attr_list_insert(attrs,
                             pango_attr_letter_spacing_new(int(p.letter_spacing * PANGO_SCALE)));
    }
    for (const Span& s : e.spans) {
      if (s.style.weight != 0) {
        PangoAttribute* a = pango_attr_weight_new(PangoWeight(s.style.weight));
        a->start_index = guint(e.laid.ToLayout(s.begin));
        a->end_index = guint(e.laid.ToLayout(s.end));
        pango_attr_list_insert(attrs, a);
      }
    }
    if (e.key.colours) AddColourAttrs(attrs, e.spans, e.laid);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    switch (p.align) {
      case TextAlign::kCenter:
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        break;
      case TextAlign::kEnd:
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
        break;
      default:
        break;
    }
    if (single) {
      pango_layout_set_single_paragraph_mode(layout, TRUE);
      if (max_width >= 0) {
        pango_layout_set_width(layout, int(max_width * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_height(layout, -1);
      }
    } else if (max_width >= 0) {
      pango_layout_set_width(layout, int(max_width * PANGO_SCALE));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      if (p.max_lines > 0) {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_height(layout, -int(p.max_lines));
      }
    }
    return layout;
  }

  void Measure(Entry& e, const TextProps& p) {
    int lines = pango_layout_get_line_count(e.layout);
    PangoRectangle logical;
    pango_layout_get_extents(e.layout, nullptr, &logical);
    if (p.max_lines > 0 && lines > p.max_lines) {
      // Paragraphs past the limit are not drawn, and their lines take no room.
      lines = p.max_lines;
      logical = ShownExtents(e.layout, lines);
    }
    float lh = LineHeight(p);
    FontMetrics fm = Metrics(p);
    // Pango leaves the spacing after the last letter out of the logical width but counts it when
    // it decides whether a line fits its width: without it, a text laid out at its own measured
    // width could be ellipsized to "…".
    float trailing = std::max(0.0f, p.letter_spacing);
    e.metrics.width =
        e.text.empty() ? 0.0f : std::ceil(float(logical.width) / PANGO_SCALE + trailing);
    e.metrics.lines = e.text.empty() ? 1 : lines;
    e.metrics.height = lh * float(e.metrics.lines);
    // Each line is centred in its fixed height on the primary font's metrics, so lines with CJK or
    // emoji fallback keep the same baseline.
    e.metrics.baseline = std::round((lh - (fm.ascent + fm.descent)) / 2 + fm.ascent);
    e.ink = InkOfRows(e, lh);
  }

  // The logical extents of the layout's first `lines` lines.
  static PangoRectangle ShownExtents(PangoLayout* layout, int lines) {
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    int left = 0, right = 0;
    for (int line_no = 0; line_no < lines; ++line_no) {
      PangoRectangle r;
      pango_layout_iter_get_line_extents(iter, nullptr, &r);
      left = line_no == 0 ? r.x : std::min(left, r.x);
      right = line_no == 0 ? r.x + r.width : std::max(right, r.x + r.width);
      if (!pango_layout_iter_next_line(iter)) break;
    }
    pango_layout_iter_free(iter);
    return PangoRectangle{left, 0, right - left, 0};
  }

  // The glyphs' ink of the rows drawn, each line placed as Draw places it: at its fixed row and
  // the layout's horizontal offset. Marks stacked above a letter or descenders under a tight line
  // height reach past the rows.
  static Rect InkOfRows(const Entry& e, float lh) {
    Rect out;
    PangoLayoutIter* iter = pango_layout_get_iter(e.layout);
    int line_no = 0;
    do {
      if (line_no >= e.metrics.lines) break;
      PangoRectangle logical, ink;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      pango_layout_line_get_extents(pango_layout_iter_get_line_readonly(iter), &ink, nullptr);
      if (ink.width > 0 && ink.height > 0) {
        const float s = PANGO_SCALE;
        out = out.Union(Rect{float(logical.x + ink.x) / s,
                             float(line_no) * lh + e.metrics.baseline + float(ink.y) / s,
                             float(ink.width) / s, float(ink.height) / s});
      }
      ++line_no;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return out;
  }
};

TextEngine::TextEngine(size_t cache_capacity) : impl_(std::make_unique<Impl>()) {
  impl_->capacity = std::max<size_t>(1, cache_capacity);
  impl_->font_map = pango_cairo_font_map_new();
  impl_->context = pango_font_map_create_context(impl_->font_map);
  cairo_font_options_t* opts = cairo_font_options_create();
  // Unhinted metrics keep measurements the same at every device scale.
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(impl_->context, opts);
  cairo_font_options_destroy(opts);
  pango_context_set_round_glyph_positions(impl_->context, FALSE);
}

TextEngine::~TextEngine() {
  for (Entry& e : impl_->lru) g_object_unref(e.layout);
  g_object_unref(impl_->context);
  g_object_unref(impl_->font_map);
}

void TextEngine::SetTables(const std::vector<std::string>* families,
                           const std::vector<std::string>* languages) {
  impl_->families = families;
  impl_->languages = languages;
}

TextMetrics TextEngine::Measure(const Tree& tree, const Node& node, float max_width) {
  return impl_->Get(tree, node, max_width).metrics;
}

float TextEngine::LongestWordWidth(const Tree& tree, const Node& node) {
  if (tree.Text(node).empty()) return 0;
  Entry& e = impl_->Get(tree, node, -1);
  if (e.longest_word < 0) {
    // Laid out at no width with breaks between words only, every word takes a line of its own
    // (none is broken): the widest line is the widest word.
    PangoLayout* words = pango_layout_copy(e.layout);
    pango_layout_set_width(words, 0);
    pango_layout_set_wrap(words, PANGO_WRAP_WORD);
    pango_layout_set_ellipsize(words, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_height(words, -1);
    PangoRectangle logical;
    pango_layout_get_extents(words, nullptr, &logical);
    g_object_unref(words);
    // As Measure counts it: the spacing after the last letter takes room when a line is fitted.
    const float trailing = std::max(0.0f, node.text.letter_spacing);
    e.longest_word = std::ceil(float(logical.width) / PANGO_SCALE + trailing);
  }
  return e.longest_word;
}

size_t TextEngine::IndexAtX(const Tree& tree, const Node& node, float x) {
  float content_w = std::max(0.0f, node.geo.w - node.layout.padding.Horizontal());
  Entry& e = impl_->Get(tree, node, content_w);
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(e.layout, int(x * PANGO_SCALE), 0, &index, &trailing);
  const char* text = pango_layout_get_text(e.layout);
  const char* p = text + index;
  for (; trailing > 0 && *p; --trailing) p = g_utf8_next_char(p);
  return e.laid.FromLayout(size_t(p - text));
}

size_t TextEngine::IndexAt(const Tree& tree, const Node& node, float x, float y) {
  float content_w = std::max(0.0f, node.geo.w - node.layout.padding.Horizontal());
  Entry& e = impl_->Get(tree, node, content_w);
  if (y < 0) return 0;
  // Lines are drawn at the fixed line height, so the row comes from it, not from Pango's extents.
  int line = int(y / impl_->LineHeight(node.text));
  if (line >= e.metrics.lines) return e.text.size();
  PangoLayoutIter* iter = pango_layout_get_iter(e.layout);
  for (int i = 0; i < line && pango_layout_iter_next_line(iter); ++i) {
  }
  PangoRectangle logical;
  pango_layout_iter_get_line_extents(iter, nullptr, &logical);
  pango_layout_iter_free(iter);
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(e.layout, int(x * PANGO_SCALE), logical.y + logical.height / 2, &index,
                           &trailing);
  const char* text = pango_layout_get_text(e.layout);
  const char* p = text + index;
  for (; trailing > 0 && *p; --trailing) p = g_utf8_next_char(p);
  size_t at = size_t(p - text);
  // Past the end of a line that a line break ends: the end of its own text, on that line.
  int hit_line = 0;
  pango_layout_index_to_line_x(e.layout, index, FALSE, &hit_line, nullptr);
  if (PangoLayoutLine* hit = pango_layout_get_line_readonly(e.layout, hit_line)) {
    at = std::min(at, EndOfLineText(text, hit));
  }
  return e.laid.FromLayout(at);
}

Rect TextEngine::CaretAt(const Tree& tree, const Node& node, size_t byte) {
  float content_w = std::max(0.0f, node.geo.w - node.layout.padding.Horizontal());
  Entry& e = impl_->Get(tree, node, content_w);
  // The layout may hold only the beginning of a long elided text.
  const size_t shaped = std::strlen(pango_layout_get_text(e.layout));
  int index = int(std::min(e.laid.ToLayout(byte), shaped));
  int line = 0, x_in_line = 0;
  pango_layout_index_to_line_x(e.layout, index, FALSE, &line, &x_in_line);
  PangoRectangle pos;
  pango_layout_index_to_pos(e.layout, index, &pos);
  // Rows are drawn at the fixed line height (as IndexAt reads them), so y comes from the row.
  float lh = impl_->LineHeight(node.text);
  return Rect{float(pos.x) / PANGO_SCALE, float(line) * lh, 0, lh};
}

std::pair<size_t, size_t> TextEngine::ShownBytes(const Tree& tree, const Node& node) {
  float content_w = std::max(0.0f, node.geo.w - node.layout.padding.Horizontal());
  Entry& e = impl_->Get(tree, node, content_w);
  const size_t first = e.laid.lead.value_or(0);
  size_t end = e.text.size();
  // The last line drawn ends the shown text: at its ellipsis, or at its end when lines after it
  // are not drawn.
  const int lines = pango_layout_get_line_count(e.layout);
  const int last = std::min(lines, e.metrics.lines) - 1;
  if (PangoLayoutLine* line =
          last >= 0 ? pango_layout_get_line_readonly(e.layout, last) : nullptr) {
    const auto [elided_from, elided_to] = ElidedBytes(line);
    if (elided_to > elided_from) {
      end = e.laid.FromLayout(size_t(elided_from));
    } else if (e.laid.cut) {
      end = e.laid.FromLayout(*e.laid.cut);
    } else if (last + 1 < lines) {
      end = e.laid.FromLayout(size_t(line->start_index + line->length));
    }
  }
  return {first, std::max(first, std::min(end, e.text.size()))};
}

Rect TextEngine::InkBounds(const Tree& tree, const Node& node, float width) {
  if (node.text_len == 0) return {};
  const Insets& pad = node.layout.padding;
  Rect ink = impl_->Get(tree, node, std::max(0.0f, width - pad.Horizontal())).ink;
  if (ink.Empty()) return {};
  return Rect{ink.x + pad.left, ink.y + pad.top, ink.w, ink.h};
}

void TextEngine::SetDeviceScale(cairo_t* cr, float scale) {
  if (scale == impl_->device_scale) return;
  impl_->device_scale = scale;
  pango_cairo_update_context(cr, impl_->context);
  // Layouts made under the old context would keep stale font choices.
  for (Entry& e : impl_->lru) pango_layout_context_changed(e.layout);
}

void TextEngine::Draw(cairo_t* cr, const Tree& tree, const Node& node, float x, float y,
                      float width) {
  Impl& im = *impl_;
  float content_w = std::max(0.0f, width - node.layout.padding.Horizontal());
  // The same width the layout measured with, so the lines match what was sized.
  Entry& e = im.Get(tree, node, content_w);
  const TextProps& p = node.text;
  float lh = im.LineHeight(p);
  x += node.layout.padding.left;
  y += node.layout.padding.top;
  cairo_set_source_rgba(cr, ToDouble(p.color.r), ToDouble(p.color.g), ToDouble(p.color.b),
                        ToDouble(p.color.a));
  // The node's own spans: the layout may have been shaped for other colours.
  const std::span<const Span> spans = tree.Spans(node);
  PangoAttrList* colours = nullptr;
  // A layout without spans holds no colours, whatever the width it was asked for kept.
  if ((!e.key.colours || e.spans.empty()) &&
      std::ranges::any_of(spans, [](const Span& s) { return !s.style.color.Transparent(); })) {
    colours = pango_attr_list_new();
    AddColourAttrs(colours, spans, e.laid);
  }
  // Only the rows within the clip are drawn: a long text in a scroll view lies mostly outside
  // it. A row's glyphs may reach a little past its own height, so one more row either side is.
  double clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;
  cairo_clip_extents(cr, &clip_x0, &clip_y0, &clip_x1, &clip_y1);
  PangoLayoutIter* iter = pango_layout_get_iter(e.layout);
  int line_no = 0;
  do {
    if (line_no >= e.metrics.lines) break;
    const double row_top = y + double(line_no) * lh;
    if (row_top - lh > clip_y1) break;
    if (row_top + 2 * lh < clip_y0) {
      ++line_no;
      continue;
    }
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    float line_x = x + float(logical.x) / PANGO_SCALE;
    float baseline = y + float(line_no) * lh + e.metrics.baseline;
    // Span backgrounds under the glyphs. The text an ellipsis hides has none: the ellipsis
    // shows no part of it, and measuring inside it walks the whole hidden text.
    const int start = line->start_index;
    const int end = int(EndOfLineText(pango_layout_get_text(e.layout), line));
    const auto [elided_from, elided_to] = ElidedBytes(line);
    const double top = y + line_no * lh + 1, h = lh - 2;
    bool coloured = false;
    for (const Span& s : spans) {
      const int begin = int(e.laid.ToLayout(s.begin)), stop = int(e.laid.ToLayout(s.end));
      coloured = coloured || (colours != nullptr && !s.style.color.Transparent() && begin < end &&
                              stop > start);
      if (s.style.background.Transparent()) continue;
      const int from = std::max(begin, start), to = std::min(stop, end);
      if (to <= from) continue;
      const Color& bg = s.style.background;
      cairo_save(cr);
      cairo_set_source_rgba(cr, ToDouble(bg.r), ToDouble(bg.g), ToDouble(bg.b), ToDouble(bg.a));
      const double radius = s.style.background_radius;
      if (elided_to > elided_from) {
        if (from < elided_from) {
          SpanBoxes(cr, line, from, std::min(to, elided_from), radius, x, top, h);
        }
        if (to > elided_to) SpanBoxes(cr, line, std::max(from, elided_to), to, radius, x, top, h);
      } else {
        SpanBoxes(cr, line, from, to, radius, x, top, h);
      }
      cairo_fill(cr);
      cairo_restore(cr);
    }
    cairo_move_to(cr, line_x, baseline);
    if (coloured) {
      ShowLineColoured(cr, line, pango_layout_get_text(e.layout), colours);
    } else {
      pango_cairo_show_layout_line(cr, line);
    }
    ++line_no;
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  if (colours != nullptr) pango_attr_list_unref(colours);
}

size_t TextEngine::cache_size() const { return impl_->lru.size(); }

uint64_t TextEngine::shaped_bytes() const { return impl_->shaped_bytes; }

void TextEngine::EndFrame(int frames) {
  Impl& im = *impl_;
  ++im.frame;
  if (im.lru.size() < 2048) return;
  // Least recently used last: the layouts left unused for that long are at the end.
  while (!im.lru.empty() && im.frame - im.lru.back().used_frame > uint64_t(frames)) {
    im.Erase(std::prev(im.lru.end()));
  }
}

}  // namespace zuvi::gui
