#pragma once

// The client library's errors. Every error of the library is a ZorvaException; an HTTP answer with
// a status outside 200..299 is a ZorvaHTTPException (or one of its status subclasses) that keeps
// the response alive for as long as the error lives.

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zorva {

class Response;

// Exceptions class to be inherited by all Zorva exceptions.
class ZorvaException : public std::runtime_error {
 public:
  // No message and no underlying error: the text is "None".
  ZorvaException();
  // A message alone: the text is the message.
  explicit ZorvaException(const std::string& message);
  // With an underlying error (a non-empty pointer) the text is "{msg}: {exception}", where msg is
  // the message or "None" when there is none. An empty pointer means no underlying error.
  ZorvaException(const std::optional<std::string>& message, std::exception_ptr original_exception);

  // The underlying error that this error wraps, or an empty pointer.
  const std::exception_ptr& original_exception() const noexcept { return original_exception_; }

 private:
  std::exception_ptr original_exception_;
};

// A wrapper around Response objects for HTTP error codes.
class ZorvaHTTPException : public ZorvaException {
 public:
  explicit ZorvaHTTPException(std::shared_ptr<Response> response);

  // The status code: the class's STATUS_CODE for a status subclass, else the response's code.
  virtual int status() const;

  // "The url '{url}' returned HTTP {status_code}: {text}", from the response's URL as sent, its
  // own status code and its body text.
  const char* what() const noexcept override;

  const std::shared_ptr<Response>& response() const noexcept { return response_; }

 private:
  std::shared_ptr<Response> response_;
  std::string text_;
};

// Indicates an authentication failure.
class ZorvaAuthenticationException : public ZorvaHTTPException {
 public:
  static constexpr int STATUS_CODE = 401;
  using ZorvaHTTPException::ZorvaHTTPException;
  int status() const override { return STATUS_CODE; }
};

// The request was well-formed but was unable to be followed due to semantic errors.
class ZorvaUnprocessableException : public ZorvaHTTPException {
 public:
  static constexpr int STATUS_CODE = 422;
  using ZorvaHTTPException::ZorvaHTTPException;
  int status() const override { return STATUS_CODE; }
};

// The request was valid but the server is refusing action.
class ZorvaAuthorizationException : public ZorvaHTTPException {
 public:
  static constexpr int STATUS_CODE = 403;
  using ZorvaHTTPException::ZorvaHTTPException;
  int status() const override { return STATUS_CODE; }
};

// The server cannot or will not process the request due to an apparent client error.
class ZorvaBadRequestException : public ZorvaHTTPException {
 public:
  static constexpr int STATUS_CODE = 400;
  using ZorvaHTTPException::ZorvaHTTPException;
  int status() const override { return STATUS_CODE; }
};

// The server is currently unavailable (because it is overloaded or down for maintenance).
class ZorvaServiceUnavailableException : public ZorvaHTTPException {
 public:
  static constexpr int STATUS_CODE = 503;
  using ZorvaHTTPException::ZorvaHTTPException;
  int status() const override { return STATUS_CODE; }
};

// An unexpected condition was encountered and no more specific message is suitable.
class ZorvaInternalServerErrorException : public ZorvaHTTPException {
 public:
  static constexpr int STATUS_CODE = 500;
  using ZorvaHTTPException::ZorvaHTTPException;
  int status() const override { return STATUS_CODE; }
};

// The text of an error held in an exception_ptr: what() of a std::exception, else a fixed text.
std::string exception_text(const std::exception_ptr& error);

}  // namespace zorva
