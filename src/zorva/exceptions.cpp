#include "zorva/exceptions.h"

#include "zorva/response.h"

namespace zorva {

namespace {

std::string compose_message(const std::optional<std::string>& message,
                            const std::exception_ptr& original) {
  std::string text = message.value_or("None");
  if (original) {
    text += ": ";
    text += exception_text(original);
  }
  return text;
}

}  // namespace

std::string exception_text(const std::exception_ptr& error) {
  if (!error) return "None";
  try {
    // An exception_ptr gives no direct access to its object, so it is rethrown here and caught by
    // type.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

ZorvaException::ZorvaException() : ZorvaException(std::nullopt, nullptr) {}

ZorvaException::ZorvaException(const std::string& message)
    : ZorvaException(std::optional<std::string>(message), nullptr) {}

// The base is initialised before the member, so the text is composed before the pointer is moved
// away.
ZorvaException::ZorvaException(const std::optional<std::string>& message,
                               std::exception_ptr original_exception)
    : std::runtime_error(compose_message(message, original_exception)),
      original_exception_(std::move(original_exception)) {}

ZorvaHTTPException::ZorvaHTTPException(std::shared_ptr<Response> response)
    : ZorvaException(), response_(std::move(response)) {
  // The response never changes once it is handed to an error, so the text is formed once.
  text_ = "The url '" + response_->url() + "' returned HTTP " +
          std::to_string(response_->status_code()) + ": " + response_->text();
}

int ZorvaHTTPException::status() const { return response_->status_code(); }

const char* ZorvaHTTPException::what() const noexcept { return text_.c_str(); }

}  // namespace zorva
