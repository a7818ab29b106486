// The database link to a local application database (engine catalog +
// SQLite). One engine per process, so every system here shares one catalog.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mail/queue_schema.h"
#include "platform/db/engine_catalog.h"
#include "platform/db/sqlite_connection.h"
#include "platform/registry/registry.h"
#include "tests/support/link_probe.h"
#include "tests/support/process.h"
#include "workers/sys_reg_settings.h"

namespace pw {
namespace {

using test::LinkProbe;

// Every test in the suite shares the set-up made once in SetUpTestSuite: one registry folder and,
// for all systems but OtherPath, one engine catalog, because the engine runs only once per
// process.
class LocalLink : public ::testing::Test {
 protected:
  // The order matters: POSTWRIGHT_REGISTRY is set before the System calls write the registry, the
  // catalog must exist before "db create Main" builds the Sales database in it, and the queued
  // e-mail is the one ready row the link test reads.
  static void SetUpTestSuite() {
    const std::string dir = test::TempDir("local-link");
    catalogDir_ = dir + "/catalog";
    registry_ = dir + "/registry";
    setenv("POSTWRIGHT_REGISTRY", registry_.c_str(), 1);
    db::EngineCatalog(catalogDir_).Create(workers::kDefaultSignature, "adminpw");
    // Each of the other systems differs from Main in one respect: the password, the database name,
    // or the catalog folder; OtherPath serves only to show a started engine refusing a second
    // folder.
    System("Main", catalogDir_, "Sales", "adminpw");
    System("WrongPassword", catalogDir_, "Sales", "nope");
    System("NoDatabase", catalogDir_, "Missing", "adminpw");
    System("OtherPath", dir + "/elsewhere", "Sales", "adminpw");
    Pw({"db", "create", "Main"});
    Pw({"queue", "add", "Main", "--to", "a@example.com", "--from", "me@example.com", "--subject", "First", "--body", "x"});
  }

  // Registers a system under kSystemsKey plus its name; the password goes through EncryptStr with
  // a key derived from that same name, so each system's DBP belongs to its own name. The
  // ASSERT_TRUE ends only this helper, not the caller.
  static void System(const std::string &name, const std::string &path, const std::string &database,
                     const std::string &password) {
    registry::Registry reg;
    ASSERT_TRUE(reg.OpenKey(workers::kSystemsKey + name, true));
    reg.WriteString("DatabasePath", path);
    reg.WriteString("DatabaseName", database);
    reg.WriteString("DBP", workers::EncryptStr(password, workers::ScramblerKeyOf(name)));
  }

  // The postwright command, which must succeed.
  static void Pw(const std::vector<std::string> &args) {
    // Only the registry folder is passed to the child, which therefore sees the same systems as
    // the Registry writes in this process.
    const auto r = test::RunPostwright(args, {"POSTWRIGHT_REGISTRY=" + registry_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Static because SetUpTestSuite is static and runs once for the suite; the definitions follow
  // the class.
  static std::string catalogDir_;
  static std::string registry_;
};

std::string LocalLink::catalogDir_;
std::string LocalLink::registry_;

TEST_F(LocalLink, LinksAndSeesTheQueueThroughStatusId) {
  LinkProbe worker;
  worker.SetName("Mailer1");
  ASSERT_TRUE(worker.OpenDatabaseLink("Main")) << worker.LogMessage();
  EXPECT_EQ(worker.LogMessage(), "");
  // The session name is the database name, "External" and the name given to SetName: "Sales" +
  // "External" + "Mailer1".
  EXPECT_EQ(worker.Sess->SessionName, "SalesExternalMailer1");
  for (auto *query : {worker.LocalQ.get(), worker.ExecQ.get()}) {
    EXPECT_EQ(query->DatabaseName, "Sales");
    EXPECT_EQ(query->SessionName, "SalesExternalMailer1");
  }
  // StatusID('Email Ready To Send') finds the status by its name inside the query, so the test
  // needs no numeric ID; the \r serves as the line break.
  worker.LocalQ->SQL = "SELECT ID, Title FROM Communications\rWHERE StatusID = StatusID('Email Ready To Send')";
  worker.LocalQ->Open();
  // Exactly one row: the e-mail queued in SetUpTestSuite.
  ASSERT_EQ(worker.LocalQ->RecordCount(), 1);
  EXPECT_EQ(worker.LocalQ->FieldByName("title").AsString(), "First");

  // The snapshot is insensitive to updates made through the other query.
  worker.ExecQ->SQL = "UPDATE Communications SET Title = 'Changed'";
  worker.ExecQ->ExecSQL();
  // LocalQ still reads "First" after ExecQ changed every title, which is the snapshot the comment
  // above describes.
  EXPECT_EQ(worker.LocalQ->FieldByName("Title").AsString(), "First");

  // On a worker that is already linked, a second OpenDatabaseLink returns false and logs nothing.
  EXPECT_FALSE(worker.OpenDatabaseLink("Main")) << "a linked worker is not linked again";
  EXPECT_EQ(worker.LogMessage(), "");
  // Restores the title so that later tests in this process see the row as first queued.
  worker.ExecQ->SQL = "UPDATE Communications SET Title = 'First'";
  worker.ExecQ->ExecSQL();
}

// Each failure logs the session name and an empty address, since a local link has no host, then
// the engine's message, each part ended by \r; the queries stay null while the engine, session and
// database objects remain set.
TEST_F(LocalLink, ConnectionFailuresAreLoggedAndLeaveNoQueries) {
  struct Case {
    const char *system;
    std::string message;
  };
  const Case cases[] = {
      {"WrongPassword", "login failed for user 'Administrator': wrong user name or password"},
      {"NoDatabase", "the database 'Missing' does not exist in the catalog at " + catalogDir_ + "/postwright-engine.ini"},
      {"Main", "Session name 'SalesExternal' already exists"},
  };
  for (const auto &c : cases) {
    // holder is declared inside the loop, so the session it holds ends with the iteration and
    // frees "SalesExternal" for the next case.
    LinkProbe holder;  // for "Main": holds "SalesExternal" while the duplicate tries
    if (std::string(c.system) == "Main") {
      ASSERT_TRUE(holder.OpenDatabaseLink("Main"));
    }
    LinkProbe worker;
    EXPECT_FALSE(worker.OpenDatabaseLink(c.system)) << c.system;
    // No SetName was called, so the session name is the database name plus "External"; NoDatabase
    // names the database "Missing".
    const std::string sessionName = std::string(c.system) == "NoDatabase" ? "MissingExternal" : "SalesExternal";
    EXPECT_EQ(worker.LogMessage(), "Database Connection Error using SessionName: \"" + sessionName +
                                       "\", Address \"\"\r" + c.message + "\r")
        << c.system;
    EXPECT_EQ(worker.LocalQ, nullptr);
    EXPECT_EQ(worker.ExecQ, nullptr);
    EXPECT_NE(worker.FEngine, nullptr);
    EXPECT_NE(worker.Sess, nullptr);
    EXPECT_NE(worker.DB, nullptr);
  }
}

// The engine started on catalogDir_ for the first worker; OtherPath names another folder, and the
// engine throws instead of returning false, with nothing logged.
TEST_F(LocalLink, AStartedEngineRefusesADifferentSetting) {
  LinkProbe first;
  ASSERT_TRUE(first.OpenDatabaseLink("Main"));
  LinkProbe second;
  try {
    second.OpenDatabaseLink("OtherPath");
    FAIL() << "the engine took another configuration path";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine has been started");
  }
  EXPECT_EQ(second.LogMessage(), "");
}

}  // namespace
}  // namespace pw
