#include "zorva/response.h"

#include <algorithm>

namespace zorva {

Response::~Response() = default;

std::shared_ptr<Response> Response::from_transfer(std::unique_ptr<transport::Transfer> transfer,
                                                  bool stream, bool success,
                                                  const BodyBounds& bounds) {
  std::shared_ptr<Response> response(new Response());
  response->status_code_ = transfer->status();
  response->url_ = transfer->url();
  response->transfer_ = std::move(transfer);
  response->text_limit_ = success ? bounds.max_body_bytes : bounds.max_error_body_bytes;
  response->cut_at_limit_ = !success;
  if (!stream || !success) {
    // Read the whole body. An error answer keeps what could be read of it.
    try {
      response->text();
    } catch (const transport::TransportError&) {
      if (success) throw;
      response->text_complete_ = true;
      response->transfer_.reset();
    }
  }
  return response;
}

const std::string& Response::text() {
  if (!text_complete_) {
    if (transfer_) {
      std::string piece;
      while (transfer_->next_piece(piece)) {
        if (piece.size() > text_limit_ - std::min(text_limit_, text_.size())) {
          if (!cut_at_limit_) {
            transfer_.reset();
            text_complete_ = true;
            throw transport::TransportError("The answer's body exceeds " +
                                            std::to_string(text_limit_) + " bytes");
          }
          // An error answer is shown in a message: its beginning is enough.
          text_.append(piece, 0, text_limit_ - text_.size());
          break;
        }
        text_ += piece;
      }
      transfer_.reset();
    }
    text_complete_ = true;
  }
  return text_;
}

std::optional<std::string> Response::next_piece() {
  if (transfer_) {
    std::string piece;
    if (transfer_->next_piece(piece)) return piece;
    transfer_.reset();
    text_complete_ = true;
    return std::nullopt;
  }
  if (!handed_out_ && !text_.empty()) {
    handed_out_ = true;
    return text_;
  }
  handed_out_ = true;
  return std::nullopt;
}

void Response::close() {
  transfer_.reset();
  text_complete_ = true;
  handed_out_ = true;
}

}  // namespace zorva
