// The commands and queries that the main window's workspaces and its host export to each other
// and to the live model (see workspace_commands.h). Each is registered by the one part named
// beside it. A caller that can do without that part (the live model, which the quick panel runs
// without pages) uses RunIfHandled or Ask, as each comment says; Run and Call report a command
// nobody registered.
//
// Thread safety: UI thread only, unless a comment says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/action_result.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/workspace_commands.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopui {

class LiveClient;

// What the live model searches the history for and suggests words for (cmd::CurrentHistorySearch).
struct HistorySearchRequest {
  // The conditions; the scope is the sidebar's (cmd::HistoryScope), left empty here.
  SearchConditions conditions = Unfiltered();
  // The text the search box edits and its cursor span (code points), for the suggestions.
  std::string text;
  int start = 0;
  int end = 0;
  // A whole query of the view's own instead of the conditions (the quick panel's).
  std::optional<HistorySearchQuery> whole;

  static SearchConditions Unfiltered() {
    SearchConditions c;
    c.tag = "all";
    c.source = "all";
    return c;
  }
};

// The tags live in their own namespace: v.commands.Get<cmd::ClearAllHistory>().
namespace cmd {

// Starts the operations read when due (transfers workspace).
struct LoadOperations : Command<void(ViewState&)> {};
// The earliest moment (Unix ms, 0 for none) at which a page other than the history would look
// different without input. Registered by the pages that have such moments, each keeping the one
// before it.
struct NextPageDeadline : Command<int64_t(const ViewState&)> {};
// Opens a plugin-given file or URL through the checked executor (host); without it the effect
// fails.
struct HostOpen : Command<base::Status(std::string_view target, std::string_view value)> {};
// Opens a web address in the browser (host).
struct OpenExternalURL : Command<base::Status(std::string_view url)> {};
// Opens the first pending device (devices workspace).
struct OpenPendingDevice : Command<void(ViewState&)> {};
// Renews the pairing code or ticket of the open invitation when it is due; the live model runs it
// at the end of each poll (devices workspace).
struct KeepInvitationFresh : Command<void(ViewState&)> {};
// After each status read: ends the task sheet of a pairing whose peer has joined (devices
// workspace).
struct SettleJoin : Command<void(ViewState&)> {};
// Closes the task sheet without withdrawing anything, for a page that takes the window over
// (devices workspace).
struct EndDeviceTask : Command<void(ViewState&)> {};
// Whether the task sheet is open (devices workspace); a query.
struct DeviceTaskOpen : Command<bool(const ViewState&)> {};
// The live model projected a configuration read: the settings pages bring the drafts that follow
// the configuration in step (settings workspace).
struct ConfigProjected : Command<void(ViewState&)> {};
// A status read named this device (before: the name the read before it gave): the general
// page's name field follows it while the field is empty or still shows the name before (settings
// workspace).
struct OwnNameRead : Command<void(ViewState&, std::string_view before, std::string_view name)> {};
// Whether the plugin open on the plugin pages waits for a restart, as the service lists it or as
// its open settings form says (plugins workspace); a query.
struct OpenPluginNeedsRestart : Command<bool(const ViewState&)> {};
// Selects a section of the settings pages, for whoever then switches the window to them; the
// section they show (a query). Settings workspace.
struct ShowSettingsSection : Command<void(ViewState&, std::string_view section)> {};
struct SettingsSection : Command<std::string(const ViewState&)> {};
// Asks for a restart (settings workspace); full restarts the service too.
struct RequestRestart : Command<void(ViewState&, bool full)> {};
// The plugin install and unsaved-settings toasts (plugins workspace, each registration keeping
// the one before it).
struct SyncPluginToasts : Command<void(ViewState&)> {};
// The history workspace's commands and queries (InstallHistoryCommands). Without them a view
// searches the whole history (HistorySearchRequest{}) and the history's panes are not there to
// follow. What the live model searches for: the search box's conditions and text (a query).
struct CurrentHistorySearch : Command<HistorySearchRequest(const ViewState&)> {};
// The window's selection moves to id (empty: none), before the live model's selection changes
// (SelectEntry): the list selects it and a tag editor open for another entry closes.
struct SelectHistoryItem : Command<void(ViewState&, std::string_view id)> {};
// The scope the history's sidebar shows ("all", "pinned", "tag:<id>", "device:<id>"; a query) and
// the move to another one, the filters staying as they are. Without them the history is searched
// whole.
struct HistoryScope : Command<std::string(const ViewState&)> {};
struct SetHistoryScope : Command<void(ViewState&, std::string_view scope)> {};
// Opens the detail and the inspector on an entry and scrolls the list to it.
struct RevealHistoryItem : Command<void(ViewState&, std::string_view id)> {};
// Scrolls the list back to its first row.
struct ScrollHistoryToTop : Command<void(ViewState&)> {};
// Closes the detail pane and the grid's inspector.
struct CloseHistoryDetail : Command<void(ViewState&)> {};
// Opens the quick look on the selected entry; CloseQuickLook closes it.
struct OpenQuickLook : Command<void(ViewState&)> {};
struct CloseQuickLook : Command<void(ViewState&)> {};
// Opens the grid's inspector; ToggleHistoryInspector opens or closes it.
struct OpenHistoryInspector : Command<void(ViewState&)> {};
struct ToggleHistoryInspector : Command<void(ViewState&)> {};
// The page's layout ("list" or "grid"; a query) and the switch to one of them (any other value
// leaves the layout as it is).
struct HistoryLayout : Command<std::string(const ViewState&)> {};
struct SetHistoryLayout : Command<void(ViewState&, std::string_view layout)> {};
// Opens the selected entry's tag editor, or the tag manager sheet.
struct OpenTagEditor : Command<void(ViewState&)> {};
struct OpenTagManager : Command<void(ViewState&)> {};
// Closes the tag editor and the action result dialog, for a page that takes the window over.
struct CloseHistoryDialogs : Command<void(ViewState&)> {};
// Presents what an action gave in the action result dialog.
struct ShowActionResult : Command<void(ViewState&, const ActionResult& result)> {};
// Clears the tag, source and favourite filters, as a navigation item of the sidebar does.
struct ClearHistoryScopeFilters : Command<void(ViewState&)> {};
// The entry under the pointer in the list or grid; empty for none (a query).
struct HoveredHistoryItem : Command<std::string(const ViewState&)> {};
// Focuses a history item after an action selected it (action results).
struct FocusHistoryItem : Command<void(ViewState&, std::string_view id)> {};
// The export of an action's file (export host): asks for a destination (empty: cancelled) and
// writes the part there, giving the written path. Both run on the worker.
struct PickExportDestination
    : Command<base::Result<std::string>(const base::Context&, std::string_view title,
                                        std::string_view suggested_name, std::string_view mime)> {};
struct WriteExportedHistoryPart
    : Command<base::Result<std::string>(const base::Context&, const LiveClient&,
                                        std::string_view history_id, int64_t part,
                                        std::string_view destination)> {};
struct RevealExportedFile : Command<void(std::string_view path)> {};
// The entry id was put on the clipboard from the history: its dock shows it copied for a moment
// (sending workspace, InstallDockCommands).
struct EntryCopied : Command<void(ViewState&, std::string_view id)> {};
// Clears the whole history as its own busy operation (settings); the confirmation of
// "history:clear-all" runs it.
struct ClearAllHistory : Command<void(ViewState&)> {};
// Switches the window to a page as its rail does (a page without a workspace: nothing), and
// leaves the settings for the page they were entered from (the shell).
struct SwitchWorkspace : Command<void(ViewState&, std::string_view page)> {};
struct ReturnFromSettings : Command<void(ViewState&)> {};
// Opens the plugin pages on one plugin's settings (empty: the pages' start); plugins workspace.
struct OpenPluginSettings : Command<void(ViewState&, std::string_view id)> {};
// Copies a text the pages offer (the about page's command lines) instead of the window's
// clipboard; absent: the window's clipboard.
struct CopyText : Command<base::Status(std::string_view text)> {};
// Copies a secret (a pairing ticket) marked so that clipboard histories, this program's own
// included, and sync leave it out (host); absent: a secret is not copied at all.
struct CopySecret : Command<base::Status(std::string_view text)> {};
// The audit trail changed: the audit workspace reads it again when it is next due.
struct AuditChanged : Command<void(ViewState&)> {};
// Opens the quick panel through the host (Desktop::SetQuickPanelOpener).
struct OpenQuickPanel : Command<void()> {};

}  // namespace cmd
}  // namespace zuvi::desktopui
