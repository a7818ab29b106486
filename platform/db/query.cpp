/*
 * Runs a TEDBQuery's SQL on the connection that its named session hands out, looking the session
 * up again on every Open or ExecSQL. It then walks the copied rows with a cursor index. Field
 * access first checks that there is a current row and that the column exists.
 */
#include "platform/db/query.h"

#include <strings.h>

#include "common/whole_number.h"
#include "platform/db/session.h"

namespace pw::db {

int32_t TEDBField::AsInteger() const {
  if (!value_) return 0;
  int64_t parsed = 0;
  // The text is parsed as 64-bit first, so '3000000000' fails the range check instead of wrapping.
  if (!common::ParseInt64(*value_, parsed) || parsed < INT32_MIN || parsed > INT32_MAX)
    throw DbError("'" + *value_ + "' is not a valid integer value");
  return static_cast<int32_t>(parsed);
}

DbConnection &TEDBQuery::Connection() const {
  TEDBSession *session = TEDBSession::Find(SessionName);
  if (!session) throw DbError("the session '" + SessionName + "' does not exist or is not connected");
  return session->OpenDatabase(DatabaseName);
}

void TEDBQuery::Open() {
  // Close runs first, so a failed query leaves the object inactive with no rows instead of keeping
  // the old result.
  Close();
  rows_ = Connection().Query(SQL, Params);
  row_ = 0;
  active_ = true;
}

void TEDBQuery::ExecSQL() {
  Close();
  Connection().Execute(SQL, Params);
}

void TEDBQuery::Close() {
  rows_ = {};
  row_ = 0;
  active_ = false;
}

const std::vector<Value> &TEDBQuery::CurrentRow() const {
  if (!active_ || Eof()) throw DbError("the query has no current row");
  return rows_.values[row_];
}

TEDBField TEDBQuery::Fields(std::size_t column) const {
  const auto &row = CurrentRow();
  if (column >= row.size()) throw DbError("the query has no column " + std::to_string(column));
  return TEDBField(row[column]);
}

TEDBField TEDBQuery::FieldByName(const std::string &name) const {
  const auto &row = CurrentRow();
  for (std::size_t c = 0; c < rows_.columns.size(); ++c)
    if (strcasecmp(rows_.columns[c].c_str(), name.c_str()) == 0) return TEDBField(row[c]);
  throw DbError("Field '" + name + "' not found");
}

}  // namespace pw::db
