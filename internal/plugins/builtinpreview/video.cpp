// Video container facts through libavformat, from headers only: no stream is decoded. Only the
// demuxers of the containers the previews name are allowed.
//
// The libraries are loaded on the first read, not linked: libavformat needs over a hundred other
// libraries (its codecs and theirs), which every start of every program holding the previews
// would load and bind otherwise.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "internal/plugins/builtinpreview/parsers.h"
#include "platform/shared_library.h"

namespace zuvi::builtinpreview {
namespace {

// The functions of libavutil, libavcodec and libavformat this file calls, from the libraries of
// the versions whose headers it was built with.
struct Av {
  decltype(&::av_malloc) malloc = nullptr;
  decltype(&::av_free) free = nullptr;
  decltype(&::av_freep) freep = nullptr;
  decltype(&::av_strdup) strdup = nullptr;
  decltype(&::av_log_set_level) log_set_level = nullptr;
  decltype(&::avcodec_get_name) codec_name = nullptr;
  decltype(&::avio_alloc_context) io_alloc = nullptr;
  decltype(&::avio_context_free) io_free = nullptr;
  decltype(&::avformat_alloc_context) format_alloc = nullptr;
  decltype(&::avformat_free_context) format_free = nullptr;
  decltype(&::avformat_open_input) open_input = nullptr;
  decltype(&::avformat_close_input) close_input = nullptr;
};

base::Result<Av> LoadAv(std::vector<std::unique_ptr<platform::SharedLibrary>>& keep) {
  using platform::SharedLibrary;
  auto open = [&keep](std::string_view stem, int major) -> base::Result<const SharedLibrary*> {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<SharedLibrary> lib,
                          SharedLibrary::Open(std::string(stem) + ".so." + std::to_string(major)));
    keep.push_back(std::move(lib));
    return keep.back().get();
  };
  ZUVI_ASSIGN_OR_RETURN(const SharedLibrary* util, open("libavutil", LIBAVUTIL_VERSION_MAJOR));
  ZUVI_ASSIGN_OR_RETURN(const SharedLibrary* codec, open("libavcodec", LIBAVCODEC_VERSION_MAJOR));
  ZUVI_ASSIGN_OR_RETURN(const SharedLibrary* format,
                        open("libavformat", LIBAVFORMAT_VERSION_MAJOR));
  Av av;
  auto take = [](const SharedLibrary* lib, const char* name, auto& fn) -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(fn, lib->Function<std::remove_reference_t<decltype(fn)>>(name));
    return {};
  };
  ZUVI_RETURN_IF_ERROR(take(util, "av_malloc", av.malloc));
  ZUVI_RETURN_IF_ERROR(take(util, "av_free", av.free));
  ZUVI_RETURN_IF_ERROR(take(util, "av_freep", av.freep));
  ZUVI_RETURN_IF_ERROR(take(util, "av_strdup", av.strdup));
  ZUVI_RETURN_IF_ERROR(take(util, "av_log_set_level", av.log_set_level));
  ZUVI_RETURN_IF_ERROR(take(codec, "avcodec_get_name", av.codec_name));
  ZUVI_RETURN_IF_ERROR(take(format, "avio_alloc_context", av.io_alloc));
  ZUVI_RETURN_IF_ERROR(take(format, "avio_context_free", av.io_free));
  ZUVI_RETURN_IF_ERROR(take(format, "avformat_alloc_context", av.format_alloc));
  ZUVI_RETURN_IF_ERROR(take(format, "avformat_free_context", av.format_free));
  ZUVI_RETURN_IF_ERROR(take(format, "avformat_open_input", av.open_input));
  ZUVI_RETURN_IF_ERROR(take(format, "avformat_close_input", av.close_input));
  return av;
}

// The functions, loaded once with the logs of the libraries turned off; none when they could not
// be loaded (said once on standard error: no video then gets its facts).
const Av* Loaded() {
  static const Av* av = []() -> const Av* {
    // Never unloaded, like a linked library: a read may still run on another thread while the
    // process exits.
    static auto* libraries = new std::vector<std::unique_ptr<platform::SharedLibrary>>();
    base::Result<Av> loaded = LoadAv(*libraries);
    if (!loaded) {
      base::StderrLogger log;
      log.Warn("builtinpreview.video_unavailable", {{"err", loaded.error()}});
      return nullptr;
    }
    loaded->log_set_level(AV_LOG_QUIET);
    return new Av(*loaded);
  }();
  return av;
}

struct Memory {
  std::string_view bytes;
  int64_t pos = 0;
  Deadline deadline;
};

int ReadPacket(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<Memory*>(opaque);
  int64_t left = static_cast<int64_t>(m->bytes.size()) - m->pos;
  if (left <= 0) return AVERROR_EOF;
  int n = static_cast<int>(std::min<int64_t>(left, size));
  std::memcpy(buf, m->bytes.data() + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return n;
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  int64_t size = static_cast<int64_t>(m->bytes.size());
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return size;
  int64_t target = whence == SEEK_SET   ? offset
                   : whence == SEEK_CUR ? m->pos + offset
                                        : size + offset;
  if (target < 0 || target > size) return -1;
  m->pos = target;
  return target;
}

int Interrupt(void* opaque) {
  return std::chrono::steady_clock::now() > static_cast<Memory*>(opaque)->deadline ? 1 : 0;
}

int64_t RoundFPS(AVRational r) {
  if (r.num <= 0 || r.den <= 0) return 0;
  double fps = static_cast<double>(r.num) / r.den;
  if (!std::isfinite(fps) || fps > 1000) return 0;
  return std::llround(fps);
}

std::string CodecName(const Av& av, AVCodecID id) {
  std::string name = av.codec_name(id);
  if (name.size() > 32) name.resize(32);
  return name;
}

}  // namespace

std::optional<VideoPreview> ReadVideoPreview(std::string_view bytes, std::string_view filename,
                                             int64_t file_size, Deadline deadline) {
  if (bytes.empty()) return std::nullopt;
  const Av* av = Loaded();
  if (av == nullptr) return std::nullopt;
  Memory mem{bytes, 0, deadline};
  constexpr int kBufSize = 64 * 1024;
  auto* buf = static_cast<unsigned char*>(av->malloc(kBufSize));
  if (buf == nullptr) return std::nullopt;
  AVIOContext* io = av->io_alloc(buf, kBufSize, 0, &mem, ReadPacket, nullptr, Seek);
  if (io == nullptr) {
    av->free(buf);
    return std::nullopt;
  }
  AVFormatContext* fmt = av->format_alloc();
  if (fmt == nullptr) {
    av->freep(&io->buffer);
    av->io_free(&io);
    return std::nullopt;
  }
  fmt->pb = io;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  fmt->interrupt_callback = {Interrupt, &mem};
  fmt->format_whitelist = av->strdup("mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi");
  fmt->probesize = 4 << 20;
  std::optional<VideoPreview> result;
  if (av->open_input(&fmt, nullptr, nullptr, nullptr) == 0) {
    VideoPreview v;
    v.Filename = std::string(filename.substr(0, 256));
    v.Container = VideoContainerFromName(filename);
    if (v.Container.empty()) v.Container = "VIDEO";
    bool has_video = false;
    bool has_audio = false;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVStream* s = fmt->streams[i];
      const AVCodecParameters* par = s->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO && !has_video &&
          !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        has_video = true;
        v.Width = std::max(0, par->width);
        v.Height = std::max(0, par->height);
        v.VideoCodec = CodecName(*av, par->codec_id);
        v.FPS = RoundFPS(s->avg_frame_rate);
        if (v.FPS == 0) v.FPS = RoundFPS(s->r_frame_rate);
      } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && !has_audio) {
        has_audio = true;
        v.AudioCodec = CodecName(*av, par->codec_id);
      }
    }
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
      v.DurationMS = fmt->duration / (AV_TIME_BASE / 1000);
    }
    if (fmt->bit_rate > 0) {
      v.BitrateBPS = fmt->bit_rate;
    } else if (v.DurationMS > 0 && file_size > 0) {
      v.BitrateBPS = static_cast<int64_t>(static_cast<double>(file_size) * 8000.0 /
                                          static_cast<double>(v.DurationMS));
    }
    v.HasAudio = has_audio;
    v.FileCount = 1;
    v.VideoCount = 1;
    if (has_video && v.Valid()) result = std::move(v);
    av->close_input(&fmt);
  } else {
    av->format_free(fmt);  // open_input frees it on failure; kept for clarity when null
  }
  av->freep(&io->buffer);
  av->io_free(&io);
  return result;
}

}  // namespace zuvi::builtinpreview
