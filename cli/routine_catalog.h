// The declared parameters of the routines libpostwright offers, so that
// `postwright call Postwright To=a@example.com ...` needs no type annotations.
#pragma once

#include <optional>
#include <string>

#include "host/host_params.h"

namespace pw::cli {

// The declared type of a routine's parameter, if the routine is known and
// declares it (names compare ignoring case).
std::optional<host::TypeSpec> DeclaredType(const std::string &routine, const std::string &parameter);

}  // namespace pw::cli
