// File dialogs through a `zenity --file-selection` child: arguments only (no shell), the answer
// read from its standard output, and the child killed when the caller's context ends.
#include <locale.h>
#include <langinfo.h>

#include <string_view>
#include <thread>

#include "base/io.h"
#include "platform/file_dialogs.h"
#include "platform/process.h"

namespace zuvi::platform {
namespace {

// zenity's exit codes: 0 chosen, 1 cancelled or closed.
constexpr int kChosen = 0;
constexpr int kCancelled = 1;
// Paths are separated by a line feed, which file names rarely hold (zenity's default "|" is
// common in them).
constexpr const char* kSeparator = "\n";
constexpr size_t kMaxAnswer = 1 << 20;

std::string FilterArg(const FileFilter& f) {
  std::string out = f.name + " |";
  for (const std::string& ext : f.extensions) out += " *." + ext;
  return out;
}

// A directory as zenity's --filename takes one to start in (it must end in "/").
std::string WithSlash(const std::string& dir) {
  if (dir.empty() || dir.back() == '/') return dir;
  return dir + "/";
}

// The value of the variable name in env, or empty.
std::string ValueOf(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& entry : env)
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  return {};
}

// The HOME of the dialog's environment, or empty.
std::string HomeOf(const std::vector<std::string>& env) {
  std::string home = ValueOf(env, "HOME");
  return home.starts_with('/') ? home : std::string();
}

// Whether locale names a locale installed here; mask picks the categories it must provide.
bool Installed(const std::string& locale, int mask, bool* utf8 = nullptr) {
  locale_t loc = newlocale(mask, locale.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  if (utf8) *utf8 = std::string_view(nl_langinfo_l(CODESET, loc)) == "UTF-8";
  freelocale(loc);
  return true;
}

bool IsLocaleVariable(const std::string& entry) {
  return entry.starts_with("LC_") || entry.starts_with("LANG=");
}

// zenity writes the chosen path in its locale's character set, and GTK puts a "?" for every
// character that set lacks: in a session whose locale is not installed (or is not UTF-8) a file
// saved as "图片.png" came out as "??.png". This side passes and reads UTF-8, so the dialog runs
// with a UTF-8 character type. Its other categories (the language of its texts) stay the
// session's when they are installed; LC_ALL would override LC_CTYPE, so its value moves to LANG.
// A locale that is not installed makes the dialog's whole locale fall back to "C" anyway, so
// then it runs in C.UTF-8.
std::vector<std::string> WithUtf8Characters(std::vector<std::string> env) {
  std::string ctype = ValueOf(env, "LC_ALL");
  if (ctype.empty()) ctype = ValueOf(env, "LC_CTYPE");
  if (ctype.empty()) ctype = ValueOf(env, "LANG");
  bool utf8 = false;
  if (!ctype.empty() && Installed(ctype, LC_CTYPE_MASK, &utf8) && utf8) return env;
  bool all_installed = true;
  for (const std::string& entry : env) {
    if (!IsLocaleVariable(entry)) continue;
    const std::string value = entry.substr(entry.find('=') + 1);
    if (!value.empty() && !Installed(value, LC_ALL_MASK)) all_installed = false;
  }
  if (!all_installed) {
    std::erase_if(env, IsLocaleVariable);
    env.push_back("LC_ALL=C.UTF-8");
    return env;
  }
  const std::string all = ValueOf(env, "LC_ALL");
  std::erase_if(env, [&](const std::string& entry) {
    return entry.starts_with("LC_ALL=") || entry.starts_with("LC_CTYPE=") ||
           (!all.empty() && entry.starts_with("LANG="));
  });
  if (!all.empty()) env.push_back("LANG=" + all);
  env.push_back("LC_CTYPE=C.UTF-8");
  return env;
}

void AddStart(std::vector<std::string>& args, const std::string& start) {
  if (!start.empty()) args.push_back("--filename=" + start);
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

class ZenityFileDialogs final : public FileDialogs {
 public:
  ZenityFileDialogs(std::string program, std::vector<std::string> env)
      : program_(std::move(program)),
        env_(WithUtf8Characters(std::move(env))),
        home_(HomeOf(env_)) {}

  base::Result<std::string> Save(const base::Context& ctx,
                                 const SaveDialogOptions& options) override {
    std::vector<std::string> args = {"--save"};
    AddStart(args, StartDir(options.directory) + options.default_name);
    for (const FileFilter& f : options.filters) args.push_back("--file-filter=" + FilterArg(f));
    ZUVI_ASSIGN_OR_RETURN(auto paths, Run(ctx, options.title, std::move(args)));
    return paths.empty() ? std::string() : paths.front();
  }

  base::Result<std::vector<std::string>> Open(const base::Context& ctx,
                                              const OpenDialogOptions& options) override {
    std::vector<std::string> args;
    if (options.multiple) args.push_back("--multiple");
    AddStart(args, StartDir(options.directory));
    for (const FileFilter& f : options.filters) args.push_back("--file-filter=" + FilterArg(f));
    ZUVI_ASSIGN_OR_RETURN(auto paths, Run(ctx, options.title, std::move(args)));
    if (!options.multiple && paths.size() > 1) paths.resize(1);
    return paths;
  }

  base::Result<std::string> Folder(const base::Context& ctx,
                                   const FolderDialogOptions& options) override {
    std::vector<std::string> args = {"--directory"};
    AddStart(args, StartDir(options.directory));
    ZUVI_ASSIGN_OR_RETURN(auto paths, Run(ctx, options.title, std::move(args)));
    return paths.empty() ? std::string() : paths.front();
  }

 private:
  // Where a dialog opens: the folder asked for, else the user's home. Left to zenity, it would
  // open in this process's working directory, which for a program started from a menu or a
  // script is rarely where the user keeps files.
  std::string StartDir(const std::string& asked) const {
    return WithSlash(asked.empty() ? home_ : asked);
  }

  base::Result<std::vector<std::string>> Run(const base::Context& ctx, const std::string& title,
                                             std::vector<std::string> args) {
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    if (program_.empty()) return base::Err(kErrNoFileDialog);
    SpawnOptions o;
    o.argv = {program_, "--file-selection", "--separator=" + std::string(kSeparator)};
    if (!title.empty()) o.argv.push_back("--title=" + title);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env_;
    o.stderr_to_null = true;
    auto spawned = Spawn(o);
    if (!spawned) return base::Err(base::WrapAs(kErrNoFileDialog, spawned.error(), "zenity"));
    std::unique_ptr<Process> child = std::move(*spawned);
    (void)child->stdin_pipe().Close();

    // The answer is read beside the wait, so a long one never blocks the child on a full pipe.
    base::Result<std::string> output = std::string();
    std::thread reader([&] { output = base::ReadAll(child->stdout_pipe(), kMaxAnswer); });
    const base::Status exited = child->WaitExited(ctx);
    if (!exited) (void)child->Kill();
    auto code = child->Wait();
    reader.join();
    if (!exited) return base::Err(exited.error());
    if (!code) return base::Err(code.error());
    if (*code == kCancelled) return std::vector<std::string>{};
    if (*code != kChosen)
      return base::Err("zenity file dialog failed with status " + std::to_string(*code));
    if (!output) return base::Err(output.error());
    return Lines(*output);
  }

  std::string program_;
  std::vector<std::string> env_;
  std::string home_;
};

}  // namespace

std::unique_ptr<FileDialogs> NewZenityFileDialogs(std::string program,
                                                  std::vector<std::string> env) {
  return std::make_unique<ZenityFileDialogs>(std::move(program), std::move(env));
}

}  // namespace zuvi::platform
