/*
 * Reads one line from standard input as a secret. When standard input is a terminal, it writes the
 * prompt to standard error, switches echo off for the read and then restores the saved terminal
 * settings.
 */
#include "cli/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace pw::cli {

std::string ReadSecret(const std::string &prompt) {
  const bool terminal = isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    std::cerr << prompt << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // Writes a newline because the user's Enter was not echoed.
    std::cerr << "\n";
  }
  // Strips a trailing carriage return, so input piped with CRLF line ends does not carry it into
  // the secret.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace pw::cli
