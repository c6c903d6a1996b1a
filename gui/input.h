// Input events as hosts deliver them to a window: pointer, wheel, keys and committed text.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <string>

#include "gui/geometry.h"
#include "gui/tree.h"

namespace zuvi::gui {

enum class PointerButton : uint8_t { kLeft, kMiddle, kRight };

enum class KeyCode : uint16_t {
  kUnknown = 0,
  kTab,
  kEnter,
  kEscape,
  kSpace,
  kBackspace,
  kDelete,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kInsert,
  kMinus,
  kEqual,
  kComma,
  kPeriod,
  kSlash,
  kSemicolon,
  kQuote,
  kBracketLeft,
  kBracketRight,
  kBackslash,
  kBackquote,
  kA = 0x41,
  kB,
  kC,
  kD,
  kE,
  kF,
  kG,
  kH,
  kI,
  kJ,
  kK,
  kL,
  kM,
  kN,
  kO,
  kP,
  kQ,
  kR,
  kS,
  kT,
  kU,
  kV,
  kW,
  kX,
  kY,
  kZ,
  k0 = 0x30,
  k1,
  k2,
  k3,
  k4,
  k5,
  k6,
  k7,
  k8,
  k9,
  kF1 = 0x100,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
};

// Modifier set.
enum Mod : uint8_t {
  kModNone = 0,
  kModShift = 1 << 0,
  kModCtrl = 1 << 1,
  kModAlt = 1 << 2,
  kModSuper = 1 << 3,
};

// Whether a press of key (without Ctrl, Alt or Super) types a character: letters, digits, the
// space bar and the punctuation keys.
constexpr bool ProducesText(KeyCode key) {
  const auto k = static_cast<uint16_t>(key);
  return (k >= static_cast<uint16_t>(KeyCode::kA) && k <= static_cast<uint16_t>(KeyCode::kZ)) ||
         (k >= static_cast<uint16_t>(KeyCode::k0) && k <= static_cast<uint16_t>(KeyCode::k9)) ||
         key == KeyCode::kSpace ||
         (k >= static_cast<uint16_t>(KeyCode::kMinus) &&
          k <= static_cast<uint16_t>(KeyCode::kBackquote));
}

struct KeyChord {
  KeyCode key = KeyCode::kUnknown;
  uint8_t mods = kModNone;
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

struct InputEvent {
  enum class Type : uint8_t {
    kPointerMove,
    kPointerDown,
    kPointerUp,
    kPointerLeave,  // the pointer left the window
    kWheel,         // delta in logical pixels, positive = content moves up/left (scroll down/right)
    kKeyDown,
    kKeyUp,
    kText,         // committed text input (UTF-8)
    kTextEditing,  // the input method's preedit (UTF-8; empty ends the composition)
  };
  Type type = Type::kPointerMove;
  int64_t time_ms = 0;
  Point pos;  // logical pixels, window coordinates
  PointerButton button = PointerButton::kLeft;
  Point wheel;
  KeyCode key = KeyCode::kUnknown;
  uint8_t mods = kModNone;
  bool repeat = false;
  std::string text;
  int32_t edit_cursor = 0;  // kTextEditing: the preedit cursor in code points
};

// A key press delivered to the focused element during a frame.
struct KeyPress {
  KeyCode key = KeyCode::kUnknown;
  uint8_t mods = kModNone;
  bool repeat = false;
};

// What reached the focused element this frame, in arrival order (text inputs need keys, committed
// text and preedit interleaved as they came). target is the element that had the focus when it
// arrived: a Tab in the same batch moves the focus, and what was typed before it still belongs to
// the element it was typed into.
struct FocusInput {
  enum class Type : uint8_t { kKey, kText, kComposition };
  Type type = Type::kKey;
  KeyPress key;
  std::string text;         // kText: committed; kComposition: the preedit
  int32_t edit_cursor = 0;  // kComposition: cursor in code points
  ElementId target;
};

}  // namespace zuvi::gui
