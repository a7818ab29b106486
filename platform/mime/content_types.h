// The content type of an attachment by its file name's extension, from the
// system's /etc/mime.types; "application/octet-stream" when unknown.
#pragma once

#include <string>

namespace pw::mime {

std::string ContentTypeFor(const std::string &fileName);

}  // namespace pw::mime
