// The quick panel's error values and the failure codes in which they cross process boundaries.
//
// Errors are compared by identity (base::Error::Is, which sees through wrapping and joining).
// FailureCode turns an error into its code ("target", "permission", "protected", "focus", "input",
// "unsupported", "plain", "clipboard"); ErrorOfFailureCode is the reverse mapping used for codes
// that arrive from the service or in an activation record (unknown codes: target unavailable).
// MessageText is the panel's message line for an error (an interface text key).
//
// Thread safety: constants and pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::quickpanel {

inline const base::ErrorKind kErrTargetUnavailable{"quick panel: target unavailable"};
inline const base::ErrorKind kErrPermissionRequired{"quick panel: permission required"};
inline const base::ErrorKind kErrSecureInput{"quick panel: secure input enabled"};
inline const base::ErrorKind kErrTargetFocusChanged{"quick panel: target focus changed"};
inline const base::ErrorKind kErrInputUnavailable{"quick panel: input unavailable"};
inline const base::ErrorKind kErrOperationInProgress{"quick panel: operation in progress"};
inline const base::ErrorKind kErrUnsupportedSession{"quick panel: unsupported session"};
// Shared with the clipboard appliers.
inline const base::ErrorKind kErrNoPlainText{"clipboard: no plain-text representation"};
inline const base::ErrorKind kErrClipboardChanged{"clipboard changed"};

// Texts of the panel's message line.
inline constexpr std::string_view kTextNotFound =
    "未找到原应用。请从其他应用使用全局快捷键打开面板。";
inline constexpr std::string_view kTextPermission =
    "自动粘贴需要系统辅助功能权限。请在系统设置中授权后重试。";
inline constexpr std::string_view kTextSecureInput = "原应用启用了安全输入。请使用复制。";
inline constexpr std::string_view kTextFocus = "原应用未取得焦点，或按键尚未松开。未发送粘贴指令。";
inline constexpr std::string_view kTextInput = "系统未确认发送粘贴指令。请检查目标应用后重试。";
inline constexpr std::string_view kTextUnsupported = "当前桌面会话不支持自动粘贴。请使用复制。";
inline constexpr std::string_view kTextNoPlainText = "此记录没有纯文本表示。请使用普通粘贴或复制。";
inline constexpr std::string_view kTextClipboardChanged = "剪贴板已变化。未发送粘贴指令。";
inline constexpr std::string_view kTextUnconfirmed = "操作未能确认完成。请检查剪贴板后重试。";
inline constexpr std::string_view kTextCopied = "已复制";
inline constexpr std::string_view kTextPasteSent = "已发送粘贴指令";

// "" for no error.
std::string FailureCode(const base::Status& status);
std::string FailureCode(const base::Error& err);
// The error of a failure code; unknown codes (and "target") give target unavailable.
base::Error ErrorOfFailureCode(std::string_view code);
// The message line for an error; no error and target unavailable give the not-found text.
std::string MessageText(const base::Status& status);

}  // namespace zuvi::quickpanel
