/*
 * Maps a file name's extension to a content type, using a table built once from /etc/mime.types
 * and keyed by lower-cased extension; an unknown or missing extension, or an unreadable file,
 * gives application/octet-stream.
 */
#include "platform/mime/content_types.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace pw::mime {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::unordered_map<std::string, std::string> LoadTable() {
  std::unordered_map<std::string, std::string> table;
  std::ifstream in("/etc/mime.types");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, extension;
    // The first word is the type and the rest are its extensions; emplace keeps the first type
    // listed for an extension.
    words >> type;
    while (words >> extension) table.emplace(Lower(extension), type);
  }
  return table;
}

}  // namespace

std::string ContentTypeFor(const std::string &fileName) {
  static const auto table = LoadTable();  // read once; read-only afterwards
  const std::size_t dot = fileName.rfind('.');
  // The extension must follow a dot after the last slash: "a.d/readme" and "readme" fall back,
  // while "Report.PDF" looks up "pdf".
  if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos) return "application/octet-stream";
  const auto found = table.find(Lower(fileName.substr(dot + 1)));
  return found == table.end() ? "application/octet-stream" : found->second;
}

}  // namespace pw::mime
