#pragma once

#include <stdexcept>
#include <string>

namespace lumbra::port {

// Base of the errors the core raises to its owner; the shells show what() to the user
// (the app in its error box, lumbra-cli on stderr).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or socket operation failed; the text names what and why.
class IoError : public Error {
 public:
  using Error::Error;
};

// Text that should hold a value does not (a bad integer in conf.ini).
class ConversionError : public Error {
 public:
  using Error::Error;
};

// The system's text for an errno value ("Permission denied").
std::string systemErrorText(int errnum);

}  // namespace lumbra::port
