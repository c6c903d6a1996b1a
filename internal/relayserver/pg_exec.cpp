#include "internal/relayserver/pg_exec.h"

#include "platform/fd_wait.h"

namespace zuvi::relay {
namespace {

enum class Ready { kRead, kWrite };

// Waits until c's socket is ready for what (a write's wait takes what the server sends meanwhile
// too), or ctx ends (its error).
base::Status WaitSocket(const base::Context& ctx, PGconn* c, Ready what) {
  const int fd = PQsocket(c);
  if (fd < 0) return base::Err(PgError("socket", c));
  return platform::WaitFd(
      ctx, fd, what == Ready::kRead ? platform::FdReady::kRead : platform::FdReady::kReadWrite);
}

}  // namespace

base::Error PgError(std::string_view what, PGconn* c) {
  std::string msg = PQerrorMessage(c);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return base::Error("relay store: " + std::string(what) + ": " + msg);
}

base::Result<PgConn> PgConnect(const base::Context& ctx, const std::string& conninfo) {
  PgConn c(PQconnectStart(conninfo.c_str()), PQfinish);
  if (!c) return base::Err("relay store: out of memory");
  if (PQstatus(c.get()) == CONNECTION_BAD) return base::Err(PgError("connect", c.get()));
  for (PostgresPollingStatusType st = PGRES_POLLING_WRITING; st != PGRES_POLLING_OK;) {
    if (st == PGRES_POLLING_FAILED) return base::Err(PgError("connect", c.get()));
    ZUVI_RETURN_IF_ERROR(
        WaitSocket(ctx, c.get(), st == PGRES_POLLING_READING ? Ready::kRead : Ready::kWrite));
    st = PQconnectPoll(c.get());
  }
  // Statements are sent without blocking, so that a full socket waits within the deadline too.
  if (PQsetnonblocking(c.get(), 1) != 0) return base::Err(PgError("connect", c.get()));
  // The server's notices ("relation already exists, skipping") are not the relay's to print.
  PQsetNoticeProcessor(
      c.get(), [](void*, const char*) {}, nullptr);
  return c;
}

base::Result<PgRows> PgExec(const base::Context& ctx, PGconn* c, std::string_view sql,
                            const std::vector<PgParam>& params, bool binary_result) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const PgParam& p : params) {
    values.push_back(p.value.data());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  const std::string text(sql);
  if (PQsendQueryParams(c, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                        lengths.data(), formats.data(), binary_result ? 1 : 0) == 0) {
    return base::Err(PgError("send", c));
  }
  for (int left = PQflush(c); left != 0; left = PQflush(c)) {
    if (left < 0) return base::Err(PgError("send", c));
    ZUVI_RETURN_IF_ERROR(WaitSocket(ctx, c, Ready::kWrite));
    // The server may answer (an error) before it read all: what it sent is taken in.
    if (PQconsumeInput(c) == 0) return base::Err(PgError("send", c));
  }
  // The statement's result, or its first failure; the results end with nullptr.
  std::unique_ptr<PGresult, decltype(&PQclear)> kept(nullptr, PQclear);
  for (;;) {
    while (PQisBusy(c) != 0) {
      ZUVI_RETURN_IF_ERROR(WaitSocket(ctx, c, Ready::kRead));
      if (PQconsumeInput(c) == 0) return base::Err(PgError("read", c));
    }
    PGresult* r = PQgetResult(c);
    if (r == nullptr) break;
    const ExecStatusType st = PQresultStatus(r);
    const bool failed = st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK;
    const bool kept_failed = kept && PQresultStatus(kept.get()) != PGRES_COMMAND_OK &&
                             PQresultStatus(kept.get()) != PGRES_TUPLES_OK;
    if (kept_failed && !failed) {
      PQclear(r);
    } else {
      kept.reset(r);
    }
  }
  if (!kept) return base::Err(PgError("exec", c));
  const ExecStatusType st = PQresultStatus(kept.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    std::string msg = PQresultErrorMessage(kept.get());
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return base::Err("relay store: " + msg);
  }
  return PgRows(kept.release());
}

}  // namespace zuvi::relay
