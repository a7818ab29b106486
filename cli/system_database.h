// The application database of a system, opened the way the module finds it
// (its registry settings), for the admin commands.
#pragma once

#include <memory>
#include <string>

#include "platform/db/db_connection.h"

namespace pw::cli {

struct SystemDatabase {
  std::unique_ptr<db::DbConnection> connection;
  std::string where;  // for messages: the file or server
};

// Opens the database; with `create`, makes it first when it does not exist
// (a catalog-listed SQLite file, or a database on the PostgreSQL server).
SystemDatabase OpenSystemDatabase(const std::string &system, bool create);

}  // namespace pw::cli
