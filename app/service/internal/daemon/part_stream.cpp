#include "app/service/internal/daemon/part_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/service/internal/daemon/reply.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

// RFC 8187 form of a file name: nothing in it can end the header or smuggle another parameter.
std::string DispositionOf(std::string_view name) {
  std::string out = "attachment; filename*=UTF-8''";
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    out += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

void SendReply(httpd::Stream& s, const httpd::Response& e) {
  std::vector<httpd::Header> headers = e.headers;
  if (!e.content_type.empty()) headers.push_back({"Content-Type", e.content_type});
  if (!s.Begin(e.status, headers, static_cast<int64_t>(e.body.size()))) return;
  (void)s.Write(e.body);
  (void)s.End();
}

base::Result<uint64_t> PartQuery(const httpd::Request& req) {
  base::Result<uint64_t> part = ParseUint(req.Query("part"));
  if (!part) return base::Err("part: a part number is required");
  return part;
}

void StreamLeasedPart(Service& svc, const base::Context& ctx, const engine::ContentHandle& h,
                      uint64_t part, httpd::Stream& s) {
  struct Release {
    Service& svc;
    std::string lease;
    ~Release() { (void)svc.engine().ReleaseContent(base::Context::Background(), lease); }
  } release{svc, h.lease_id};
  if (part >= h.content.parts.size()) {
    return SendReply(s, httpd::ErrorResponse(404, "no such part", "not_found"));
  }
  const engine::PartDescriptor& pd = h.content.parts[part];
  base::Result<std::unique_ptr<engine::ContentReader>> reader =
      svc.engine().ReadContent(ctx, h.lease_id, pd.id);
  if (!reader) return SendReply(s, ErrorReply(reader.error()));
  std::vector<httpd::Header> headers = {
      {"Content-Type", pd.mime.empty() ? "application/octet-stream" : pd.mime}};
  if (!pd.name.empty()) headers.push_back({"Content-Disposition", DispositionOf(pd.name)});
  if (!s.Begin(200, headers, pd.size)) return;
  std::vector<uint8_t> buf(kChunkBytes);
  int64_t sent = 0;
  while (sent < pd.size) {
    base::Result<size_t> n = (*reader)->Read(buf);
    if (!n) break;  // a short body tells the client the stream broke
    size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(*n), pd.size - sent));
    if (!s.Write(std::string_view(reinterpret_cast<const char*>(buf.data()), take))) break;
    sent += static_cast<int64_t>(take);
  }
  (void)(*reader)->Close();
  if (sent == pd.size) (void)s.End();
}

}  // namespace zuvi::daemon
