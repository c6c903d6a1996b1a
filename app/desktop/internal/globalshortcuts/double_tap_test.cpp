#include "app/desktop/internal/globalshortcuts/double_tap.h"

#include <gtest/gtest.h>

#include <vector>

namespace zuvi::globalshortcuts {
namespace {

constexpr unsigned kCtrlL = 37, kCtrlR = 105, kShift = 50, kA = 38;

struct Event {
  int64_t t;
  unsigned code;
  bool press;
};

// A tap of a key: press at t, release at t + 30.
std::vector<Event> Tap(int64_t t, unsigned code = kCtrlL) {
  return {{t, code, true}, {t + 30, code, false}};
}

std::vector<Event> Join(std::initializer_list<std::vector<Event>> parts) {
  std::vector<Event> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DoubleTap, Table) {
  struct Case {
    const char* name;
    std::vector<unsigned> down;  // keys down at the start
    std::vector<Event> events;
    std::vector<int64_t> fires;  // times of the events that complete a double tap
  };
  const Case cases[] = {
      {"two taps, releases 400 ms apart", {}, Join({Tap(0), Tap(400)}), {430}},
      {"releases 401 ms apart", {}, Join({Tap(0), Tap(401)}), {}},
      {"a third tap starts a new pair",
       {},
       Join({Tap(0), Tap(100), Tap(200), Tap(300)}),
       {130, 330}},
      {"a late second tap is the first of a new pair",
       {},
       Join({Tap(0), Tap(500), Tap(700)}),
       {730}},
      {"left and right keys of the modifier alike", {}, Join({Tap(0), Tap(100, kCtrlR)}), {130}},
      {"both keys of the modifier in one tap",
       {},
       {{0, kCtrlL, true},
        {10, kCtrlR, true},
        {20, kCtrlL, false},
        {30, kCtrlR, false},
        {100, kCtrlL, true},
        {130, kCtrlL, false}},
       {130}},
      {"auto-repeat of the modifier is one press",
       {},
       {{0, kCtrlL, true},
        {10, kCtrlL, true},
        {20, kCtrlL, true},
        {30, kCtrlL, false},
        {100, kCtrlL, true},
        {130, kCtrlL, false}},
       {130}},
      {"another key tapped between the taps", {}, Join({Tap(0), Tap(50, kA), Tap(100)}), {}},
      {"another key during the second tap",
       {},
       Join({Tap(0),
             {{100, kCtrlL, true}, {110, kA, true}, {120, kA, false}, {130, kCtrlL, false}}}),
       {}},
      {"the modifier held while Shift is pressed never counts",
       {},
       Join({{{0, kCtrlL, true}, {10, kShift, true}, {20, kShift, false}, {30, kCtrlL, false}},
             Tap(100),
             Tap(200)}),
       {230}},
      {"another key held throughout", {kShift}, Join({Tap(0), Tap(100)}), {}},
      {"another key held at the start counts once released",
       {kShift},
       Join({{{0, kShift, false}}, Tap(10), Tap(100)}),
       {130}},
      {"the modifier held at the start does not count",
       {kCtrlL},
       Join({{{0, kCtrlL, false}}, Tap(100), Tap(200)}),
       {230}},
      {"a release of a modifier held at the start, then one tap",
       {kCtrlL},
       Join({{{0, kCtrlL, false}}, Tap(100)}),
       {}},
      {"a tap that began while the start key was held",
       {kCtrlL},
       Join({{{0, kCtrlR, true}, {10, kCtrlL, false}, {20, kCtrlR, false}}, Tap(100)}),
       {}},
  };
  for (const Case& c : cases) {
    const unsigned ctrl[] = {kCtrlL, kCtrlR};
    DoubleTap tap(ctrl, c.down);
    std::vector<int64_t> fired;
    for (const Event& e : c.events) {
      if (tap.Key(e.code, e.press, e.t)) fired.push_back(e.t);
    }
    EXPECT_EQ(fired, c.fires) << c.name;
  }
}

}  // namespace
}  // namespace zuvi::globalshortcuts
