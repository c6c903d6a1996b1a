#include <gtest/gtest.h>

#include <functional>

#include "internal/localapi/localapi.h"
#include "internal/localapi/test_server.h"

namespace zuvi::api {
namespace {

using testing::Ctx;
using testing::JsonReply;
using testing::RecordedRequest;
using testing::ScriptedServer;

constexpr const char* kNoBody = nullptr;

struct RouteCase {
  std::string name;
  std::function<base::Status(const Client&)> call;
  std::string method;
  std::string target;
  const char* body;  // the exact request body, or kNoBody
  std::string reply = "{}";
  int status = 200;
};

template <typename T>
base::Status S(const Reply<T>& r) {
  return r.status;
}

std::vector<RouteCase> Cases() {
  const base::Context ctx = Ctx();
  HistoryQuery two_kinds;
  two_kinds.kinds = {"text", "image"};
  two_kinds.limit = 0;
  two_kinds.from_ms = -5;
  HistoryQuery full{20, "c 1", {"text"}, {"local"}, {"a", "b"}, "d/1", 10, 20};
  HistoryUpdate clear_tags{7, std::vector<std::string>{}, std::nullopt};
  HistoryUpdate no_tags{7, std::nullopt, 99};
  ChannelUpdate only_disabled{3, std::nullopt, false, std::nullopt};
  ChannelUpdate nothing{3, {}, {}, {}};
  BindingEdit with_policy{4, std::nullopt,
                          BindingSyncPolicy{"bidirectional", "send_only", "disabled"}};
  BindingEdit without_policy{4, true, std::nullopt};
  AuditQuery only_search;
  only_search.search = "a b&c";
  AuditQuery spaced;
  spaced.kind = " x ";
  spaced.cursor = "cur";
  spaced.limit = 5;
  spaced.since_ms = 1;
  SubmitInput submit;
  submit.request_id = "r1";
  PanelApplyBeginRequest begin;
  begin.profile = "p";
  begin.request_id = "r";
  begin.history_id = "h";
  PanelApplyCompleteRequest complete;
  complete.profile = "p";
  complete.service_id = "s";
  complete.request_id = "r";
  complete.token = "t";
  complete.outcome = "ok";
  return {
      {"Service", [=](const Client& c) { return S(c.Service(ctx)); }, "GET", "/v1/service",
       kNoBody},
      {"StopService", [=](const Client& c) { return c.StopService(ctx, "i1"); }, "POST",
       "/v1/service/stop", R"({"id":"i1"})"},
      {"Status", [=](const Client& c) { return S(c.Status(ctx)); }, "GET", "/v1/status", kNoBody},
      {"NotifyNetworkChanged", [=](const Client& c) { return c.NotifyNetworkChanged(ctx); }, "POST",
       "/v1/network/changed", ""},
      {"Config", [=](const Client& c) { return S(c.Config(ctx)); }, "GET", "/v1/config", kNoBody},
      {"SaveConfig", [=](const Client& c) { return S(c.SaveConfig(ctx, "123", "a = \"b\"\n")); },
       "PUT", "/v1/config", R"({"revision":"123","toml":"a = \"b\"\n"})"},
      {"RefreshDevices all", [=](const Client& c) { return S(c.RefreshDevices(ctx, "")); }, "POST",
       "/v1/devices/refresh", ""},
      {"RefreshDevices one", [=](const Client& c) { return S(c.RefreshDevices(ctx, "d1")); },
       "POST", "/v1/devices/refresh", R"({"device_id":"d1"})"},
      {"Candidates", [=](const Client& c) { return S(c.Candidates(ctx)); }, "GET", "/v1/candidates",
       kNoBody, "[]"},
      {"PairCandidate verbatim",
       [=](const Client& c) { return S(c.PairCandidate(ctx, "a/b", "lan")); }, "POST",
       "/v1/candidates/a/b/pair", R"({"backend_id":"lan"})"},
      {"IgnoreCandidate", [=](const Client& c) { return c.IgnoreCandidate(ctx, "a/b", false); },
       "POST", "/v1/candidates/a/b/ignore", R"({"ignored":false})"},
      {"Pending", [=](const Client& c) { return S(c.Pending(ctx)); }, "GET", "/v1/pending", kNoBody,
       "[]"},
      {"Approve",
       [=](const Client& c) {
         return S(c.Approve(ctx, "p/1", "fp", 9, {{"b1", 2}}));
       },
       "POST", "/v1/pending/p/1/approve",
       R"({"fingerprint":"fp","revision":9,"bindings":[{"id":"b1","revision":2}]})"},
      {"Reject", [=](const Client& c) { return c.Reject(ctx, "p/1"); }, "POST",
       "/v1/pending/p/1/reject", ""},
      {"Unpair verbatim", [=](const Client& c) { return c.Unpair(ctx, "p/1"); }, "DELETE",
       "/v1/peers/p/1", kNoBody},
      {"UnpairAt escaped", [=](const Client& c) { return c.UnpairAt(ctx, "p/1 x", 12); }, "DELETE",
       "/v1/peers/p%2F1%20x?revision=12", kNoBody},
      {"RenamePeer", [=](const Client& c) { return S(c.RenamePeer(ctx, "p/1", 3, "Laptop")); },
       "PATCH", "/v1/peers/p%2F1", R"({"revision":3,"name":"Laptop"})"},
      {"SyncBackends", [=](const Client& c) { return S(c.SyncBackends(ctx)); }, "GET",
       "/v1/sync-backends", kNoBody, "[]"},
      {"Code", [=](const Client& c) { return S(c.Code(ctx)); }, "GET", "/v1/code", kNoBody},
      {"NewCode", [=](const Client& c) { return S(c.NewCode(ctx)); }, "POST", "/v1/code", ""},
      {"NewCodeVia", [=](const Client& c) { return S(c.NewCodeVia(ctx, "relay")); }, "POST",
       "/v1/code", R"({"backend_id":"relay"})"},
      {"CancelCode", [=](const Client& c) { return c.CancelCode(ctx); }, "DELETE", "/v1/code",
       kNoBody},
      {"Join", [=](const Client& c) { return S(c.Join(ctx, "12-34")); }, "POST", "/v1/join",
       R"({"code":"12-34"})"},
      {"JoinVia", [=](const Client& c) { return S(c.JoinVia(ctx, "12-34", "lan")); }, "POST",
       "/v1/join", R"({"code":"12-34","backend_id":"lan"})"},
      {"Pair", [=](const Client& c) { return S(c.Pair(ctx, "10.0.0.2:7000")); }, "POST",
       "/v1/peers", R"({"addr":"10.0.0.2:7000"})"},
      {"PairVia", [=](const Client& c) { return S(c.PairVia(ctx, "h:1", "lan")); }, "POST",
       "/v1/peers", R"({"addr":"h:1","backend_id":"lan"})"},
      {"ExportTicket", [=](const Client& c) { return S(c.ExportTicket(ctx)); }, "POST",
       "/v1/pairing-ticket", ""},
      {"ExportTicketVia", [=](const Client& c) { return S(c.ExportTicketVia(ctx, "lan")); }, "POST",
       "/v1/pairing-ticket", R"({"backend_id":"lan"})"},
      {"AddChannel", [=](const Client& c) { return S(c.AddChannel(ctx, "b", "Work")); }, "POST",
       "/v1/channels", R"({"backend_id":"b","name":"Work"})"},
      {"UpdateChannel only enabled",
       [=](const Client& c) { return S(c.UpdateChannel(ctx, "c/1", only_disabled)); }, "PATCH",
       "/v1/channels/c/1", R"({"revision":3,"enabled":false})"},
      {"UpdateChannel nothing",
       [=](const Client& c) { return S(c.UpdateChannel(ctx, "c1", nothing)); }, "PATCH",
       "/v1/channels/c1", R"({"revision":3})"},
      {"RemoveChannel verbatim", [=](const Client& c) { return c.RemoveChannel(ctx, "c/1", 4); },
       "DELETE", "/v1/channels/c/1?revision=4", kNoBody},
      {"PairChannel", [=](const Client& c) { return S(c.PairChannel(ctx, "b", "", false)); },
       "POST", "/v1/channels/pair", R"({"backend_id":"b"})"},
      {"PairChannel resume", [=](const Client& c) { return S(c.PairChannel(ctx, "b", "x", true)); },
       "POST", "/v1/channels/pair", R"({"backend_id":"b","code":"x","resume":true})"},
      {"SetBindingSync policy",
       [=](const Client& c) { return S(c.SetBindingSync(ctx, "b/1", with_policy)); }, "PATCH",
       "/v1/bindings/b%2F1",
       R"({"revision":4,"policy":{"text":"bidirectional","images":"send_only","files":"disabled"}})"},
      {"SetBindingSync no policy",
       [=](const Client& c) { return S(c.SetBindingSync(ctx, "b1", without_policy)); }, "PATCH",
       "/v1/bindings/b1", R"({"revision":4,"enabled":true})"},
      {"RemoveBinding", [=](const Client& c) { return c.RemoveBinding(ctx, "b/1", 5); }, "DELETE",
       "/v1/bindings/b%2F1?revision=5", kNoBody},
      {"StartTransfer", [=](const Client& c) { return S(c.StartTransfer(ctx, clip::Snapshot{})); },
       "POST", "/v1/transfers", R"({"snapshot":{"Parts":null,"Files":null}})"},
      {"Transfer", [=](const Client& c) { return S(c.Transfer(ctx, "t 1")); }, "GET",
       "/v1/transfers/t%201", kNoBody},
      {"CancelTransfer", [=](const Client& c) { return c.CancelTransfer(ctx, "t/1"); }, "DELETE",
       "/v1/transfers/t%2F1", kNoBody},
      {"Receive", [=](const Client& c) { return S(c.Receive(ctx, "zuvi://x")); }, "POST",
       "/v1/receive", R"({"source":"zuvi://x"})"},

      {"ListHistory", [=](const Client& c) { return S(c.ListHistory(ctx, "", "")); }, "GET",
       "/v1/history?limit=50", kNoBody},
      {"ListHistory cursor tag",
       [=](const Client& c) { return S(c.ListHistory(ctx, "c/2", "my tag")); }, "GET",
       "/v1/history?cursor=c%2F2&limit=50&tag=my+tag", kNoBody},
      {"QueryHistory empty", [=](const Client& c) { return S(c.QueryHistory(ctx, {})); }, "GET",
       "/v1/history?", kNoBody},
      {"QueryHistory two kinds", [=](const Client& c) { return S(c.QueryHistory(ctx, two_kinds)); },
       "GET", "/v1/history?from=-5&kind=text&kind=image", kNoBody},
      {"QueryHistory full", [=](const Client& c) { return S(c.QueryHistory(ctx, full)); }, "GET",
       "/v1/history?before=20&cursor=c+1&device=d%2F1&from=10&kind=text&limit=20&origin=local&"
       "tag=a&tag=b",
       kNoBody},
      {"GetHistory", [=](const Client& c) { return S(c.GetHistory(ctx, "h/1?")); }, "GET",
       "/v1/history/h%2F1%3F", kNoBody},
      {"UpdateHistory clear tags",
       [=](const Client& c) { return S(c.UpdateHistory(ctx, "h1", clear_tags)); }, "PATCH",
       "/v1/history/h1", R"({"revision":7,"tags":[]})"},
      {"UpdateHistory expiry only",
       [=](const Client& c) { return S(c.UpdateHistory(ctx, "h1", no_tags)); }, "PATCH",
       "/v1/history/h1", R"({"revision":7,"expires_at_ms":99})"},
      {"DeleteHistory unsigned",
       [=](const Client& c) { return c.DeleteHistory(ctx, "h1", 18446744073709551615ull); },
       "DELETE", "/v1/history/h1?revision=18446744073709551615", kNoBody},
      {"DeleteHistoryItems",
       [=](const Client& c) {
         return S(
             c.DeleteHistoryItems(ctx, {.items = {{"h1", 3}, {"h2", 18446744073709551615ull}}}));
       },
       "POST", "/v1/history/deletions",
       R"({"items":[{"id":"h1","revision":3},{"id":"h2","revision":18446744073709551615}]})",
       R"({"outcomes":["deleted"]})"},
      {"UseHistory", [=](const Client& c) { return c.UseHistory(ctx, "h1"); }, "POST",
       "/v1/history/h1/use", ""},
      {"RestoreHistory", [=](const Client& c) { return S(c.RestoreHistory(ctx, "h1", "r1")); },
       "POST", "/v1/history/h1/use", R"({"request_id":"r1"})"},
      {"HistoryFolder", [=](const Client& c) { return S(c.HistoryFolder(ctx, "h1")); }, "GET",
       "/v1/history/h1/folder", kNoBody},
      {"HistoryTags", [=](const Client& c) { return S(c.HistoryTags(ctx)); }, "GET",
       "/v1/history/tags", kNoBody, "[]"},
      {"HistoryAnnotations", [=](const Client& c) { return S(c.HistoryAnnotations(ctx, "h1")); },
       "GET", "/v1/history/h1/annotations", kNoBody, "[]"},
      {"EnrichHistory", [=](const Client& c) { return c.EnrichHistory(ctx, "h1", "", false); },
       "POST", "/v1/history/h1/enrich", "{}"},
      {"Actions", [=](const Client& c) { return S(c.Actions(ctx)); }, "GET", "/v1/actions",
       kNoBody},
      {"RunAction verbatim key",
       [=](const Client& c) { return S(c.RunAction(ctx, "h/1", "p.k/x")); }, "POST",
       "/v1/history/h%2F1/actions/p.k/x", ""},
      {"ExecuteAction",
       [=](const Client& c) {
         return S(c.ExecuteAction(ctx, "h1", "k", {false, "r", true}));
       },
       "POST", "/v1/history/h1/actions/k", R"({"request_id":"r","apply":true})"},
      {"SearchHistory",
       [=](const Client& c) {
         return S(c.SearchHistory(ctx, {*base::json::Parse(R"({"text_terms":["a"]})"), "", 10}));
       },
       "POST", "/v1/history/search", R"({"query":{"text_terms":["a"]},"limit":10})"},
      {"ListHistorySearchCandidates",
       [=](const Client& c) { return S(c.ListHistorySearchCandidates(ctx, "tag", "a", "", 5)); },
       "POST", "/v1/history/search/candidates", R"({"field":"tag","prefix":"a","limit":5})"},
      {"CountHistorySearches",
       [=](const Client& c) { return S(c.CountHistorySearches(ctx, {*base::json::Parse("{}")})); },
       "POST", "/v1/history/search/counts", R"({"queries":[{}]})"},

      {"Submit", [=](const Client& c) { return S(c.Submit(ctx, submit)); }, "POST",
       "/v1/submissions", R"({"request_id":"r1","snapshot":{"Parts":null,"Files":null}})"},
      {"Submission", [=](const Client& c) { return S(c.Submission(ctx, "r/1")); }, "GET",
       "/v1/submissions/r%2F1", kNoBody},
      {"CancelSubmission", [=](const Client& c) { return c.CancelSubmission(ctx, "r1"); }, "DELETE",
       "/v1/submissions/r1", kNoBody},
      {"Operations none", [=](const Client& c) { return S(c.Operations(ctx, false, "")); }, "GET",
       "/v1/operations", kNoBody, "[]"},
      {"Operations both", [=](const Client& c) { return S(c.Operations(ctx, true, "h 1")); }, "GET",
       "/v1/operations?active=true&history_id=h+1", kNoBody, "[]"},
      {"Operation verbatim", [=](const Client& c) { return S(c.Operation(ctx, "o/1")); }, "GET",
       "/v1/operations/o/1", kNoBody},
      {"DiscardReceive", [=](const Client& c) { return c.DiscardReceive(ctx, "o/1"); }, "POST",
       "/v1/operations/o%2F1/discard", ""},
      {"Received", [=](const Client& c) { return S(c.Received(ctx)); }, "GET", "/v1/received",
       kNoBody, "[]"},
      {"DismissReceived", [=](const Client& c) { return c.DismissReceived(ctx, "r/1"); }, "DELETE",
       "/v1/received/r%2F1", kNoBody},
      {"Capabilities", [=](const Client& c) { return S(c.Capabilities(ctx)); }, "GET",
       "/v1/capabilities", kNoBody},
      {"FileCache", [=](const Client& c) { return S(c.FileCache(ctx)); }, "GET", "/v1/file-cache",
       kNoBody},
      {"Clipboard", [=](const Client& c) { return S(c.Clipboard(ctx)); }, "GET", "/v1/clipboard",
       kNoBody},
      {"SetClipboard empty text", [=](const Client& c) { return c.SetClipboard(ctx, "", {}); },
       "PUT", "/v1/clipboard", R"({"text":""})"},
      {"SetClipboard files",
       [=](const Client& c) { return c.SetClipboard(ctx, std::nullopt, {"/a"}); }, "PUT",
       "/v1/clipboard", R"({"files":["/a"]})"},

      {"Plugins", [=](const Client& c) { return S(c.Plugins(ctx)); }, "GET", "/v1/plugins", kNoBody,
       "[]"},
      {"PluginMarketplace", [=](const Client& c) { return S(c.PluginMarketplace(ctx, false)); },
       "GET", "/v1/plugins/marketplace", kNoBody},
      {"PluginMarketplace refresh",
       [=](const Client& c) { return S(c.PluginMarketplace(ctx, true)); }, "GET",
       "/v1/plugins/marketplace?refresh=1", kNoBody},
      {"InstallPlugin",
       [=](const Client& c) {
         return S(c.InstallPlugin(ctx, {"https://r", "", "", true}));
       },
       "POST", "/v1/plugins/install", R"({"repository":"https://r","build":true})"},
      {"StartPlugin", [=](const Client& c) { return S(c.StartPlugin(ctx, "p/1")); }, "POST",
       "/v1/plugins/p%2F1/start", ""},
      {"StopPlugin", [=](const Client& c) { return S(c.StopPlugin(ctx, "p1")); }, "POST",
       "/v1/plugins/p1/stop", ""},
      {"UninstallPlugin", [=](const Client& c) { return c.UninstallPlugin(ctx, "p1"); }, "DELETE",
       "/v1/plugins/p1", kNoBody},
      {"RollbackPlugin", [=](const Client& c) { return S(c.RollbackPlugin(ctx, "p1")); }, "POST",
       "/v1/plugins/p1/rollback", ""},
      {"PluginSettings", [=](const Client& c) { return S(c.PluginSettings(ctx, "p1")); }, "GET",
       "/v1/plugins/p1/settings", kNoBody},
      {"SavePluginSettings raw",
       [=](const Client& c) {
         return S(c.SavePluginSettings(ctx, "p1", "r2", base::json::Raw{R"({"b": 1,"a":[2]})"}));
       },
       "PUT", "/v1/plugins/p1/settings", R"({"revision":"r2","values":{"b": 1,"a":[2]}})"},
      {"CreatePluginInstance",
       [=](const Client& c) { return S(c.CreatePluginInstance(ctx, "i2", "impl", "r")); }, "POST",
       "/v1/plugin-instances", R"({"id":"i2","implementation_id":"impl","revision":"r"})"},
      {"AdapterCall no input",
       [=](const Client& c) { return c.AdapterCall(ctx, "", "m", std::nullopt, nullptr); }, "POST",
       "/v1/adapter", R"({"method":"m","value":null})"},

      {"ListAuditTraces empty", [=](const Client& c) { return S(c.ListAuditTraces(ctx, {})); },
       "GET", "/v1/audit/traces", kNoBody},
      {"ListAuditTraces search",
       [=](const Client& c) { return S(c.ListAuditTraces(ctx, only_search)); }, "GET",
       "/v1/audit/traces?q=a+b%26c", kNoBody},
      {"ListAuditTraces unTrimmed",
       [=](const Client& c) { return S(c.ListAuditTraces(ctx, spaced)); }, "GET",
       "/v1/audit/traces?cursor=cur&kind=+x+&limit=5&since_ms=1", kNoBody},
      {"GetAuditTrace", [=](const Client& c) { return S(c.GetAuditTrace(ctx, "t/1")); }, "GET",
       "/v1/audit/traces/t%2F1", kNoBody},
      {"GetAuditPluginPerf blank window",
       [=](const Client& c) { return S(c.GetAuditPluginPerf(ctx, "   ", "", 0, 0)); }, "GET",
       "/v1/audit/perf", kNoBody},
      {"GetAuditPluginPerf both",
       [=](const Client& c) { return S(c.GetAuditPluginPerf(ctx, " 24h ", "lua", 0, 0)); }, "GET",
       "/v1/audit/perf?runtime=lua&window=24h", kNoBody},
      {"GetAuditBackgroundPerf",
       [=](const Client& c) { return S(c.GetAuditBackgroundPerf(ctx, 0, 9, 3)); }, "GET",
       "/v1/audit/perf/background?limit=3&until_ms=9", kNoBody},
      {"RegisterAuditPerfProcess",
       [=](const Client& c) { return c.RegisterAuditPerfProcess(ctx, "gui", 42); }, "POST",
       "/v1/audit/perf/process", R"({"role":"gui","pid":42})", "", 204},
      {"UnregisterAuditPerfProcess",
       [=](const Client& c) { return c.UnregisterAuditPerfProcess(ctx, "gui", 42); }, "POST",
       "/v1/audit/perf/process", R"({"role":"gui","pid":0,"expected_pid":42})", "", 204},
      {"ClearAudit", [=](const Client& c) { return S(c.ClearAudit(ctx)); }, "POST",
       "/v1/audit/clear", ""},
      {"SetAuditRetention", [=](const Client& c) { return c.SetAuditRetention(ctx, 30); }, "PUT",
       "/v1/audit/retention", R"({"days":30})"},
      {"RecordCaptureBlock",
       [=](const Client& c) { return S(c.RecordCaptureBlock(ctx, std::nullopt, "m", "", 0)); },
       "POST", "/v1/audit/capture-block", R"({"os_marker":"m"})"},
      {"LogLevels", [=](const Client& c) { return S(c.LogLevels(ctx)); }, "GET",
       "/v1/diagnostics/log-level", kNoBody},
      {"SetLogLevel", [=](const Client& c) { return S(c.SetLogLevel(ctx, "local", "debug", 60)); },
       "PUT", "/v1/diagnostics/log-level",
       R"({"target":"local","level":"debug","duration_seconds":60})"},
      {"ResetLogLevel verbatim", [=](const Client& c) { return S(c.ResetLogLevel(ctx, "a&b")); },
       "DELETE", "/v1/diagnostics/log-level?target=a&b", kNoBody},
      {"Telemetry", [=](const Client& c) { return S(c.Telemetry(ctx)); }, "GET",
       "/v1/diagnostics/telemetry", kNoBody},
      {"SendResourceSample",
       [=](const Client& c) { return c.SendResourceSample(ctx, base::json::Raw{R"({"cpu":1})"}); },
       "POST", "/v1/diagnostics/resource-sample", R"({"cpu":1})", "", 204},
      {"SendQuickPanelSample",
       [=](const Client& c) { return c.SendQuickPanelSample(ctx, base::json::Raw{"{}"}); }, "POST",
       "/v1/diagnostics/quick-panel-sample", "{}", "", 204},
      {"SendException",
       [=](const Client& c) { return c.SendException(ctx, base::json::Raw{"{}"}); }, "POST",
       "/v1/diagnostics/exception", "{}", "", 204},
      {"Cue", [=](const Client& c) { return S(c.Cue(ctx)); }, "GET", "/v1/cue", kNoBody},
      {"DismissCue", [=](const Client& c) { return c.DismissCue(ctx, "c/1"); }, "POST",
       "/v1/cue/c%2F1/dismiss", ""},
      {"KeepAliveCue", [=](const Client& c) { return S(c.KeepAliveCue(ctx, "c1")); }, "POST",
       "/v1/cue/c1/keepalive", ""},
      {"TriggerCue", [=](const Client& c) { return S(c.TriggerCue(ctx, "", "k", "r")); }, "POST",
       "/v1/cue/trigger", R"({"action_key":"k","request_id":"r"})"},
      {"ExternalAPIToken", [=](const Client& c) { return S(c.ExternalAPIToken(ctx)); }, "GET",
       "/v1/external-api/token", kNoBody},
      {"EnsureExternalAPIToken", [=](const Client& c) { return S(c.EnsureExternalAPIToken(ctx)); },
       "POST", "/v1/external-api/token", ""},
      {"RotateExternalAPIToken", [=](const Client& c) { return S(c.RotateExternalAPIToken(ctx)); },
       "POST", "/v1/external-api/token/rotate", ""},

      {"EnableDesktopClipboard", [=](const Client& c) { return c.EnableDesktopClipboard(ctx); },
       "POST", "/v1/desktop/clipboard/enable", ""},
      {"ApplyDesktopClipboard",
       [=](const Client& c) { return S(c.ApplyDesktopClipboard(ctx, "h1", false)); }, "POST",
       "/v1/desktop/clipboard/apply", R"({"id":"h1","plain":false})"},
      {"ApplyDesktopClipboardLocalOnly",
       [=](const Client& c) { return S(c.ApplyDesktopClipboardLocalOnly(ctx, "h1", true)); },
       "POST", "/v1/desktop/clipboard/apply", R"({"id":"h1","plain":true,"local_only":true})"},
      {"MatchDesktopClipboard",
       [=](const Client& c) { return S(c.MatchDesktopClipboard(ctx, "m\"1")); }, "POST",
       "/v1/desktop/clipboard/match", R"("m\"1")", "true"},
      {"EnableDesktopNotifications",
       [=](const Client& c) { return S(c.EnableDesktopNotifications(ctx)); }, "POST",
       "/v1/desktop/notifications/enable", "", "false"},
      {"DisableDesktopNotifications",
       [=](const Client& c) { return c.DisableDesktopNotifications(ctx); }, "POST",
       "/v1/desktop/notifications/disable", ""},
      {"PanelApplyBegin", [=](const Client& c) { return S(c.PanelApplyBegin(ctx, begin)); }, "POST",
       "/v1/desktop/panel-apply/begin", R"({"profile":"p","request_id":"r","history_id":"h"})"},
      {"PanelApplyComplete",
       [=](const Client& c) { return S(c.PanelApplyComplete(ctx, complete)); }, "POST",
       "/v1/desktop/panel-apply/complete",
       R"({"profile":"p","service_id":"s","request_id":"r","token":"t","outcome":"ok"})"},
      {"PanelApplyRelease",
       [=](const Client& c) { return c.PanelApplyRelease(ctx, "p", "s", "t", {}); }, "POST",
       "/v1/desktop/panel-apply/release", R"({"profile":"p","service_id":"s","token":"t"})"},
      {"RegisterDesktopUpdate",
       [=](const Client& c) { return S(c.RegisterDesktopUpdate(ctx, "1.2.3-build.4", "K")); },
       "POST", "/v1/desktop/update/register",
       R"({"current_version":"1.2.3-build.4","public_key":"K"})"},
      {"DesktopUpdateStatus", [=](const Client& c) { return S(c.DesktopUpdateStatus(ctx)); }, "GET",
       "/v1/desktop/update/status", kNoBody},
      {"SetDesktopUpdatePreferences",
       [=](const Client& c) {
         return S(c.SetDesktopUpdatePreferences(ctx, std::nullopt, false, "2.0.0"));
       },
       "POST", "/v1/desktop/update/preferences",
       R"({"auto_download_update":false,"skip_version":"2.0.0"})"},
      {"DesktopUpdateCandidate",
       [=](const Client& c) { return S(c.DesktopUpdateCandidate(ctx, "v", "k")); }, "POST",
       "/v1/desktop/update/candidate", R"({"current_version":"v","public_key":"k"})"},
      {"CheckDesktopUpdate",
       [=](const Client& c) { return S(c.CheckDesktopUpdate(ctx, "v", "k")); }, "POST",
       "/v1/desktop/update/check", R"({"current_version":"v","public_key":"k"})"},
  };
}

TEST(RoutesTest, EachRouteSendsItsMethodPathQueryAndBody) {
  std::vector<RouteCase> cases = Cases();
  size_t current = 0;
  ScriptedServer server([&](const RecordedRequest&) {
    return JsonReply(cases[current].status, cases[current].reply);
  });
  Client client(server.socket_path());
  for (current = 0; current < cases.size(); ++current) {
    const RouteCase& c = cases[current];
    base::Status st = c.call(client);
    EXPECT_TRUE(st) << c.name << ": " << st.error().message();
    RecordedRequest r = server.last();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    if (c.body == kNoBody) {
      EXPECT_TRUE(r.body.empty()) << c.name << ": " << r.body;
      EXPECT_FALSE(r.has_header("Content-Length") && r.header("Content-Length") != "0") << c.name;
    } else {
      EXPECT_EQ(r.body, c.body) << c.name;
    }
    EXPECT_FALSE(r.has_header("Content-Type")) << c.name;
  }
  EXPECT_EQ(server.requests().size(), cases.size());
}

TEST(RoutesTest, UnexpectedStatusFailsEveryRoute) {
  std::vector<RouteCase> cases = Cases();
  ScriptedServer server([&](const RecordedRequest&) {
    return JsonReply(409, R"({"error":"stale revision","reason":"conflict"})");
  });
  Client client(server.socket_path());
  for (const RouteCase& c : cases) {
    base::Status st = c.call(client);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(ReasonOf(st), "conflict") << c.name;
  }
}

TEST(RoutesTest, ServiceNotRunningForEveryRoute) {
  std::vector<RouteCase> cases = Cases();
  Client client("/nonexistent-dir-for-zuvi-tests/zuvi.sock");
  for (const RouteCase& c : cases) {
    base::Status st = c.call(client);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Is(kErrServiceNotRunning)) << c.name << ": " << st.error().message();
  }
}

}  // namespace
}  // namespace zuvi::api
