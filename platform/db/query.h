// TEDBQuery: runs one statement over a connected database, found by
// SessionName and DatabaseName. Open materialises the result, an insensitive
// snapshot: updates made afterwards through another query do not change it.
// Every refusal of the database raises DbError with the database's message.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/db_connection.h"

namespace pw::db {

class TEDBField {
 public:
  explicit TEDBField(const Value &value) : value_(value) {}
  std::string AsString() const { return value_.value_or(""); }
  // Null reads as 0; text that is no whole number raises DbError.
  int32_t AsInteger() const;
  bool IsNull() const { return !value_; }

 private:
  const Value &value_;
};

class TEDBQuery {
 public:
  void Open();
  void ExecSQL();
  void Close();
  void UnPrepare() {}  // statements are never kept prepared
  bool Active() const { return active_; }
  int32_t RecordCount() const { return static_cast<int32_t>(rows_.values.size()); }
  void First() { row_ = 0; }
  void Next() { ++row_; }
  bool Eof() const { return row_ >= rows_.values.size(); }
  TEDBField Fields(std::size_t column) const;
  TEDBField FieldByName(const std::string &name) const;

  std::string SQL;
  // Values for $1, $2, ... in SQL, bound as parameters (never pasted in).
  std::vector<Value> Params;
  std::string DatabaseName;
  std::string SessionName;
  bool RequestSensitive = false;

 private:
  DbConnection &Connection() const;
  const std::vector<Value> &CurrentRow() const;

  Rows rows_;
  std::size_t row_ = 0;
  bool active_ = false;
};

}  // namespace pw::db
