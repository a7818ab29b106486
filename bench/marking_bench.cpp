// The cost per e-mail of marking it sent: the UPDATE of its Communications
// row and the INSERT into EditHistory in one durable transaction, on a local
// (SQLite, WAL, synchronous=FULL) application database.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mail/queue_schema.h"
#include "platform/db/sqlite_connection.h"

namespace {

void BM_MarkOneEmailSent(benchmark::State &state) {
  char folder[] = "/tmp/pw-marking-XXXXXX";
  if (!mkdtemp(folder)) state.SkipWithError("no temporary folder");
  const std::string file = std::string(folder) + "/app.db";
  pw::db::SqliteConnection db(file, true);
  pw::mail::CreateApplicationObjects(db);
  db.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
             "INSERT INTO Communications (WhoToList, WhoFrom, Title, StatusID) SELECT 'a@x', 'b@x', 't', 1 FROM n");
  int id = 0;
  char sql[256];
  for (auto _ : state) {
    ++id;
    db.Begin();
    std::snprintf(sql, sizeof sql,
                  " UPDATE Communications SET StatusID = %d, Sent = true, DateSent = Current_Timestamp, "
                  "Complete = true  WHERE ID = %d", 2, id);
    db.Execute(sql);
    std::snprintf(sql, sizeof sql,
                  " INSERT INTO EditHistory (LinkTable, ChangeType, StatusID, LinkID)  VALUES "
                  "('Communications', 'EmailSent', %d, %d)", 2, id);
    db.Execute(sql);
    db.Commit();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MarkOneEmailSent)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
