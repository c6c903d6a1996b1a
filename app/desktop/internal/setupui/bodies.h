// The bodies the migration workspace shows in its scrolling area, one per stage: the source and
// scope confirmation, the blocked target, the wait for the system credential, the passphrase, the
// import and verification progress, and the result. The figures they show come from the
// builders below.
//
// Thread safety: UI thread, inside the frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/setupui/kit.h"
#include "app/desktop/internal/setupui/model.h"

namespace zuvi::setupui {

struct ProgressFigures {
  bool verifying = false;
  bool stopping = false;
  float fraction = -1;         // -1: no total yet (indeterminate)
  std::optional<int> percent;  // only with a total
  int64_t committed = 0;
};
ProgressFigures ProgressFiguresFor(const Model& m);

struct IssueItem {
  std::string label;  // translation key
  int64_t count = 0;
  bool critical = false;
  bool operator==(const IssueItem&) const = default;
};
// The three count cards; critical marks the highlighted one.
std::vector<IssueItem> CountCardsFor(const Model& m);
// The issue chips with a count above 0.
std::vector<IssueItem> IssuesFor(const v1migration::Report& r);
// What the history retention does with the imported entries older than it, translated; empty
// when there are none.
std::string RetentionNoteFor(const TranslateFn& tr, const v1migration::Report& r);
// The same while the import runs, from its progress (known before the first entry is written).
std::string RetentionNoteFor(const TranslateFn& tr, const v1migration::Progress& p);

void RenderConfirmBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, const Model& m,
                       const StageActions& a);
void RenderConflictBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, const Model& m);
void RenderCredentialsBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, const Model& m);
void RenderPasswordBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, Fields* fields,
                        const Model& m, const StageActions& a);
void RenderProgressBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, const Model& m);
void RenderResultBody(gui::Ui& ui, const Look& l, const TranslateFn& tr, const Model& m);

}  // namespace zuvi::setupui
