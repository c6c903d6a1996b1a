// Reducing a picture with a Lanczos filter of three lobes, the resampling thumbnails use: sharp
// without the ringing of wider kernels and without the blur of bilinear reductions.
//
// Thread safety: pure functions; any thread.
#pragma once

#include "internal/imagepreview/imagepreview.h"

namespace zuvi::desktopui::images {

// src resampled to size (each side at least 1). Colours are filtered premultiplied by alpha, so
// transparent pixels lend no colour to their neighbours; results are rounded and clamped.
imagepreview::Image ResizeLanczos3(const imagepreview::Image& src, imagepreview::Size size);

// src fitted into an edge x edge square: the aspect ratio kept, never enlarged (an image that
// already fits is returned as it is). REQUIRES: edge >= 1.
imagepreview::Image FitLanczos3(imagepreview::Image src, int edge);

}  // namespace zuvi::desktopui::images
