/*
 * Keeps one static table of routine and parameter declarations, from which the routine list, each
 * routine's parameters, the help listing and the declared-type lookup are all read.
 */
#include "host/routine_catalog.h"

#include <strings.h>

#include "module/param_types.h"

namespace pw::host {

namespace {

using namespace module::datatype;

struct Declaration {
  const char *routine;
  const char *parameter;
  TypeSpec type;
};

constexpr TypeSpec kVarChar1024{kText, 0, 1024, 0};
constexpr TypeSpec kClob{kLob, kSubClob, 0, 0};
constexpr TypeSpec kInt{kInteger, 0, 0, 0};

// Rows of one routine must stay adjacent and in parameter order: Routines drops a name only when
// it equals the one just before it, and ParametersOf returns table order.
constexpr Declaration kDeclarations[] = {
    {"Postwright", "To", kVarChar1024},          {"Postwright", "Subject", kVarChar1024},
    {"Postwright", "Body", kClob},               {"Postwright", "Attachments", kVarChar1024},
    {"SaveEmailSettings", "Host", kVarChar1024}, {"SaveEmailSettings", "Password", kVarChar1024},
    {"SaveEmailSettings", "FromAddress", kVarChar1024}, {"SaveEmailSettings", "Port", kInt},
    {"SendSystemEmails", "SystemName", kVarChar1024},
};

}  // namespace

std::vector<std::string> Routines() {
  std::vector<std::string> names;
  for (const auto &d : kDeclarations)
    if (names.empty() || names.back() != d.routine) names.emplace_back(d.routine);
  return names;
}

std::vector<std::string> ParametersOf(const std::string &routine) {
  std::vector<std::string> names;
  for (const auto &d : kDeclarations)
    if (routine == d.routine) names.emplace_back(d.parameter);
  return names;
}

std::string RoutineListing() {
  std::string text = "Routines of libpostwright.so (every parameter is required; Attachments may be empty):\n";
  for (const auto &routine : Routines()) {
    text += "  " + routine;
    for (const auto &parameter : ParametersOf(routine)) text += " " + parameter + "=...";
    text += "\n";
  }
  return text;
}

// The routine must match exactly, but the parameter ignores case: ("Postwright", "to") finds the
// 1024-character text type, while ("postwright", "To") finds nothing.
std::optional<TypeSpec> DeclaredType(const std::string &routine, const std::string &parameter) {
  for (const auto &d : kDeclarations)
    if (routine == d.routine && strcasecmp(parameter.c_str(), d.parameter) == 0) return d.type;
  return std::nullopt;
}

}  // namespace pw::host
