#include "app/desktop/internal/quickpanel/x11_atspi.h"

#include <atspi/atspi.h>

#include <cmath>

namespace zuvi::quickpanel {
namespace {

// Owns one GObject reference.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* q) : p(q) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p != nullptr) g_object_unref(p);
  }
  explicit operator bool() const { return p != nullptr; }
};

void Clear(GError*& err) {
  if (err != nullptr) g_error_free(err);
  err = nullptr;
}

std::optional<Rect> Extents(AtspiRect* r) {
  if (r == nullptr) return std::nullopt;
  Rect out{r->x, r->y, r->width, r->height};
  g_free(r);
  return out;
}

class AtspiCaretSource final : public CaretSource {
 public:
  void Start() override {
    ready_ = atspi_init() <= 1;  // 1: already initialised in this process
    if (ready_) atspi_set_timeout(kAtspiCallTimeoutMs, kAtspiCallTimeoutMs);
  }

  std::vector<CaretFinding> Find(const CaretRequest& request) override {
    std::vector<CaretFinding> out;
    if (!ready_ || request.pid <= 0) return out;
    Ref<AtspiAccessible> app(FindApplication(request.pid));
    if (!app) return out;
    Ref<AtspiAccessible> focused(FocusedObject(app.p));
    if (!focused) return out;
    GError* err = nullptr;
    if (Ref<AtspiText> text(atspi_accessible_get_text_iface(focused.p)); text) {
      gint offset = atspi_text_get_caret_offset(text.p, &err);
      Clear(err);
      if (offset >= 0) {
        // The box of the character at the caret; at the end of the text, the right edge of the
        // character before it.
        auto at = Extents(
            atspi_text_get_character_extents(text.p, offset, ATSPI_COORD_TYPE_SCREEN, &err));
        Clear(err);
        if (at && at->Height > 0) {
          out.push_back({AnchorKind::kCaret, Rect{at->X, at->Y, 2, at->Height}, kBaseDPI});
        } else if (offset > 0) {
          auto before = Extents(
              atspi_text_get_character_extents(text.p, offset - 1, ATSPI_COORD_TYPE_SCREEN, &err));
          Clear(err);
          if (before && before->Height > 0) {
            out.push_back({AnchorKind::kCaret,
                           Rect{before->X + before->Width, before->Y, 2, before->Height},
                           kBaseDPI});
          }
        }
      }
    }
    AtspiRole role = atspi_accessible_get_role(focused.p, &err);
    Clear(err);
    if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_COMBO_BOX ||
        role == ATSPI_ROLE_PASSWORD_TEXT) {
      if (Ref<AtspiComponent> comp(atspi_accessible_get_component_iface(focused.p)); comp) {
        auto box = Extents(atspi_component_get_extents(comp.p, ATSPI_COORD_TYPE_SCREEN, &err));
        Clear(err);
        if (box) out.push_back({AnchorKind::kInput, *box, kBaseDPI});
      }
    }
    return out;
  }

 private:
  AtspiAccessible* FindApplication(int64_t pid) {
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    GError* err = nullptr;
    gint n = atspi_accessible_get_child_count(desktop.p, &err);
    Clear(err);
    for (gint i = 0; i < n; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop.p, i, &err);
      Clear(err);
      if (app == nullptr) continue;
      guint app_pid = atspi_accessible_get_process_id(app, &err);
      Clear(err);
      if (static_cast<int64_t>(app_pid) == pid) return app;
      g_object_unref(app);
    }
    return nullptr;
  }

  AtspiAccessible* FocusedObject(AtspiAccessible* app) {
    Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(app));
    if (!collection) return nullptr;
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule = atspi_match_rule_new(
        states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    g_object_unref(states);
    GError* err = nullptr;
    GArray* found = atspi_collection_get_matches(
        collection.p, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &err);
    Clear(err);
    g_object_unref(rule);
    AtspiAccessible* first = nullptr;
    if (found != nullptr) {
      for (guint i = 0; i < found->len; ++i) {
        AtspiAccessible* a = g_array_index(found, AtspiAccessible*, i);
        if (first == nullptr) {
          first = a;
        } else {
          g_object_unref(a);
        }
      }
      g_array_free(found, TRUE);
    }
    return first;
  }

  bool ready_ = false;
};

}  // namespace

std::shared_ptr<CaretSource> NewAtspiCaretSource() { return std::make_shared<AtspiCaretSource>(); }

}  // namespace zuvi::quickpanel
