// Test helper: archives and videos made in memory.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace zuvi::builtinpreview::testing {

// A ZIP (format "zip") or gzip-compressed tar ("tar.gz") with the given files; names ending in
// "/" are directories.
inline std::string MakeArchive(const std::string& kind,
                               const std::vector<std::pair<std::string, std::string>>& files) {
  archive* a = archive_write_new();
  if (kind == "zip") {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  std::vector<char> buf(8 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, data] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    bool dir = !name.empty() && name.back() == '/';
    archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    if (!dir) archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// An Office Open XML workbook: the given sheets (name, sheetData body) with relationships to
// their parts in reverse order (so a part is found by relationship, not by number), the shared
// strings and activeTab.
inline std::string MakeXlsx(const std::vector<std::pair<std::string, std::string>>& sheets,
                            const std::vector<std::string>& shared, int active_tab = 0) {
  std::string wb = R"(<?xml version="1.0" encoding="UTF-8"?><workbook )"
                   R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                   R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                   R"(<bookViews><workbookView activeTab=")" +
                   std::to_string(active_tab) + R"("/></bookViews><sheets>)";
  std::string rels = R"(<?xml version="1.0"?><Relationships )"
                     R"(xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string id = "rId" + std::to_string(i + 1);
    const std::string part = "sheet" + std::to_string(sheets.size() - i) + ".xml";
    wb += R"(<sheet name=")" + sheets[i].first + R"(" sheetId="1" r:id=")" + id + R"("/>)";
    rels += R"(<Relationship Id=")" + id + R"(" Type="worksheet" Target="worksheets/)" + part +
            R"("/>)";
    files.emplace_back("xl/worksheets/" + part,
                       R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
                           sheets[i].second + "</sheetData></worksheet>");
  }
  wb += "</sheets></workbook>";
  rels += "</Relationships>";
  std::string sst = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  for (const std::string& s : shared) sst += "<si><t>" + s + "</t></si>";
  sst += "</sst>";
  files.emplace_back("xl/sharedStrings.xml", sst);
  files.emplace_back("xl/workbook.xml", wb);
  files.emplace_back("xl/_rels/workbook.xml.rels", rels);
  return MakeArchive("zip", files);
}

// An OpenDocument spreadsheet whose office:spreadsheet body is `tables`.
inline std::string MakeOds(const std::string& tables,
                           const std::string& mimetype =
                               "application/vnd.oasis.opendocument.spreadsheet") {
  return MakeArchive(
      "zip", {{"mimetype", mimetype},
              {"content.xml",
               R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
               R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
               R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
               R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)"
               R"(<office:body><office:spreadsheet>)" +
                   tables + "</office:spreadsheet></office:body></office:document-content>"}});
}

}  // namespace zuvi::builtinpreview::testing

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace zuvi::builtinpreview::testing {

// A Matroska file with one 640x360 video stream at 25 frames per second and a few packets.
inline std::string MakeMKV() {
  AVFormatContext* fmt = nullptr;
  avformat_alloc_output_context2(&fmt, nullptr, "matroska", nullptr);
  AVStream* st = avformat_new_stream(fmt, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = AV_CODEC_ID_MPEG4;
  st->codecpar->width = 640;
  st->codecpar->height = 360;
  st->time_base = AVRational{1, 25};
  st->avg_frame_rate = AVRational{25, 1};
  avio_open_dyn_buf(&fmt->pb);
  if (avformat_write_header(fmt, nullptr) < 0) return "";
  for (int i = 0; i < 50; ++i) {
    AVPacket* pkt = av_packet_alloc();
    av_new_packet(pkt, 16);
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = av_rescale_q(i, AVRational{1, 25}, st->time_base);
    pkt->duration = av_rescale_q(1, AVRational{1, 25}, st->time_base);
    if (i == 0) pkt->flags |= AV_PKT_FLAG_KEY;
    av_interleaved_write_frame(fmt, pkt);
    av_packet_free(&pkt);
  }
  av_write_trailer(fmt);
  uint8_t* data = nullptr;
  int size = avio_close_dyn_buf(fmt->pb, &data);
  std::string out(reinterpret_cast<char*>(data), static_cast<size_t>(size));
  av_free(data);
  fmt->pb = nullptr;
  avformat_free_context(fmt);
  return out;
}

}  // namespace zuvi::builtinpreview::testing
