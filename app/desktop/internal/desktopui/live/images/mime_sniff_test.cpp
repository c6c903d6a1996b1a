#include "app/desktop/internal/desktopui/live/images/mime_sniff.h"

#include <gtest/gtest.h>

#include <string>

#include "base/io.h"

namespace zuvi::desktopui::images {
namespace {

TEST(SniffContentTypeTest, UnknownTypeRules) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::string_view want;
  } cases[] = {
      {"  <!doctype html><p>x", "text/html"},
      {"<HTML>", "text/html"},
      {"<a href=x>", "text/html"},
      {"<abbr>", "text/plain"},  // "<A" must end its tag name
      {"<!-- c -->", "text/html"},
      {"\n<?xml version=\"1.0\"?>", "text/xml"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFtext", "text/plain"},
      {"\xFE\xFF\0t"s, "text/plain"},
      {"BM\x3a\0\0\0"s, "image/bmp"},
      {"\0\0\1\0\1\0"s, "image/x-icon"},
      {"GIF89a\1\0\1\0"s, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1a\n"s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"ID3\3\0"s, "audio/mpeg"},
      {"OggS\0\2"s, "application/ogg"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"\0\0\0\x18"
       "ftypmp42\0\0\0\0isommp42"s,
       "video/mp4"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"PK\3\4"s, "application/zip"},
      {"Rar!\x1A\x07\0"s, "application/x-rar-compressed"},
      {"just words\r\n", "text/plain"},
      {"bin\x01ary", "application/octet-stream"},
      {"", "text/plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SniffContentType(base::AsBytes(c.bytes)), c.want) << c.bytes;
  }
}

TEST(SniffContentTypeTest, OnlyTheFirst1445BytesCount) {
  std::string text(1445, 'a');
  text += '\x01';
  EXPECT_EQ(SniffContentType(base::AsBytes(text)), "text/plain");
  text[1444] = '\x01';
  EXPECT_EQ(SniffContentType(base::AsBytes(text)), "application/octet-stream");
}

}  // namespace
}  // namespace zuvi::desktopui::images
