// The database link to an application database on the PostgreSQL server
// that the test script starts (PW_PG_HOST, PW_PG_PORT, PW_PG_PASSWORD).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/registry/registry.h"
#include "tests/support/inputs.h"
#include "tests/support/link_probe.h"
#include "tests/support/process.h"
#include "workers/sys_reg_settings.h"

namespace pw {
namespace {

using test::Env;

using test::LinkProbe;

// Every test runs against the server named by PW_PG_HOST, PW_PG_PORT and PW_PG_PASSWORD; with an
// empty PW_PG_PORT the suite set-up returns early and each test is skipped, or fails when CI is
// set.
class RemoteLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = test::TempDir("remote-link");
    registry_ = dir + "/registry";
    // The process ID in the name keeps test processes that share one server from sharing one
    // database.
    database_ = "LinkTest" + std::to_string(getpid());  // a fresh database for every test process
    setenv("POSTWRIGHT_REGISTRY", registry_.c_str(), 1);
    // *Env(...) is the variable's first character, so an empty port leaves the systems
    // unregistered and the database uncreated.
    if (!*Env("PW_PG_PORT")) return;
    System("Remote", Env("PW_PG_HOST"), std::atoi(Env("PW_PG_PORT")), Env("PW_PG_PASSWORD"), dir);
    System("RemoteWrongPassword", Env("PW_PG_HOST"), std::atoi(Env("PW_PG_PORT")), "nope", dir);
    // Port 1 on the same host is expected to refuse the connection, which the failure test checks
    // as "Connection refused".
    System("Unreachable", Env("PW_PG_HOST"), 1, Env("PW_PG_PASSWORD"), dir);
    Pw({"db", "create", "Remote"});
    Pw({"queue", "add", "Remote", "--to", "a@example.com", "--from", "me@example.com", "--subject", "Queued remotely",
        "--body", "x"});
  }
  // SetUpTestSuite cannot skip tests, so the skip, or the failure under CI, happens here for each
  // test.
  void SetUp() override {
    if (*Env("PW_PG_PORT")) return;
    if (*Env("CI")) FAIL() << "CI must run the PostgreSQL tests, but no server was started";
    GTEST_SKIP() << "no PostgreSQL server (run the tests with scripts/test)";
  }

  // Like a local system, plus RemoteIP and Port; all three systems share database_ and the same
  // folder, and differ only in password or port.
  static void System(const std::string &name, const std::string &host, int port, const std::string &password,
                     const std::string &path) {
    registry::Registry reg;
    ASSERT_TRUE(reg.OpenKey(workers::kSystemsKey + name, true));
    reg.WriteString("DatabasePath", path);
    reg.WriteString("DatabaseName", database_);
    reg.WriteString("RemoteIP", host);
    reg.WriteInteger("Port", port);
    reg.WriteString("DBP", workers::EncryptStr(password, workers::ScramblerKeyOf(name)));
  }

  // The postwright command, which must succeed.
  static void Pw(const std::vector<std::string> &args) {
    const auto r = test::RunPostwright(args, {"POSTWRIGHT_REGISTRY=" + registry_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  static std::string registry_;
  static std::string database_;
};

std::string RemoteLink::registry_;
std::string RemoteLink::database_;

TEST_F(RemoteLink, LinksAndSeesTheQueueThroughStatusId) {
  LinkProbe worker;
  ASSERT_TRUE(worker.OpenDatabaseLink("Remote")) << worker.LogMessage();
  // A remote session name carries no worker name: it is database_ followed by "External".
  EXPECT_EQ(worker.Sess->SessionName, database_ + "External");
  EXPECT_EQ(worker.Sess->RemotePingInterval, 20);
  worker.LocalQ->SQL = "SELECT ID, Title FROM Communications\rWHERE StatusID = StatusID('Email Ready To Send')";
  worker.LocalQ->Open();
  ASSERT_EQ(worker.LocalQ->RecordCount(), 1);
  EXPECT_EQ(worker.LocalQ->FieldByName("Title").AsString(), "Queued remotely");
  // Field 0 is the ID; a value above 0 shows the row got its key from the server.
  EXPECT_GT(worker.LocalQ->Fields(0).AsInteger(), 0);
}

// The log starts with the session name and, as the address, the server's host, and ends with \r;
// between them the server's or the socket's own words, of which only a fragment is checked.
TEST_F(RemoteLink, ConnectionFailuresAreLoggedWithTheAddress) {
  struct Case {
    const char *system;
    std::string part;
  };
  const Case cases[] = {
      {"RemoteWrongPassword", "password authentication failed for user \"Administrator\""},
      {"Unreachable", "Connection refused"},
  };
  for (const auto &c : cases) {
    LinkProbe worker;
    EXPECT_FALSE(worker.OpenDatabaseLink(c.system));
    const std::string head = "Database Connection Error using SessionName: \"" + database_ + "External\", Address \"" +
                             std::string(Env("PW_PG_HOST")) + "\"\r";
    // The fixed head is compared exactly, down to the closing quote and the \r.
    EXPECT_EQ(worker.LogMessage().substr(0, head.size()), head) << c.system;
    EXPECT_NE(worker.LogMessage().find(c.part), std::string::npos) << worker.LogMessage();
    EXPECT_EQ(worker.LogMessage().back(), '\r');
    EXPECT_EQ(worker.LocalQ, nullptr);
  }
}

}  // namespace
}  // namespace pw
