/*
 * Builds an AttachmentPolicy from the e-mail settings, with each folder and file resolved through
 * realpath. Judge then tests one path, resolved the same way, so links and ".." cannot step around
 * a folder test. The order is: secrets, regular and readable file, AttachmentFolders, then size.
 * The first test that fails decides the verdict.
 */
#include "mail/attachment_policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "mail/comma_text.h"
#include "platform/db/engine_catalog.h"
#include "platform/registry/registry.h"
#include "workers/settings_file_name.h"

namespace pw::mail {

namespace {

// The path with every link and "..", resolved; "" when it does not exist.
std::string Resolved(const std::string &path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? buffer : "";
}

bool IsUnder(const std::string &path, const std::string &folder) {
  if (folder.empty()) return false;
  if (folder == "/") return true;
  // Requiring '/' after the prefix keeps /srv/mail from matching /srv/mailbox/x; a folder is not
  // under itself.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole string comes back.
std::string BaseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

AttachmentPolicy AttachmentPolicy::From(const EmailSettings &settings) {
  AttachmentPolicy policy;
  for (const std::string &folder : SplitCommaText(settings.attachmentFolders))
    if (!folder.empty()) {
      const std::string resolved = Resolved(folder);
      // A folder that does not exist allows nothing, rather than everything.
      policy.folders.push_back(resolved.empty() ? "/nonexistent-attachment-folder/" + folder : resolved);
    }
  policy.maxSize = settings.maxAttachmentSize;
  for (const std::string &file : {settings.fileName, workers::SettingsFileName()})
    if (const std::string resolved = Resolved(file); !resolved.empty()) policy.secretFiles.push_back(resolved);
  policy.secretFolders = {"/proc", "/sys"};
  for (const std::string &folder : {registry::DefaultRoot().string(), settings.hostConfigPath})
    if (const std::string resolved = folder.empty() ? "" : Resolved(folder); !resolved.empty())
      policy.secretFolders.push_back(resolved);
  return policy;
}

Judgement Judge(const AttachmentPolicy &policy, const std::string &path) {
  struct stat info {};
  const std::string resolved = Resolved(path);
  if (resolved.empty() || stat(resolved.c_str(), &info) != 0) return {AttachmentVerdict::NotFound, "'" + path + "' does not exist"};
  bool secret = BaseName(resolved) == db::kCatalogFileName;
  for (const auto &file : policy.secretFiles) secret = secret || resolved == file;
  // Secret tests come before the regular-file test, so a folder or special file under /proc is
  // Refused rather than NotFound.
  for (const auto &folder : policy.secretFolders) secret = secret || IsUnder(resolved, folder) || resolved == folder;
  if (secret) return {AttachmentVerdict::Refused, "the attachment " + path + " is one of Postwright's own or the system's "
                                                  "private files (" + resolved + ") and is never sent"};
  if (!S_ISREG(info.st_mode)) return {AttachmentVerdict::NotFound, "'" + path + "' is not a regular file"};
  if (access(resolved.c_str(), R_OK) != 0) return {AttachmentVerdict::NotFound, "'" + path + "' cannot be read"};
  if (!policy.folders.empty()) {
    bool inside = false;
    for (const auto &folder : policy.folders) inside = inside || IsUnder(resolved, folder);
    if (!inside)
      return {AttachmentVerdict::Outside, "the attachment " + path + " is not under AttachmentFolders, so it was left out"};
  }
  // A limit of 0 means none; with 1000, a 1000-byte file goes and a 1001-byte file is Refused.
  if (policy.maxSize > 0 && info.st_size > policy.maxSize)
    return {AttachmentVerdict::Refused, "the attachment " + path + " is " + std::to_string(info.st_size) +
                                            " bytes, over MaxAttachmentSize (" + std::to_string(policy.maxSize) + ")"};
  return {};
}

}  // namespace pw::mail
