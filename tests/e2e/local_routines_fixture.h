// The fixture of the routine tests with the local engine: one engine
// catalog per process (the engine keeps its first folder), the registry and
// the settings file in temporary folders, and helpers that store an SMTP
// account and make a system with an application database of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "mail/email_settings.h"
#include "mail/queue_schema.h"
#include "platform/db/engine_catalog.h"
#include "platform/db/sqlite_connection.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/registry.h"
#include "tests/support/postwright_host.h"
#include "tests/support/process.h"
#include "workers/sys_reg_settings.h"

namespace pw::e2e {

using test::PostwrightHost;

class Routines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = test::TempDir("e2e-local");
    setenv("POSTWRIGHT_REGISTRY", (root_ + "/registry").c_str(), 1);
    db::EngineCatalog(root_ + "/catalog").Create(workers::kDefaultSignature, "adminpw");
  }

  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    settings_ = test::TempDir(name_) + "/server.ini";
    setenv("POSTWRIGHT_SETTINGS_FILE", settings_.c_str(), 1);
  }

  // Stores the SMTP account through the routine itself, plus the queue's login.
  void StoreAccount(const PostwrightHost &host, uint16_t port, int authenticationType = 2) {
    const auto r = host.Call("SaveEmailSettings", {{"Host", "localhost"}, {"Password", "s3cret"},
                                                   {"FromAddress", "sender@example.com"}, {"Port", std::to_string(port)}});
    ASSERT_TRUE(r.ok) << r.error;
    const ini::IniFile file(settings_);
    file.WriteString(mail::kSettingsSection, "DBAdminEmailAddress", "sender@example.com");
    file.WriteInteger(mail::kSettingsSection, "AuthenticationType", authenticationType);
    file.WriteInteger(mail::kSettingsSection, "ReadTimeout", 3000);
  }

  // A system with an application database of its own, named after the test.
  std::unique_ptr<db::SqliteConnection> MakeSystem(const std::string &system) {
    registry::Registry reg;
    EXPECT_TRUE(reg.OpenKey(workers::kSystemsKey + system, true));
    reg.WriteString("DatabasePath", root_ + "/catalog");
    reg.WriteString("DatabaseName", system + "Db");
    reg.WriteString("DBP", workers::EncryptStr("adminpw", workers::ScramblerKeyOf(system)));
    const std::string file = root_ + "/catalog/" + system + ".db";
    db::EngineCatalog(root_ + "/catalog").AddDatabase(system + "Db", file);
    auto connection = std::make_unique<db::SqliteConnection>(file, true);
    mail::CreateApplicationObjects(*connection);
    return connection;
  }

  static std::string Marks(db::DbConnection &db) {
    std::string marks;
    for (const auto &row : db.Query("SELECT ID, StatusID, Sent, Complete, DateSent IS NOT NULL FROM Communications ORDER BY ID").values)
      marks += *row[0] + ":" + *row[1] + *row[2] + *row[3] + *row[4] + " ";
    return marks;
  }

  inline static std::string root_;
  std::string name_;
  std::string settings_;
};


}  // namespace pw::e2e
