// The fixture of the kit's accessibility tests: one headless frame's accessible tree, checked
// against a table of what its elements must expose.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "base/clock.h"
#include "gui/accessibility.h"
#include "gui/headless_host.h"

namespace zuvi::desktopkit::accesstest {

using gui::AccessibleNode;
using gui::AccessRelations;
using gui::Role;

inline constexpr uint16_t kSel = gui::kStateSelected;

// What one element must expose; a state left unset in `defined` must be absent. An empty key
// finds the element by its role and name instead.
struct Expect {
  std::string key;
  Role role;
  std::string name;
  uint16_t defined = 0;
  uint16_t states = 0;
  bool disabled = false;
};

class KitAccessibilityTest : public ::testing::Test {
 protected:
  gui::AccessibleTree Frame(std::function<void(gui::Ui&)> view) {
    host_.SetView(std::move(view));
    return Settled();
  }
  // The tree after two more frames of the same view (after input, say).
  gui::AccessibleTree Settled() {
    host_.Frame();
    host_.Frame();
    return host_.Accessibility();
  }
  void Check(const gui::AccessibleTree& t, const std::vector<Expect>& table) {
    for (const Expect& e : table) {
      SCOPED_TRACE(e.key.empty() ? e.name : e.key);
      const AccessibleNode* n = e.key.empty() ? t.FindNamed(e.role, e.name) : t.FindKey(e.key);
      ASSERT_NE(n, nullptr) << t.Dump();
      EXPECT_EQ(n->role, e.role) << gui::RoleName(n->role);
      EXPECT_EQ(n->name, e.name);
      EXPECT_EQ(n->defined & e.defined, e.defined);
      EXPECT_EQ(n->states & e.defined, e.states);
      EXPECT_EQ(n->disabled, e.disabled);
    }
  }
  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{900, 700}, 1}};
  Kit kit_ = For(false);
};

}  // namespace zuvi::desktopkit::accesstest
