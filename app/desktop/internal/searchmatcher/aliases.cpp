#include "app/desktop/internal/searchmatcher/aliases.h"

#include "app/desktop/internal/searchmatcher/fold.h"

namespace zuvi::searchmatcher {
namespace {

using Words = std::vector<std::string>;

std::vector<CandidateAliasRow> BuildRows() {
  const Words text = {"text", "txt",      "plain",    "文本",  "wenben",
                      "wb",   "テキスト", "tekisuto", "texto", "текст"};
  const Words image = {"image",  "img", "pic",  "picture", "photo",  "图片",
                       "tupian", "tp",  "画像", "gazou",   "imagem", "изображение"};
  const Words file = {"file",  "files",   "文件",     "wenjian", "wj",   "ファイル",
                      "fairu", "arquivo", "arquivos", "файл",    "файлы"};
  const Words folder = {"folder", "dir", "directory", "文件夹", "目录",  "wenjianjia", "wjj",
                        "mulu",   "ml",  "フォルダ",  "foruda", "pasta", "папка"};
  return {
      {"type:text", text},
      {"type:richtext",
       {"richtext", "rich", "html", "rtf", "富文本", "fuwenben", "fwb", "リッチテキスト",
        "texto rico", "форматированный"}},
      {"type:image", image},
      {"type:file", file},
      {"type:folder", folder},
      {"favorite:favorite",
       {"favorite", "favorites", "fav", "star", "starred", "pin", "pinned", "收藏", "已收藏",
        "我的收藏", "shoucang", "sc", "ysc", "お気に入り", "okiniiri", "favorito", "favoritos",
        "избранное"}},
      {"tag:builtin:text",
       {"text", "txt", "plain", "文本", "wenben", "wb", "テキスト", "texto", "текст"}},
      {"tag:builtin:image", image},
      {"tag:builtin:files", file},
      {"tag:builtin:folder", folder},
      {"tag:builtin:code",
       {"code", "src", "dev", "代码", "daima", "dm", "コード", "kodo", "codigo", "код"}},
      {"tag:builtin:link",
       {"link", "url", "http", "web", "链接", "网址", "lianjie", "lj", "wangzhi", "wz", "リンク",
        "rinku", "ссылка"}},
      {"tag:builtin:email",
       {"email", "mail", "邮箱", "邮箱地址", "youxiang", "yx", "メール", "meru", "почта"}},
      {"tag:builtin:color",
       {"color", "colour", "hex", "rgb", "颜色", "yanse", "ys", "色", "iro", "cor", "цвет"}},
      {"tag:builtin:version",
       {"version", "ver", "semver", "版本号", "版本", "banben", "bbh", "バージョン", "versao",
        "версия"}},
      {"tag:builtin:uuid", {"uuid", "guid"}},
      {"tag:builtin:ipv4", {"ipv4", "ip", "addr", "address", "ip地址"}},
      {"time:today", {"today", "td", "今天", "今日", "jintian", "jt", "kyou", "hoje", "сегодня"}},
      {"time:yesterday",
       {"yesterday", "yd", "昨天", "昨日", "zuotian", "zt", "kinou", "ontem", "вчера"}},
      {"time:day_before_yesterday", {"day_before_yesterday", "前天", "qiantian", "qt", "ototoi"}},
      {"time:last_7d",
       {"last_7d", "7d", "7days", "week", "最近7天", "近7天", "7天", "最近 7 天", "zuijin7tian",
        "zj7t"}},
      {"time:last_30d",
       {"last_30d", "30d", "30days", "month", "最近30天", "近30天", "30天", "最近 30 天",
        "zuijin30tian", "zj30t"}},
      {"time:this_week",
       {"this_week", "week", "wk", "本周", "benzhou", "bz", "今週", "konshuu", "esta semana",
        "эта неделя"}},
      {"time:last_week",
       {"last_week", "上周", "shangzhou", "sz", "先週", "senshuu", "semana passada",
        "прошлая неделя"}},
      {"time:this_month",
       {"this_month", "month", "mo", "本月", "benyue", "by", "今月", "kongetsu", "este mes",
        "этот месяц"}},
      {"time:last_month",
       {"last_month", "上月", "shangyue", "sy", "先月", "sengetsu", "mes passado",
        "прошлый месяц"}},
      {"source:local",
       {"local", "this", "me", "本机", "本地", "benji", "bj", "bendi", "bd", "このデバイス",
        "este dispositivo", "это устройство"}},
      {"source:external", {"external", "ext", "外部", "外部渠道", "waibu", "wb"}},
      {"source:migration", {"migration", "import", "imported", "迁移", "导入", "qianyi", "qy"}},
  };
}

struct FoldedRow {
  std::string_view key;
  std::vector<std::string> words;
};

const std::vector<FoldedRow>& FoldedRows() {
  static const std::vector<FoldedRow> rows = [] {
    std::vector<FoldedRow> out;
    for (const CandidateAliasRow& row : SearchCandidateAliases()) {
      FoldedRow& folded = out.emplace_back(FoldedRow{row.key, {}});
      for (const std::string& word : row.words) {
        if (std::string f = FoldSearchText(word); !f.empty()) folded.words.push_back(std::move(f));
      }
    }
    return out;
  }();
  return rows;
}

bool KeyNames(std::string_view key, std::string_view dimension, std::string_view value) {
  return key.size() == dimension.size() + 1 + value.size() && key.starts_with(dimension) &&
         key[dimension.size()] == ':' && key.ends_with(value);
}

}  // namespace

const std::vector<CandidateAliasRow>& SearchCandidateAliases() {
  static const std::vector<CandidateAliasRow> rows = BuildRows();
  return rows;
}

std::span<const std::string> FoldedCandidateAliases(std::string_view dimension,
                                                    std::string_view value) {
  for (const FoldedRow& row : FoldedRows()) {
    if (KeyNames(row.key, dimension, value)) return row.words;
  }
  return {};
}

}  // namespace zuvi::searchmatcher
