// Content sniffing of bytes whose type nobody supplied, by the rules browsers share for an unknown
// type: markup and documents first, then byte-order marks, images, audio and video, archives, and
// finally text or binary by the bytes present.
//
// Thread safety: pure function; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zuvi::desktopui::images {

// The sniffed type of the resource's first bytes (at most the first 1445 count), such as
// "image/bmp", "text/html", "text/plain" or "application/octet-stream". Views static text.
std::string_view SniffContentType(std::span<const uint8_t> head);

}  // namespace zuvi::desktopui::images
