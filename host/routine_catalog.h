// The declared parameters of the routines libpostwright offers, so that
// `postwright call Postwright To=a@example.com ...` and the PostgreSQL
// extension need no type annotations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host_params.h"

namespace pw::host {

// The declared type of a routine's parameter, if the routine is known and
// declares it (names compare ignoring case).
std::optional<TypeSpec> DeclaredType(const std::string &routine, const std::string &parameter);

// The routines libpostwright offers, and the parameters one declares, in
// order ("Postwright" -> "To, Subject, Body, Attachments"). Empty for a
// routine it does not offer.
std::vector<std::string> Routines();
std::vector<std::string> ParametersOf(const std::string &routine);

// For `call --help`: each routine with its parameters, one per line.
std::string RoutineListing();

}  // namespace pw::host
