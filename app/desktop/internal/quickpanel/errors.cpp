#include "app/desktop/internal/quickpanel/errors.h"

namespace zuvi::quickpanel {

std::string FailureCode(const base::Error& err) {
  if (err.Is(kErrUnsupportedSession)) return "unsupported";
  if (err.Is(kErrPermissionRequired)) return "permission";
  if (err.Is(kErrSecureInput)) return "protected";
  if (err.Is(kErrTargetFocusChanged)) return "focus";
  if (err.Is(kErrNoPlainText)) return "plain";
  if (err.Is(kErrClipboardChanged)) return "clipboard";
  if (err.Is(kErrInputUnavailable)) return "input";
  return "target";
}

std::string FailureCode(const base::Status& status) {
  return status ? std::string() : FailureCode(status.error());
}

base::Error ErrorOfFailureCode(std::string_view code) {
  if (code == "focus") return kErrTargetFocusChanged;
  if (code == "input") return kErrInputUnavailable;
  if (code == "plain") return kErrNoPlainText;
  if (code == "clipboard") return kErrClipboardChanged;
  if (code == "protected") return kErrSecureInput;
  if (code == "permission") return kErrPermissionRequired;
  if (code == "unsupported") return kErrUnsupportedSession;
  return kErrTargetUnavailable;
}

std::string MessageText(const base::Status& status) {
  if (status) return std::string(kTextNotFound);
  const base::Error& err = status.error();
  if (err.Is(kErrNoPlainText)) return std::string(kTextNoPlainText);
  if (err.Is(kErrSecureInput)) return std::string(kTextSecureInput);
  if (err.Is(kErrPermissionRequired)) return std::string(kTextPermission);
  if (err.Is(kErrUnsupportedSession)) return std::string(kTextUnsupported);
  if (err.Is(kErrTargetFocusChanged)) return std::string(kTextFocus);
  if (err.Is(kErrClipboardChanged)) return std::string(kTextClipboardChanged);
  if (err.Is(kErrInputUnavailable)) return std::string(kTextInput);
  if (err.Is(kErrTargetUnavailable)) return std::string(kTextNotFound);
  return std::string(kTextUnconfirmed);
}

}  // namespace zuvi::quickpanel
