/*
 * Registers the engine init, db create and queue add/list/show subcommands. CLI11 fills one shared
 * DatabaseOptions object and then calls the chosen subcommand's callback, which runs the matching
 * function here. Each function opens the named system's database and hands the work to the mail
 * queue functions. Only db create opens the database with true.
 */
#include "cli/database_commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli/exit_codes.h"
#include "cli/secret_input.h"
#include "cli/system_database.h"
#include "common/whole_number.h"
#include "mail/attachment_policy.h"
#include "mail/comma_text.h"
#include "mail/email_settings.h"
#include "mail/queue_schema.h"
#include "platform/db/engine_catalog.h"
#include "workers/settings_file_name.h"
#include "workers/sys_reg_settings.h"

namespace pw::cli {

namespace {

// Shared by every subcommand, so only the fields the chosen subcommand declares are ever set.
struct DatabaseOptions {
  std::string configPath;
  std::string signature = workers::kDefaultSignature;
  std::string system;
  mail::QueuedEmail email;
  std::string bodyFile;
  bool allowMissing = false;
  std::string id;
  mail::QueueFilter filter;
  bool json = false;
};

// An attachment the queue could not send would go out as a "not found"
// line in the body, or fail its e-mail, with nobody told at queueing time.
// The queue's own judgement, with the stored AttachmentFolders and limit.
void CheckAttachments(const std::string &list) {
  // Built from the settings file at call time, so it uses the current AttachmentFolders and limit.
  const mail::AttachmentPolicy policy = mail::AttachmentPolicy::From(mail::EmailSettings::Read(workers::SettingsFileName()));
  for (const std::string &item : mail::SplitCommaText(list)) {
    // An empty item, as in "a,,b", is refused without asking the policy. The first item not judged
    // Attach throws, so nothing is queued.
    const mail::Judgement judgement =
        item.empty() ? mail::Judgement{mail::AttachmentVerdict::NotFound, "an empty name"} : mail::Judge(policy, item);
    if (judgement.verdict != mail::AttachmentVerdict::Attach)
      throw UsageError("the attachment " + judgement.reason + "; add --allow-missing to queue the e-mail anyway (it "
                       "then goes with an UNABLE TO ADD ATTACHMENT line instead, or fails)");
  }
}

std::string Json(const db::Value &value) {
  if (!value) return "null";
  std::string out = "\"";
  for (const unsigned char c : *value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void EngineInit(const DatabaseOptions &o) {
  const db::EngineCatalog catalog(o.configPath);
  const std::string password = ReadSecret("Administrator password: ");
  // Refused before the catalog is created, so an empty password leaves nothing behind.
  if (password.empty()) throw UsageError("the Administrator password must not be empty");
  catalog.Create(o.signature, password);
  std::cout << "engine catalog created: " << catalog.Path() << "\n";
}

void DbCreate(const DatabaseOptions &o) {
  SystemDatabase database = OpenSystemDatabase(o.system, true);
  mail::CreateApplicationObjects(*database.connection);
  std::cout << "application database ready: " << database.where << "\n";
}

// Takes the options by value, so filling the body does not touch the shared object.
void QueueAdd(DatabaseOptions o) {
  if (o.bodyFile == "-") {
    // "-" reads standard input to its end; a file is read whole in binary mode.
    o.email.body.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else if (!o.bodyFile.empty()) {
    std::ifstream in(o.bodyFile, std::ios::binary);
    if (!in) throw UsageError("cannot read the body file " + o.bodyFile);
    o.email.body.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Checked before the database is opened, so a refused attachment never touches it.
  if (!o.email.attachments.empty() && !o.allowMissing) CheckAttachments(o.email.attachments);
  SystemDatabase database = OpenSystemDatabase(o.system, false);
  std::cout << "queued e-mail " << mail::QueueEmail(*database.connection, o.email) << "\n";
}

void QueueList(const DatabaseOptions &o) {
  SystemDatabase database = OpenSystemDatabase(o.system, false);
  const db::Rows rows = mail::ListQueue(*database.connection, o.filter);
  if (o.json) {
    // Numbers as numbers, Sent as a boolean, absent values as null.
    std::cout << "[";
    for (std::size_t r = 0; r < rows.values.size(); ++r) {
      const auto &row = rows.values[r];
      // Columns 0 to 7 follow the header of the plain listing. ID and Attempts go out unquoted, or
      // as null when absent, and Sent is true only for the exact text "1".
      std::cout << (r ? ",\n " : "\n ") << "{\"id\": " << row[0].value_or("null") << ", \"status\": " << Json(row[1])
                << ", \"to\": " << Json(row[2]) << ", \"subject\": " << Json(row[3])
                << ", \"sent\": " << (row[4] == std::string("1") ? "true" : "false") << ", \"dateSent\": " << Json(row[5])
                << ", \"attempts\": " << row[6].value_or("null") << ", \"lastError\": " << Json(row[7]) << "}";
    }
    // An empty queue prints "[]".
    std::cout << (rows.values.empty() ? "]\n" : "\n]\n");
    return;
  }
  std::cout << "ID\tStatus\tTo\tSubject\tSent\tDateSent\tAttempts\tLastError\n";
  for (const auto &row : rows.values) {
    // An absent value prints as an empty field.
    for (std::size_t c = 0; c < row.size(); ++c) std::cout << (c ? "\t" : "") << row[c].value_or("");
    std::cout << "\n";
  }
}

void QueueShow(const DatabaseOptions &o) {
  int64_t id = 0;
  // Refuses text that ParseInt64 rejects and any ID below 1. The number is passed on re-rendered
  // by std::to_string.
  if (!common::ParseInt64(o.id, id) || id < 1) throw UsageError("the e-mail ID must be a whole number above 0: " + o.id);
  SystemDatabase database = OpenSystemDatabase(o.system, false);
  const mail::EmailHistory history = mail::ShowEmail(*database.connection, std::to_string(id));
  const auto &row = history.email.values[0];
  // Prints each column of the first row as "name: value".
  for (std::size_t c = 0; c < row.size(); ++c)
    std::cout << history.email.columns[c] << ": " << row[c].value_or("") << "\n";
  std::cout << "History:\n";
  if (history.failures.values.empty() && history.sent.values.empty()) std::cout << "  (no attempt yet)\n";
  // Prints the first column, "failed:", the second column followed by a space when present, then
  // the third.
  for (const auto &failure : history.failures.values)
    std::cout << "  " << failure[0].value_or("") << "  failed: "
              << (failure[1] ? *failure[1] + " " : std::string()) << failure[2].value_or("") << "\n";
  // Prints the second column before the first.
  for (const auto &sent : history.sent.values)
    std::cout << "  " << sent[1].value_or("") << "  " << sent[0].value_or("") << "\n";
}

}  // namespace

void RegisterDatabaseCommands(CLI::App &app) {
  // Each callback holds a copy of this shared pointer, so the options outlive this function until
  // the parse runs.
  auto o = std::make_shared<DatabaseOptions>();

  CLI::App *engine = app.add_subcommand("engine", "The local database engine")->require_subcommand(1);
  CLI::App *init = engine->add_subcommand("init", "Create an engine catalog (Administrator password from standard input)");
  init->add_option("--config-path", o->configPath, "Folder of the catalog (the systems' DatabasePath)")->required();
  init->add_option("--signature", o->signature, "Engine signature")->capture_default_str();
  init->callback([o] { EngineInit(*o); });

  CLI::App *database = app.add_subcommand("db", "A system's application database")->require_subcommand(1);
  CLI::App *create = database->add_subcommand("create", "Create the application database and its tables");
  create->add_option("system", o->system)->required();
  create->callback([o] { DbCreate(*o); });

  CLI::App *queue = app.add_subcommand("queue", "E-mails queued in a system's database")->require_subcommand(1);
  CLI::App *add = queue->add_subcommand("add", "Queue one e-mail");
  add->add_option("system", o->system)->required();
  add->add_option("--to", o->email.to, "Recipients, comma-separated")->required();
  add->add_option("--from", o->email.from, "Sender address")->required();
  add->add_option("--subject", o->email.subject)->required();
  auto *body = add->add_option("--body", o->email.body, "Body text");
  auto *bodyFile = add->add_option("--body-file", o->bodyFile, "File holding the body (- for standard input)");
  // The add callback also demands one of the two, so exactly one body source is given.
  body->excludes(bodyFile);
  add->add_option("--cc", o->email.cc, "Copy recipients, comma-separated");
  add->add_option("--attach", o->email.attachments, "Files to attach, comma-separated (quote names with blanks)");
  add->add_flag("--allow-missing", o->allowMissing, "Queue it even when an attachment is not a readable file");
  add->callback([o, body, bodyFile] {
    if (body->count() + bodyFile->count() == 0) throw UsageError("give --body or --body-file");
    QueueAdd(*o);
  });

  CLI::App *list = queue->add_subcommand("list", "List the e-mails of a system's queue");
  list->add_option("system", o->system)->required();
  list->add_option("--status", o->filter.status, "Only e-mails of this status, e.g. \"Email Ready To Send\"");
  // A value of zero or below is refused during parsing.
  list->add_option("--limit", o->filter.limit, "At most this many, oldest first")->check(CLI::PositiveNumber);
  list->add_flag("--json", o->json, "One JSON array of objects instead of tab-separated lines");
  list->callback([o] { QueueList(*o); });

  CLI::App *show = queue->add_subcommand("show", "Show one e-mail with every attempt to send it");
  show->add_option("system", o->system)->required();
  show->add_option("id", o->id, "The e-mail's ID (from queue list)")->required();
  show->callback([o] { QueueShow(*o); });
}

}  // namespace pw::cli
