// The PostgreSQL store's way to its database: connections and statements that wait on their
// socket no longer than their context allows, so that a database that stops answering fails the
// call at its deadline instead of holding it. A statement cut short leaves its connection busy,
// and the pool closes such a connection rather than keeping it.
//
// Thread safety: a connection is used by one thread at a time.
#pragma once

#include <libpq-fe.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::relay {

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// One statement parameter: text, or bytes sent in binary.
struct PgParam {
  std::string value;
  bool binary = false;
  PgParam(std::string_view v) : value(v) {}  // NOLINT: parameters read as the values they hold
  PgParam(const std::string& v) : value(v) {}
  PgParam(const char* v) : value(v) {}
  PgParam(int64_t v) : value(std::to_string(v)) {}
  PgParam(bool v) : value(v ? "true" : "false") {}
  static PgParam Bytes(std::string_view b) {
    PgParam p{b};
    p.binary = true;
    return p;
  }
};

class PgRows {
 public:
  explicit PgRows(PGresult* r) : r_(r, PQclear) {}
  int rows() const { return PQntuples(r_.get()); }
  std::string Text(int row, int col) const {
    return std::string(PQgetvalue(r_.get(), row, col),
                       static_cast<size_t>(PQgetlength(r_.get(), row, col)));
  }
  int64_t Int(int row, int col) const {
    int64_t v = 0;
    const char* p = PQgetvalue(r_.get(), row, col);
    std::from_chars(p, p + PQgetlength(r_.get(), row, col), v);
    return v;
  }
  std::string_view View(int row, int col) const {
    return std::string_view(PQgetvalue(r_.get(), row, col),
                            static_cast<size_t>(PQgetlength(r_.get(), row, col)));
  }
  bool Bool(int row, int col) const { return Text(row, col) == "t"; }
  // The rows a command changed.
  int64_t Changed() const {
    const char* n = PQcmdTuples(r_.get());
    int64_t v = 0;
    std::from_chars(n, n + std::char_traits<char>::length(n), v);
    return v;
  }

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> r_;
};

// What the server said about c's last failure, as a store error about what.
base::Error PgError(std::string_view what, PGconn* c);

// A connection to the database conninfo names, opened within ctx.
base::Result<PgConn> PgConnect(const base::Context& ctx, const std::string& conninfo);

// Runs sql with params; binary_result asks for the columns as raw bytes. A statement the server
// refuses is an error carrying the server's message; one without an answer when ctx ends fails
// with ctx's error.
base::Result<PgRows> PgExec(const base::Context& ctx, PGconn* c, std::string_view sql,
                            const std::vector<PgParam>& params, bool binary_result = false);

}  // namespace zuvi::relay
