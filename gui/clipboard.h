// The platform clipboard for text, as the framework's text inputs and views use it. The SDL host
// supplies the system clipboard; headless windows get a MemoryClipboard.
//
// Thread safety: UI thread of the window that uses it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuvi::gui {

class TextClipboard {
 public:
  virtual ~TextClipboard() = default;
  // The clipboard's text; none when it holds no text.
  virtual std::optional<std::string> Text() = 0;
  virtual void SetText(std::string_view text) = 0;
};

class MemoryClipboard final : public TextClipboard {
 public:
  std::optional<std::string> Text() override { return text_; }
  void SetText(std::string_view text) override { text_ = std::string(text); }

 private:
  std::optional<std::string> text_;
};

}  // namespace zuvi::gui
