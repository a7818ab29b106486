// SMTP time-outs: connect 30 s, each reply 60 s, unless the settings file's
// "ConnectTimeout" or "ReadTimeout" (milliseconds, above 0) say otherwise.
#pragma once

#include "platform/smtp/connection.h"

namespace pw::mail {

smtp::Timeouts SmtpTimeoutsFromSettings();

}  // namespace pw::mail
