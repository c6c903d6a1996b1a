#include "app/desktop/internal/desktopui/live/live_mutations.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/config_text.h"
#include "app/desktop/internal/desktopui/live/content.h"
#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/projections.h"
#include "app/desktop/internal/mainprompts/mainprompts.h"
#include "base/http_url.h"
#include "base/io.h"
#include "base/text.h"

namespace zuvi::desktopui {
namespace {

bool Has(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Stores a configuration record as the live one and lets the view follow it.
void ProjectRecord(ViewState& v, const config::Config& cfg) {
  v.live->config.config = cfg;
  ProjectLiveConfig(v);
}

void SaveLiveConfigTOMLThen(ViewState& v, bool clear_access_key,
                            std::function<void(ViewState&)> follow_up, config::Config cfg) {
  LiveState& live = *v.live;
  if (live.busy) return;
  std::string revision = live.config.revision;
  config::Config previous = live.config.config;
  // What the edit was made on: the text sent is the file with only the edit's changes in it.
  api::ConfigState in_force = live.config;
  ProjectRecord(v, cfg);
  std::shared_ptr<LiveCore> core = live.core;
  auto rollback = [revision, previous](ViewState& view) {
    if (view.live->config.revision == revision) ProjectRecord(view, previous);
  };
  Mutate(v,
         [core, cfg, in_force, clear_access_key, revision, rollback,
          follow_up](const base::Context& ctx) -> base::Status {
           base::Result<std::string> text = EditedConfigText(in_force, cfg, clear_access_key);
           if (!text) {
             core->Post(ctx, rollback);
             return base::Err(text.error());
           }
           api::Reply<api::ConfigState> saved = core->client->SaveConfig(ctx, revision, *text);
           if (!saved.ok()) {
             core->Post(ctx, rollback);
             return saved.status;
           }
           api::ConfigState state = saved.value;
           bool applied = state.apply_error.empty();
           if (!core->Post(ctx, [state, follow_up, applied](ViewState& view) {
                 view.live->config = state;
                 ProjectLiveConfig(view);
                 if (follow_up && applied) follow_up(view);
               })) {
             return ctx.Err();
           }
           if (!applied)
             return base::Err(api::NewError("saved but not applied", "config_apply_failed", 0));
           return {};
         });
  // The mutation did not start (the queue was full): undo the projection unless a newer state came.
  if (!live.busy && live.config.revision == revision) ProjectRecord(v, previous);
}

struct ActionOutcome {
  api::Reply<api::ActionOutput> reply;
  bool exported = false;
  bool export_cancelled = false;
  base::Status export_status;
  std::string export_path;
  std::string export_mime;
  std::string text, link;
  bool truncated = false;
};

void ToastError(ViewState& v, const std::string& title, const std::string& message) {
  vadorir::ToastOptions o;
  o.ID = std::string(kActionRunToast);
  o.Status = "error";
  o.Description = Tr(v, message);
  o.DurationMs = 4'000;
  v.toasts.Update(kActionRunToast, title, std::move(o));
}

void ToastResult(ViewState& v, std::string_view status, const std::string& title, int64_t ms) {
  vadorir::ToastOptions o;
  o.ID = std::string(kActionRunToast);
  o.Status = std::string(status);
  o.DurationMs = ms;
  v.toasts.Update(kActionRunToast, title, std::move(o));
}

void ApplyAction(ViewState& v, const base::Context& action_ctx, const std::string& title,
                 const std::string& plugin_label, const std::vector<std::string>& post,
                 ActionOutcome& out) {
  LiveState& live = *v.live;
  bool cancelled = action_ctx.Done() && !live.core->ctx.Done();
  live.action_cancel();
  live.action_cancel = {};
  live.action_running = false;
  EndBusy(live);
  live.next_refresh = 0;
  bool notify = Has(post, "notify");
  bool copy = Has(post, "copy");
  auto fail = [&](const base::Error& err) {
    live.message = LiveErrorMessage(err);
    ToastError(v, TrFormat(v, "「%s」执行失败", title), live.message);
  };
  if (!out.reply.ok()) {
    if (!cancelled) {
      fail(out.reply.error());
    } else if (notify) {
      ToastResult(v, "warning", TrFormat(v, "已取消「%s」", title), 3'000);
    } else {
      v.toasts.Dismiss(kActionRunToast);
    }
    return;
  }
  const api::ActionOutput& o = out.reply.value;
  if (o.host_open) {
    base::Status st;
    if (o.host_open->target == "uri") {
      st = v.commands.Has<cmd::OpenExternalURL>()
               ? v.commands.Get<cmd::OpenExternalURL>()(o.host_open->value)
               : base::Status(base::Err("no browser opener"));
    } else {
      // Plugin-given files open only through the checked executor.
      st = v.commands.Call<cmd::HostOpen>(base::Status(base::Err("no checked opener")),
                                          o.host_open->target, o.host_open->value);
    }
    if (!st.has_value()) {
      fail(st.error());
    } else {
      v.toasts.Dismiss(kActionRunToast);
    }
    return;
  }
  std::string kind;
  std::string url, notice;
  if (o.effect) {
    if (const base::json::Value* k = o.effect->Find("kind");
        k && k->kind() == base::json::Value::Kind::kString)
      kind = k->string_value();
    if (const base::json::Value* u = o.effect->Find("url");
        u && u->kind() == base::json::Value::Kind::kString)
      url = u->string_value();
    if (const base::json::Value* n = o.effect->Find("notice");
        n && n->kind() == base::json::Value::Kind::kString)
      notice = n->string_value();
  }
  if (kind == "open_url") {
    base::Status st = v.commands.Has<cmd::OpenExternalURL>()
                          ? v.commands.Get<cmd::OpenExternalURL>()(url)
                          : base::Status(base::Err("no browser opener"));
    if (!st.has_value()) {
      fail(st.error());
    } else if (notify) {
      ToastResult(v, "success", TrFormat(v, "已执行「%s」", title), 3'000);
    } else {
      v.toasts.Dismiss(kActionRunToast);
    }
    return;
  }
  if (kind == "notify") {
    ToastResult(v, "success", notice, 3'000);
    return;
  }
  if (kind == "export_file") {
    if (out.export_cancelled) {
      v.toasts.Dismiss(kActionRunToast);
    } else if (!out.export_status.has_value()) {
      fail(out.export_status.error());
    } else {
      std::string mime = out.export_mime;
      for (char& c : mime) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      vadorir::ToastOptions t;
      t.ID = std::string(kActionRunToast);
      t.Status = "success";
      t.DurationMs = 5'000;
      t.Description = std::filesystem::path(out.export_path).filename().string();
      std::string path = out.export_path;
      auto reveal = v.commands.Get<cmd::RevealExportedFile>();
      t.Actions.push_back(
          {.Label = Tr(v, "在文件夹中显示"), .Variant = "secondary", .OnClick = [reveal, path] {
             if (reveal) reveal(path);
           }});
      v.toasts.Update(kActionRunToast,
                      Tr(v, mime.starts_with("image/") ? "已导出图片" : "已导出文件"),
                      std::move(t));
    }
    return;
  }
  bool write_failed = copy && !o.applied;
  if (Has(post, "select") && !o.item.id.empty() && v.commands.Has<cmd::FocusHistoryItem>()) {
    v.commands.Get<cmd::FocusHistoryItem>()(v, o.item.id);
  }
  if (Has(post, "present")) {
    if (write_failed) {
      ToastResult(v, "warning", Tr(v, "已保存到历史，但未能写入剪贴板。"), 4'000);
    } else {
      v.toasts.Dismiss(kActionRunToast);
    }
    ActionResult r;
    r.title = title;
    r.plugin = plugin_label;
    r.item_id = o.item.id;
    r.text = out.text;
    r.link = out.link;
    r.copied = copy && o.applied;
    r.apply_failed = write_failed;
    r.truncated = out.truncated;
    v.commands.Run<cmd::ShowActionResult>(v, r);
    return;
  }
  if (write_failed) {
    live.message = LiveErrorMessage(api::NewError("action apply failed", "action_apply_failed", 0));
    ToastResult(v, "warning", Tr(v, "已保存到历史，但未能写入剪贴板。"), 4'000);
    return;
  }
  if (notify) {
    ToastResult(v, "success", TrFormat(v, copy ? "已完成「%s」· 已复制" : "已完成「%s」", title),
                4'000);
  } else {
    v.toasts.Dismiss(kActionRunToast);
  }
}

}  // namespace

std::string DropInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    base::DecodedRune r = base::DecodeRune(s);
    if (!(r.rune == base::kRuneError && r.size == 1)) out.append(s.substr(0, r.size));
    s.remove_prefix(r.size);
  }
  return out;
}

bool ValidHTTPURL(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) <= ' ') return false;
  }
  std::optional<base::HttpUrlParts> parts = base::SplitHttpUrl(s);
  return parts && !parts->host.empty();
}

void UseEntry(ViewState& v) {
  const Entry* e = Current(v);
  if (!e) return;
  std::string id = e->id;
  std::string request = "desktop-" + NewRequestID();
  std::shared_ptr<LiveCore> core = v.live->core;
  MutateWithinOnSuccess(
      v,
      [core, id, request](const base::Context& ctx) -> base::Status {
        return core->client->RestoreHistory(ctx, id, request).status;
      },
      kMutationTimeoutMs,
      [id](ViewState& view) {
        view.commands.RunIfHandled<cmd::EntryCopied>(view, std::string_view(id));
      },
      LiveAsk::kCopy);
}

void SetEntryTags(ViewState& v, const std::string& id, std::vector<std::string> tags) {
  auto it = v.live->items.find(id);
  if (it == v.live->items.end()) return;
  bool favorite = Has(it->second.tags, "favorite");
  api::HistoryUpdate update;
  update.revision = it->second.revision;
  update.tags = WithFavoriteTag(tags, favorite);
  std::shared_ptr<LiveCore> core = v.live->core;
  Mutate(v, [core, id, update](const base::Context& ctx) -> base::Status {
    return core->client->UpdateHistory(ctx, id, update).status;
  });
}

void AskToDeleteEntries(ViewState& v, const std::vector<std::string>& ids) {
  // The title counts the entries in the form the number takes ("1 history item").
  const int64_t n = static_cast<int64_t>(ids.size());
  mainprompts::RequestDelete(v.confirm, ids,
                             [&v, n](std::string_view key) { return TrCount(v, key, n); });
}

void DeleteLiveEntries(ViewState& v, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::vector<std::pair<std::string, uint64_t>> targets;
  for (const std::string& id : ids) {
    auto it = v.live->items.find(id);
    if (it == v.live->items.end()) {
      v.live->message = "历史已变化。请刷新后重试。";
      vadorir::ToastOptions o;
      o.ID = "live-message";
      v.toasts.Warning(Tr(v, v.live->message), std::move(o));
      return;
    }
    targets.emplace_back(id, it->second.revision);
  }
  std::shared_ptr<LiveCore> core = v.live->core;
  // A deleted selection goes on to the next row, as a list does, once the service has deleted it.
  std::string next = SelectionAfterRemoving(v, ids);
  MutateWithinOnSuccess(
      v,
      [core, targets](const base::Context& ctx) -> base::Status {
        for (const auto& [id, revision] : targets) {
          ZUVI_RETURN_IF_ERROR(core->client->DeleteHistory(ctx, id, revision));
        }
        return {};
      },
      kMutationTimeoutMs,
      [next](ViewState& view) {
        if (!next.empty()) view.live->pending_select_id = next;
      });
}

void SaveLiveConfig(ViewState& v, const config::Config& cfg) {
  SaveLiveConfigTOMLThen(v, false, nullptr, cfg);
}

void SaveLiveConfigThen(ViewState& v, const config::Config& cfg,
                        std::function<void(ViewState&)> follow_up) {
  SaveLiveConfigTOMLThen(v, false, std::move(follow_up), cfg);
}

void ClearLiveRelayAccessKey(ViewState& v, const config::Config& cfg) {
  SaveLiveConfigTOMLThen(v, true, nullptr, cfg);
}

void CancelRunningAction(ViewState& v) { v.live->action_cancel(); }

void RunHistoryAction(ViewState& v, const std::string& history_id, const std::string& action_key) {
  LiveState& live = *v.live;
  if (live.busy) return;
  api::Action action;
  auto found = std::find_if(live.actions.begin(), live.actions.end(),
                            [&](const api::Action& a) { return a.key == action_key; });
  if (found != live.actions.end()) {
    action = *found;
  } else {
    action.key = action.title = action_key;
    action.post_actions = {"copy", "notify"};
  }
  std::vector<std::string> post = action.post_actions;
  std::string title = Tr(v, action.title);
  std::string plugin_label = action.plugin_id;
  std::string request = "desktop-" + NewRequestID();
  InvalidateSearch(live);
  StartBusy(live);
  vadorir::ToastOptions o;
  o.ID = std::string(kActionRunToast);
  o.Loading = true;
  o.DurationMs = -1;
  o.NonDismissible = true;
  o.Actions.push_back(
      {.Label = Tr(v, "取消"), .Variant = "secondary", .KeepOpen = true, .OnClick = [&v] {
         CancelRunningAction(v);
       }});
  v.toasts.Info(TrFormat(v, "正在执行「%s」…", title), std::move(o));
  auto [action_ctx, action_cancel] = base::WithCancel(live.core->ctx);
  live.action_cancel = action_cancel;
  live.action_running = true;
  std::shared_ptr<LiveCore> core = live.core;
  // Both run on the worker, so the job takes its own copies.
  cmd::PickExportDestination::Function pick = v.commands.Get<cmd::PickExportDestination>();
  cmd::WriteExportedHistoryPart::Function write = v.commands.Get<cmd::WriteExportedHistoryPart>();
  bool copy = Has(post, "copy");
  bool present = Has(post, "present");
  Job job = [core, action_ctx, history_id, action_key, request, copy, present, post, title,
             plugin_label, pick, write](const base::Context& ctx) -> Apply {
    // Ends with the job or with the user's cancel.
    auto [call_ctx, call_cancel] = base::WithCancel(ctx);
    base::CallbackHandle link = action_ctx.OnDone([call_cancel] { call_cancel(); });
    auto out = std::make_shared<ActionOutcome>();
    api::ActionInput input{.cancel_on_context = true, .request_id = request, .apply = copy};
    out->reply = core->client->ExecuteAction(call_ctx, history_id, action_key, input);
    if (out->reply.ok() && out->reply->effect) {
      const base::json::Value& effect = *out->reply->effect;
      const base::json::Value* kind = effect.Find("kind");
      const base::json::Value* exp = effect.Find("export");
      if (kind && kind->kind() == base::json::Value::Kind::kString &&
          kind->string_value() == "export_file" && exp &&
          exp->kind() == base::json::Value::Kind::kObject) {
        auto str = [&](std::string_view k) {
          const base::json::Value* f = exp->Find(k);
          return f && f->kind() == base::json::Value::Kind::kString ? f->string_value()
                                                                    : std::string();
        };
        int64_t part = 0;
        if (const base::json::Value* p = exp->Find("part_index")) part = p->ToInt64().value_or(0);
        out->export_mime = str("mime");
        base::Result<std::string> dest =
            pick ? pick(call_ctx, title, str("suggested_name"), out->export_mime)
                 : base::Result<std::string>(base::Err("no save dialog"));
        if (!dest) {
          out->export_status = base::Err(dest.error());
        } else if (dest->empty()) {
          out->export_cancelled = true;
        } else {
          base::Result<std::string> written =
              write ? write(call_ctx, *core->client, str("history_id"), part, *dest)
                    : base::Result<std::string>(base::Err("no export writer"));
          if (!written) {
            out->export_status = base::Err(written.error());
          } else {
            out->export_path = *written;
          }
        }
      }
    }
    if (out->reply.ok() && present && !out->reply->item.id.empty()) {
      base::Result<PartContent> content =
          core->client->HistoryContent(call_ctx, out->reply->item.id, 0);
      if (content && content->body) {
        base::Result<std::string> data = ReadAtMost(*content->body, kActionTextMax + 1);
        if (data) {
          out->truncated = data->size() > kActionTextMax;
          if (out->truncated) data->resize(kActionTextMax);
          out->text = DropInvalidUTF8(*data);
          // A link with white space around it is still the one link of the result.
          std::string_view trimmed = base::TrimSpace(out->text);
          if (ValidHTTPURL(trimmed)) out->link = std::string(trimmed);
        }
      }
    }
    link.Stop();
    call_cancel();
    return [action_ctx, title, plugin_label, post, out](ViewState& view) {
      ApplyAction(view, action_ctx, title, plugin_label, post, *out);
    };
  };
  if (!EnqueueWithin(live, std::move(job), kActionTimeoutMs)) {
    action_cancel();
    live.action_cancel = {};
    live.action_running = false;
    EndBusy(live);
    v.toasts.Dismiss(kActionRunToast);
  }
}

}  // namespace zuvi::desktopui
