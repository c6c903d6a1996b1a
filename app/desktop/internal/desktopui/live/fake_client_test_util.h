// A scripted stand-in for the service behind the live model's tests: an in-memory history that
// the test changes at will, an event stream it feeds and ends, calls it can hold at a gate or make
// fail, and a record of what was called.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/missing_commands_test_util.h"
#include "base/io.h"
#include "internal/localconfig/parse.h"

namespace zuvi::desktopui::testing {

class StringReader final : public base::Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return 0;
    if (at_ >= s_.size()) return base::Err(base::kErrEOF);
    size_t n = std::min(buf.size(), s_.size() - at_);
    std::copy_n(s_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }

 private:
  std::string s_;
  size_t at_ = 0;
};

inline api::HistoryItem TextItem(std::string id, int64_t created_ms = 1'700'000'000'000) {
  api::HistoryItem it;
  it.id = std::move(id);
  it.revision = 1;
  it.kind = "text";
  it.origin = "local";
  it.created_at_ms = created_ms;
  it.parts.push_back({true, "text", "text/plain", 5});
  it.total_bytes = 5;
  return it;
}

class FakeClient : public LiveClient {
 public:
  // ---- the test's side ----
  // Newest first, as the service lists them.
  // The text a search hit of the item previews, as the service gives it with each listed item.
  void SetPreviewText(const std::string& id, std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    preview_text_[id] = std::move(text);
  }
  void SetItems(std::vector<api::HistoryItem> items) {
    std::lock_guard<std::mutex> l(mu_);
    items_ = std::move(items);
    ++revision_;
  }
  void Insert(api::HistoryItem item) {
    std::lock_guard<std::mutex> l(mu_);
    items_.insert(items_.begin(), std::move(item));
    ++revision_;
  }
  void Remove(const std::string& id) {
    std::lock_guard<std::mutex> l(mu_);
    std::erase_if(items_, [&](const api::HistoryItem& i) { return i.id == id; });
    ++revision_;
  }
  void Change(const std::string& id, const std::function<void(api::HistoryItem&)>& fn) {
    std::lock_guard<std::mutex> l(mu_);
    for (api::HistoryItem& i : items_) {
      if (i.id == id) {
        fn(i);
        ++i.revision;
      }
    }
    ++revision_;
  }
  uint64_t revision() const {
    std::lock_guard<std::mutex> l(mu_);
    return revision_;
  }
  void SetContent(const std::string& id, int part, std::string body,
                  std::string mime = "text/plain", std::string name = "") {
    std::lock_guard<std::mutex> l(mu_);
    content_[{id, part}] = {std::move(mime), std::move(name), std::move(body)};
  }
  // Saved documents become the configuration the next reads and saves return, and the text of
  // its file, as the service does; otherwise every save answers with the configuration last set.
  void AdoptSaves() {
    std::lock_guard<std::mutex> l(mu_);
    adopt_saves_ = true;
  }
  // The configuration the service reports; with a path, the file the desktop reads as the
  // profile's config.toml (adopted saves are written to it).
  void SetConfig(api::ConfigState s) {
    std::lock_guard<std::mutex> l(mu_);
    config_ = std::move(s);
  }
  void SetActions(std::vector<api::Action> a) {
    std::lock_guard<std::mutex> l(mu_);
    actions_ = std::move(a);
  }
  void SetFileCache(api::FileCacheState c) {
    std::lock_guard<std::mutex> l(mu_);
    file_cache_ = std::move(c);
  }
  void SetTags(std::vector<std::string> t) {
    std::lock_guard<std::mutex> l(mu_);
    tags_ = std::move(t);
  }
  void SetStatus(api::Status s) {
    std::lock_guard<std::mutex> l(mu_);
    status_ = std::move(s);
  }
  void SetActionOutput(api::ActionOutput o) {
    std::lock_guard<std::mutex> l(mu_);
    action_output_ = std::move(o);
  }
  // Every call of the method fails with err until Succeed.
  void Fail(const std::string& method, base::Error err) {
    std::lock_guard<std::mutex> l(mu_);
    fail_.insert_or_assign(method, std::move(err));
  }
  // Only the n-th call (1-based, counted from now) of the method fails.
  void FailCall(const std::string& method, int n, base::Error err) {
    std::lock_guard<std::mutex> l(mu_);
    fail_at_.insert_or_assign(method, std::make_pair(calls_[method] + n, std::move(err)));
  }
  void Succeed(const std::string& method) {
    std::lock_guard<std::mutex> l(mu_);
    fail_.erase(method);
    fail_at_.erase(method);
  }
  // Calls of the method wait (until Release or their context ends).
  void Hold(const std::string& method) {
    std::lock_guard<std::mutex> l(mu_);
    held_.insert(method);
  }
  void Release(const std::string& method) {
    {
      std::lock_guard<std::mutex> l(mu_);
      held_.erase(method);
    }
    cv_.notify_all();
  }
  // Blocks until n calls of the method are waiting at its gate; false after a guard time (a hung
  // test).
  bool WaitHeld(const std::string& method, int n = 1) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return waiting_[method] >= n; });
  }
  int calls(const std::string& method) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = calls_.find(method);
    return it == calls_.end() ? 0 : it->second;
  }
  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> l(mu_);
    return log_;
  }
  std::vector<std::string> saved_toml() const {
    std::lock_guard<std::mutex> l(mu_);
    return saved_toml_;
  }
  // Base candidate lists that say more exist.
  void SetCandidatesIncomplete(bool incomplete) {
    std::lock_guard<std::mutex> l(mu_);
    candidates_incomplete_ = incomplete;
  }
  // The candidates (a JSON array) a base list request for field answers with.
  void SetCandidates(const std::string& field, std::string json) {
    std::lock_guard<std::mutex> l(mu_);
    candidates_[field] = std::move(json);
  }
  // "field prefix" of every candidate request.
  std::vector<std::string> candidate_requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return candidate_requests_;
  }
  // What a count request answers for each query; unset: the query's place, from 1.
  // Cursors name the last item read, as the service's do, rather than a position: items that
  // came on top since do not move where a cursor reads on.
  void SetKeysetCursors() {
    std::lock_guard<std::mutex> l(mu_);
    keyset_cursors_ = true;
  }
  void SetCountAnswer(std::function<int64_t(const base::json::Value& query)> answer) {
    std::lock_guard<std::mutex> l(mu_);
    count_answer_ = std::move(answer);
  }
  std::vector<size_t> count_sizes() const {
    std::lock_guard<std::mutex> l(mu_);
    return count_sizes_;
  }
  std::vector<std::vector<std::string>> updated_tags() const {
    std::lock_guard<std::mutex> l(mu_);
    return updated_tags_;
  }

  // The event stream: the open stream delivers what is pushed; EndStream ends it normally;
  // RefuseStreams makes every open fail as when the service is not running.
  void PushEvent(std::string kind) {
    {
      std::lock_guard<std::mutex> l(mu_);
      events_.push_back(std::move(kind));
    }
    cv_.notify_all();
  }
  void EndStream() {
    {
      std::lock_guard<std::mutex> l(mu_);
      end_stream_ = true;
    }
    cv_.notify_all();
  }
  void RefuseStreams(bool refuse) {
    std::lock_guard<std::mutex> l(mu_);
    refuse_streams_ = refuse;
  }
  // The service stops (its open stream ends, and every stream open and status read fails as when
  // it is not running), or is running again.
  void Stop() {
    RefuseStreams(true);
    Fail("Status", base::Error(api::kErrServiceNotRunning));
    EndStream();
  }
  void Restart() {
    RefuseStreams(false);
    Succeed("Status");
  }
  int stream_opens() const { return calls("Events"); }
  // Blocks until n events were handed to the stream's callback and it returned.
  bool WaitDelivered(int n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return delivered_ >= n; });
  }
  void WaitStreamOpens(int n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return calls_["Events"] >= n; });
  }

  // ---- LiveClient ----
  base::Status Events(const base::Context& ctx,
                      const std::function<void(const api::Event&)>& on_event) const override {
    std::unique_lock<std::mutex> l(mu_);
    ++calls_["Events"];
    cv_.notify_all();
    if (refuse_streams_) return base::Err(api::kErrServiceNotRunning);
    while (true) {
      base::Status st = ctx.Wait(l, cv_, [&] { return !events_.empty() || end_stream_; });
      if (!st.has_value()) return {};
      if (end_stream_) {
        end_stream_ = false;
        return {};
      }
      std::string kind = events_.front();
      events_.pop_front();
      l.unlock();
      on_event(api::Event{kind, "", "", 0});
      l.lock();
      ++delivered_;
      cv_.notify_all();
    }
  }
  api::Reply<api::Status> Status(const base::Context& ctx) const override {
    api::Reply<api::Status> r;
    r.status = Enter(ctx, "Status");
    std::lock_guard<std::mutex> l(mu_);
    r.value = status_;
    return r;
  }
  api::Reply<api::HistoryPage> QueryHistory(const base::Context& ctx,
                                            const api::HistoryQuery&) const override {
    api::Reply<api::HistoryPage> r;
    r.status = Enter(ctx, "QueryHistory");
    std::lock_guard<std::mutex> l(mu_);
    r.value.revision = revision_;
    return r;
  }
  api::Reply<api::HistorySearchPage> SearchHistory(
      const base::Context& ctx, const api::HistorySearchRequest& req) const override {
    api::Reply<api::HistorySearchPage> r;
    r.status = Enter(ctx, "SearchHistory");
    if (!r.ok()) return r;
    std::lock_guard<std::mutex> l(mu_);
    bool favorites = false;
    std::vector<std::string> terms;
    if (const base::json::Value* tags = req.query.Find("tags")) {
      for (const base::json::Value& t : tags->items()) favorites |= t.string_value() == "favorite";
    }
    if (const base::json::Value* t = req.query.Find("text_terms")) {
      for (const base::json::Value& v : t->items()) terms.push_back(v.string_value());
    }
    std::vector<const api::HistoryItem*> matched;
    for (const api::HistoryItem& i : items_) {
      bool fav = std::find(i.tags.begin(), i.tags.end(), "favorite") != i.tags.end();
      if (favorites && !fav) continue;
      bool ok = true;
      for (const std::string& term : terms) ok = ok && i.id.find(term) != std::string::npos;
      if (ok) matched.push_back(&i);
    }
    size_t at = 0;
    if (!req.cursor.empty() && !req.cursor.starts_with(kAfter)) at = std::stoul(req.cursor);
    if (req.cursor.starts_with(kAfter)) {
      const std::string_view last = std::string_view(req.cursor).substr(kAfter.size());
      auto it = std::find_if(matched.begin(), matched.end(),
                             [&](const api::HistoryItem* i) { return i->id == last; });
      at = it == matched.end() ? matched.size() : static_cast<size_t>(it - matched.begin()) + 1;
    }
    size_t limit = req.limit > 0 ? static_cast<size_t>(req.limit) : 50;
    for (size_t k = at; k < matched.size() && k < at + limit; ++k) {
      base::json::Value preview;
      if (auto t = preview_text_.find(matched[k]->id); t != preview_text_.end()) {
        preview = base::json::Value::Object({{"text", base::json::Value::String(t->second)}});
      }
      r.value.hits.push_back({*matched[k], std::move(preview)});
    }
    if (at + limit < matched.size()) {
      r.value.next_cursor = keyset_cursors_ ? std::string(kAfter) + matched[at + limit - 1]->id
                                            : std::to_string(at + limit);
    }
    r.value.history_revision = revision_;
    return r;
  }
  api::Reply<api::HistoryItem> GetHistory(const base::Context& ctx,
                                          std::string_view id) const override {
    api::Reply<api::HistoryItem> r;
    r.status = Enter(ctx, "GetHistory");
    if (!r.ok()) return r;
    std::lock_guard<std::mutex> l(mu_);
    for (const api::HistoryItem& i : items_) {
      if (i.id == id) {
        r.value = i;
        return r;
      }
    }
    r.status = base::Err(api::NewError("not found", "not_found", 404));
    return r;
  }
  api::Reply<api::ConfigState> Config(const base::Context& ctx) const override {
    api::Reply<api::ConfigState> r;
    r.status = Enter(ctx, "Config");
    std::lock_guard<std::mutex> l(mu_);
    r.value = config_;
    return r;
  }
  api::Reply<api::ConfigState> SaveConfig(const base::Context& ctx, std::string_view revision,
                                          std::string_view toml) const override {
    api::Reply<api::ConfigState> r;
    r.status = Enter(ctx, "SaveConfig");
    std::lock_guard<std::mutex> l(mu_);
    saved_toml_.emplace_back(toml);
    log_.push_back("save " + std::string(revision));
    if (!r.ok()) return r;
    config_.revision = config_.revision + "+";
    if (adopt_saves_) {
      base::Result<config::ParseResult> parsed = config::ParseWithMeta(toml);
      if (!parsed) {
        r.status = base::Err(api::NewError(parsed.error().message(), "invalid", 400));
        return r;
      }
      if (!config_.path.empty()) WriteConfigFile(toml);
      config::RelaySync relay = config_.config.sync.relay;
      config_.config = parsed->config;
      // The service keeps the key to itself and reports only whether one is stored.
      config::RelaySync& saved = config_.config.sync.relay;
      saved.access_key_set =
          parsed->has_access_key ? !saved.access_key.empty() : relay.access_key_set;
      saved.access_key.clear();
      saved.env_access_key_set = relay.env_access_key_set;
      saved.official_mode = relay.official_mode;
    }
    r.value = config_;
    return r;
  }
  api::Reply<std::vector<api::Action>> Actions(const base::Context& ctx) const override {
    api::Reply<std::vector<api::Action>> r;
    r.status = Enter(ctx, "Actions");
    std::lock_guard<std::mutex> l(mu_);
    r.value = actions_;
    return r;
  }
  api::Reply<std::vector<api::PluginInfo>> Plugins(const base::Context& ctx) const override {
    api::Reply<std::vector<api::PluginInfo>> r;
    r.status = Enter(ctx, "Plugins");
    return r;
  }
  api::Reply<std::vector<api::SyncBackendInfo>> SyncBackends(
      const base::Context& ctx) const override {
    api::Reply<std::vector<api::SyncBackendInfo>> r;
    r.status = Enter(ctx, "SyncBackends");
    std::lock_guard<std::mutex> l(mu_);
    r.value = sync_backends_;
    return r;
  }
  api::Reply<std::vector<std::string>> HistoryTags(const base::Context& ctx) const override {
    api::Reply<std::vector<std::string>> r;
    r.status = Enter(ctx, "HistoryTags");
    std::lock_guard<std::mutex> l(mu_);
    r.value = tags_;
    return r;
  }
  api::Reply<api::FileCacheState> FileCache(const base::Context& ctx) const override {
    api::Reply<api::FileCacheState> r;
    r.status = Enter(ctx, "FileCache");
    std::lock_guard<std::mutex> l(mu_);
    r.value = file_cache_;
    return r;
  }
  api::Reply<std::vector<api::Candidate>> Candidates(const base::Context& ctx) const override {
    api::Reply<std::vector<api::Candidate>> r;
    r.status = Enter(ctx, "Candidates");
    return r;
  }
  api::Reply<base::json::Value> ListHistorySearchCandidates(const base::Context& ctx,
                                                            std::string_view field,
                                                            std::string_view prefix,
                                                            std::string_view,
                                                            int64_t) const override {
    api::Reply<base::json::Value> r;
    r.status = Enter(ctx, "ListHistorySearchCandidates");
    std::lock_guard<std::mutex> l(mu_);
    candidate_requests_.push_back(std::string(field) + " " + std::string(prefix));
    auto scripted = candidates_.find(std::string(field));
    auto parsed =
        base::json::Parse(candidates_incomplete_
                              ? R"({"candidates":[{"value":"x","label":"x"}],"next_cursor":"more"})"
                          : scripted != candidates_.end() && prefix.empty()
                              ? R"({"candidates":)" + scripted->second + "}"
                              : R"({"candidates":[],"next_cursor":""})");
    r.value = *parsed;
    return r;
  }
  api::Reply<api::HistorySearchCounts> CountHistorySearches(
      const base::Context& ctx, std::vector<base::json::Value> queries) const override {
    api::Reply<api::HistorySearchCounts> r;
    r.status = Enter(ctx, "CountHistorySearches");
    std::lock_guard<std::mutex> l(mu_);
    count_sizes_.push_back(queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
      r.value.counts.push_back(count_answer_ ? count_answer_(queries[i])
                                             : static_cast<int64_t>(i + 1));
    }
    return r;
  }
  api::Reply<api::HistoryItem> UpdateHistory(const base::Context& ctx, std::string_view id,
                                             const api::HistoryUpdate& update) const override {
    api::Reply<api::HistoryItem> r;
    r.status = Enter(ctx, "UpdateHistory");
    std::lock_guard<std::mutex> l(mu_);
    updated_tags_.push_back(update.tags.value_or(std::vector<std::string>{}));
    log_.push_back("update " + std::string(id));
    return r;
  }
  base::Status DeleteHistory(const base::Context& ctx, std::string_view id,
                             uint64_t revision) const override {
    base::Status st = Enter(ctx, "DeleteHistory");
    std::lock_guard<std::mutex> l(mu_);
    log_.push_back("delete " + std::string(id) + "@" + std::to_string(revision));
    return st;
  }
  api::Reply<api::HistoryDeletionOutcomes> DeleteHistoryItems(
      const base::Context& ctx, const api::HistoryDeletions& items) const override {
    api::Reply<api::HistoryDeletionOutcomes> r;
    r.status = Enter(ctx, "DeleteHistoryItems");
    std::lock_guard<std::mutex> l(mu_);
    for (const api::HistoryDeletion& d : items.items) {
      log_.push_back("delete " + d.id + "@" + std::to_string(d.revision));
      if (r.ok()) r.value.outcomes.emplace_back("deleted");
    }
    return r;
  }
  api::Reply<api::RestoreSyncResult> RestoreHistory(const base::Context& ctx, std::string_view id,
                                                    std::string_view request_id) const override {
    api::Reply<api::RestoreSyncResult> r;
    r.status = Enter(ctx, "RestoreHistory");
    std::lock_guard<std::mutex> l(mu_);
    log_.push_back("use " + std::string(id) + " " + std::string(request_id));
    return r;
  }
  // What a submit answers (the same record WaitSubmission reads).
  // What SyncBackends answers (no backends until set).
  void SetSyncBackends(std::vector<api::SyncBackendInfo> b) {
    std::lock_guard<std::mutex> l(mu_);
    sync_backends_ = std::move(b);
  }
  void SetSubmitResult(api::SubmissionResult r) { SetSubmission(std::move(r)); }
  std::vector<api::SubmitInput> submitted() const {
    std::lock_guard<std::mutex> l(mu_);
    return submitted_;
  }
  api::Reply<api::ActionOutput> ExecuteAction(const base::Context& ctx, std::string_view id,
                                              std::string_view key,
                                              const api::ActionInput& input) const override {
    api::Reply<api::ActionOutput> r;
    r.status = Enter(ctx, "ExecuteAction");
    std::lock_guard<std::mutex> l(mu_);
    log_.push_back("action " + std::string(id) + " " + std::string(key) +
                   (input.apply ? " apply" : ""));
    r.value = action_output_;
    return r;
  }
  api::Reply<api::Code> NewCodeVia(const base::Context& ctx, std::string_view) const override {
    api::Reply<api::Code> r;
    r.status = Enter(ctx, "NewCodeVia");
    r.value = {"123-456", 1'700'000'600'000};
    return r;
  }
  api::Reply<std::string> ExportTicketVia(const base::Context& ctx,
                                          std::string_view) const override {
    api::Reply<std::string> r;
    r.status = Enter(ctx, "ExportTicketVia");
    r.value = "ticket";
    return r;
  }
  // ---- devices: answered from the status the test set, which they change as the service
  // would; every request is written to device_requests() ----
  api::Reply<api::PeerStatus> Approve(const base::Context& ctx, std::string_view id,
                                      const api::Approval& a) const override {
    api::Reply<api::PeerStatus> r;
    r.status = Device(ctx, "Approve",
                      std::string(id) + " " + a.fingerprint + " " + std::to_string(a.revision) +
                          " " + std::to_string(a.bindings.size()));
    if (!r.ok()) return r;
    std::lock_guard<std::mutex> l(mu_);
    for (auto it = status_.pending.begin(); it != status_.pending.end(); ++it) {
      if (it->id != id) continue;
      r.value = api::PeerStatus{.bindings = it->paths,
                                .id = it->id,
                                .name = it->name,
                                .fingerprint = it->fingerprint,
                                .revision = 1};
      status_.pending.erase(it);
      status_.peers.push_back(r.value);
      break;
    }
    return r;
  }
  base::Status Reject(const base::Context& ctx, std::string_view id) const override {
    return Device(ctx, "Reject", std::string(id));
  }
  base::Status RemoveBinding(const base::Context& ctx, std::string_view id,
                             int64_t revision) const override {
    return Device(ctx, "RemoveBinding", std::string(id) + " " + std::to_string(revision));
  }
  api::Reply<api::PeerStatus> RenamePeer(const base::Context& ctx, std::string_view id,
                                         int64_t revision, std::string_view name) const override {
    api::Reply<api::PeerStatus> r;
    r.status = Device(ctx, "RenamePeer",
                      std::string(id) + " " + std::to_string(revision) + " " + std::string(name));
    if (!r.ok()) return r;
    std::lock_guard<std::mutex> l(mu_);
    for (api::PeerStatus& p : status_.peers) {
      if (p.id != id) continue;
      p.user_name = std::string(name);
      ++p.revision;
      r.value = p;
    }
    return r;
  }
  api::Reply<base::json::Value> SetBindingSync(const base::Context& ctx, std::string_view id,
                                               const api::BindingEdit& e) const override {
    api::Reply<base::json::Value> r;
    std::string req = std::string(id) + " " + std::to_string(e.revision);
    if (e.enabled) req += *e.enabled ? " on" : " off";
    if (e.policy) req += " " + e.policy->text + "/" + e.policy->images + "/" + e.policy->files;
    r.status = Device(ctx, "SetBindingSync", req);
    if (!r.ok()) return r;
    std::lock_guard<std::mutex> l(mu_);
    for (api::PeerStatus& p : status_.peers) {
      for (base::json::Value& b : p.bindings) {
        const base::json::Value* bid = b.Find("id");
        if (!bid || bid->string_value() != id) continue;
        if (e.enabled) SetMember(b, "sync_enabled", base::json::Value::Bool(*e.enabled));
        if (e.policy) {
          SetMember(
              b, "policy",
              base::json::Value::Object({{"text", base::json::Value::String(e.policy->text)},
                                         {"images", base::json::Value::String(e.policy->images)},
                                         {"files", base::json::Value::String(e.policy->files)}}));
        }
        SetMember(b, "revision", base::json::Value::Number(std::to_string(e.revision + 1)));
        r.value = b;
      }
    }
    return r;
  }
  api::Reply<api::PeerStatus> UpdateChannel(const base::Context& ctx, std::string_view id,
                                            const api::ChannelUpdate& u) const override {
    api::Reply<api::PeerStatus> r;
    r.status = Device(ctx, "UpdateChannel", std::string(id) + " " + std::to_string(u.revision));
    if (!r.ok()) return r;
    std::lock_guard<std::mutex> l(mu_);
    for (api::PeerStatus& p : status_.peers) {
      if (p.id != id) continue;
      if (u.name) p.name = *u.name;
      if (u.enabled) p.enabled = *u.enabled;
      if (u.auto_apply) p.auto_apply = *u.auto_apply;
      ++p.revision;
      r.value = p;
    }
    return r;
  }
  api::Reply<api::PairResult> PairCandidate(const base::Context& ctx, std::string_view id,
                                            std::string_view backend) const override {
    return Paired(ctx, "PairCandidate", id, backend);
  }
  api::Reply<api::PairResult> JoinVia(const base::Context& ctx, std::string_view code,
                                      std::string_view backend) const override {
    return Paired(ctx, "JoinVia", code, backend);
  }
  api::Reply<api::PairResult> PairVia(const base::Context& ctx, std::string_view addr,
                                      std::string_view backend) const override {
    return Paired(ctx, "PairVia", addr, backend);
  }
  base::Status IgnoreCandidate(const base::Context& ctx, std::string_view id,
                               bool ignored) const override {
    return Device(ctx, "IgnoreCandidate", std::string(id) + (ignored ? " on" : " off"));
  }
  base::Status CancelCode(const base::Context& ctx) const override {
    return Device(ctx, "CancelCode", "");
  }
  base::Status RefreshDevices(const base::Context& ctx, std::string_view device_id) const override {
    return Device(ctx, "RefreshDevices", std::string(device_id));
  }
  std::vector<std::string> device_requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return device_requests_;
  }

  base::Result<PartContent> HistoryContent(const base::Context& ctx, std::string_view id,
                                           int part) const override {
    ZUVI_RETURN_IF_ERROR(Enter(ctx, "HistoryContent"));
    std::lock_guard<std::mutex> l(mu_);
    auto it = content_.find({std::string(id), part});
    if (it == content_.end()) return base::Err(api::NewError("gone", "not_found", 404));
    PartContent c;
    c.mime = it->second.mime;
    c.name = it->second.name;
    c.size = static_cast<int64_t>(it->second.body.size());
    c.body = std::make_unique<StringReader>(it->second.body);
    return c;
  }
  // The listing of the folder behind item id; an item without one answers an empty listing.
  void SetFolder(const std::string& id, api::FolderListing listing) {
    std::lock_guard<std::mutex> l(mu_);
    folders_[id] = std::move(listing);
  }
  api::Reply<api::FolderListing> HistoryFolder(const base::Context& ctx,
                                               std::string_view id) const override {
    api::Reply<api::FolderListing> r;
    r.status = Enter(ctx, "HistoryFolder");
    std::lock_guard<std::mutex> l(mu_);
    if (auto it = folders_.find(std::string(id)); r.ok() && it != folders_.end()) {
      r.value = it->second;
    }
    return r;
  }

  // Submissions and operations: the operation list is the test's; a submit answers committed
  // with the scripted result.
  void SetOperations(std::vector<base::json::Value> ops) {
    std::lock_guard<std::mutex> l(mu_);
    operations_ = std::move(ops);
  }
  void SetSubmission(api::SubmissionResult r) {
    std::lock_guard<std::mutex> l(mu_);
    submission_ = std::move(r);
  }
  api::Reply<api::SubmissionResult> Submit(const base::Context& ctx,
                                           const api::SubmitInput& input) const override {
    api::Reply<api::SubmissionResult> r;
    r.status = Device(ctx, "Submit", input.history_id);
    std::lock_guard<std::mutex> l(mu_);
    submitted_.push_back(input);
    r.value = submission_;
    return r;
  }
  api::Reply<api::SubmissionResult> WaitSubmission(
      const base::Context& ctx, std::string_view request_id,
      const std::function<void(std::string_view)>&) const override {
    api::Reply<api::SubmissionResult> r;
    r.status = Device(ctx, "WaitSubmission", std::string(request_id));
    std::lock_guard<std::mutex> l(mu_);
    r.value = submission_;
    return r;
  }
  base::Status CancelSubmission(const base::Context& ctx,
                                std::string_view request_id) const override {
    return Device(ctx, "CancelSubmission", std::string(request_id));
  }
  api::Reply<std::vector<base::json::Value>> Operations(const base::Context& ctx) const override {
    api::Reply<std::vector<base::json::Value>> r;
    r.status = Enter(ctx, "Operations");
    std::lock_guard<std::mutex> l(mu_);
    if (r.status) r.value = operations_;
    return r;
  }
  api::Reply<base::json::Value> Operation(const base::Context& ctx,
                                          std::string_view id) const override {
    api::Reply<base::json::Value> r;
    r.status = Enter(ctx, "Operation");
    std::lock_guard<std::mutex> l(mu_);
    for (const base::json::Value& op : operations_) {
      if (const base::json::Value* v = op.Find("id"); v && v->string_value() == id) r.value = op;
    }
    return r;
  }
  base::Status DiscardReceive(const base::Context& ctx,
                              std::string_view operation_id) const override {
    return Device(ctx, "DiscardReceive", std::string(operation_id));
  }

 private:
  struct Content {
    std::string mime, name, body;
  };

  // Writes the file the configuration stands in. REQUIRES: mu_ held, config_.path set.
  void WriteConfigFile(std::string_view text) const {
    std::ofstream out(config_.path, std::ios::binary | std::ios::trunc);
    out << text;
    EXPECT_TRUE(out.good());
  }

  // Counts the call, waits at its gate and returns the scripted failure.
  static void SetMember(base::json::Value& obj, const std::string& key, base::json::Value value) {
    for (base::json::Value::Member& m : obj.mutable_members()) {
      if (m.key == key) {
        m.value = std::move(value);
        return;
      }
    }
    obj.mutable_members().push_back({key, std::move(value)});
  }
  base::Status Device(const base::Context& ctx, const std::string& method,
                      const std::string& request) const {
    {
      std::lock_guard<std::mutex> l(mu_);
      device_requests_.push_back(request.empty() ? method : method + " " + request);
    }
    return Enter(ctx, method);
  }
  api::Reply<api::PairResult> Paired(const base::Context& ctx, const std::string& method,
                                     std::string_view target, std::string_view backend) const {
    api::Reply<api::PairResult> r;
    r.status = Device(ctx, method, std::string(target) + " " + std::string(backend));
    r.value.peer.id = "joined";
    r.value.awaiting_approval = true;
    r.value.fingerprint = "fp-joined";
    return r;
  }
  base::Status Enter(const base::Context& ctx, const std::string& method) const {
    std::unique_lock<std::mutex> l(mu_);
    int n = ++calls_[method];
    if (held_.contains(method)) {
      ++waiting_[method];
      cv_.notify_all();
      base::Status st = ctx.Wait(l, cv_, [&] { return !held_.contains(method); });
      --waiting_[method];
      if (!st.has_value()) return st;
    }
    if (ctx.Done()) return ctx.Err();
    if (auto f = fail_.find(method); f != fail_.end()) return base::Err(f->second);
    if (auto f = fail_at_.find(method); f != fail_at_.end() && f->second.first == n) {
      return base::Err(f->second.second);
    }
    return {};
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<api::HistoryItem> items_;
  std::map<std::string, std::string> preview_text_;
  uint64_t revision_ = 1;
  static constexpr std::string_view kAfter = "after:";
  bool keyset_cursors_ = false;
  mutable api::Status status_{.id = "svc-1", .name = "This PC"};
  mutable api::ConfigState config_;
  std::vector<api::Action> actions_;
  std::vector<std::string> tags_;
  api::ActionOutput action_output_;
  std::map<std::string, api::FolderListing> folders_;
  std::map<std::pair<std::string, int>, Content> content_;
  mutable std::map<std::string, int> calls_;
  mutable std::map<std::string, int> waiting_;
  std::set<std::string> held_;
  std::map<std::string, base::Error> fail_;
  std::map<std::string, std::pair<int, base::Error>> fail_at_;
  mutable std::vector<std::string> log_;
  mutable std::vector<api::SubmitInput> submitted_;
  std::vector<api::SyncBackendInfo> sync_backends_;
  mutable std::vector<std::string> device_requests_;
  std::vector<base::json::Value> operations_;
  api::SubmissionResult submission_{.phase = "committed"};
  mutable std::vector<std::string> saved_toml_;
  mutable bool adopt_saves_ = false;
  api::FileCacheState file_cache_;
  mutable std::vector<std::string> candidate_requests_;
  mutable std::vector<size_t> count_sizes_;
  mutable std::vector<std::vector<std::string>> updated_tags_;
  mutable std::deque<std::string> events_;
  mutable bool end_stream_ = false;
  mutable int delivered_ = 0;
  bool refuse_streams_ = false;
  bool candidates_incomplete_ = false;
  std::map<std::string, std::string> candidates_;
  std::function<int64_t(const base::json::Value&)> count_answer_;
};

}  // namespace zuvi::desktopui::testing
