// Video container facts through libavformat, from headers only: no stream is decoded. Only the
// demuxers of the containers the previews name are allowed.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstring>
#include <mutex>

#include "internal/plugins/builtinpreview/parsers.h"

namespace zuvi::builtinpreview {
namespace {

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

void QuietLogs() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int64_t RoundFPS(AVRational r) {
  if (r.num <= 0 || r.den <= 0) return 0;
  double fps = static_cast<double>(r.num) / r.den;
  if (!std::isfinite(fps) || fps > 1000) return 0;
  return std::llround(fps);
}

std::string CodecName(AVCodecID id) {
  std::string name = avcodec_get_name(id);
  if (name.size() > 32) name.resize(32);
  return name;
}

}  // namespace

std::optional<VideoPreview> ReadVideoPreview(std::string_view bytes, std::string_view filename,
                                             int64_t file_size, Deadline deadline) {
  QuietLogs();
  if (bytes.empty()) return std::nullopt;
  Memory mem{bytes, 0, deadline};
  constexpr int kBufSize = 64 * 1024;
  auto* buf = static_cast<unsigned char*>(av_malloc(kBufSize));
  if (buf == nullptr) return std::nullopt;
  AVIOContext* io = avio_alloc_context(buf, kBufSize, 0, &mem, ReadPacket, nullptr, Seek);
  if (io == nullptr) {
    av_free(buf);
    return std::nullopt;
  }
  AVFormatContext* fmt = avformat_alloc_context();
  if (fmt == nullptr) {
    av_freep(&io->buffer);
    avio_context_free(&io);
    return std::nullopt;
  }
  fmt->pb = io;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  fmt->interrupt_callback = {Interrupt, &mem};
  fmt->format_whitelist = av_strdup("mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi");
  fmt->probesize = 4 << 20;
  std::optional<VideoPreview> result;
  if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) == 0) {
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
        v.VideoCodec = CodecName(par->codec_id);
        v.FPS = RoundFPS(s->avg_frame_rate);
        if (v.FPS == 0) v.FPS = RoundFPS(s->r_frame_rate);
      } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && !has_audio) {
        has_audio = true;
        v.AudioCodec = CodecName(par->codec_id);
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
    avformat_close_input(&fmt);
  } else {
    avformat_free_context(fmt);  // open_input frees it on failure; kept for clarity when null
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return result;
}

}  // namespace zuvi::builtinpreview
