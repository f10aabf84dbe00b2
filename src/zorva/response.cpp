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
  response->counted_limit_ = std::max(bounds.max_body_bytes, response->text_limit_);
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
      if (cut_at_limit_) {
        read_cut_text();
      } else {
        transport::HeldBody held(
            text_, text_limit_, transport::PastBound::fail,
            "The answer's body exceeds " + std::to_string(text_limit_) + " bytes");
        std::string piece;
        while (transfer_->next_piece(piece)) {
          try {
            held.write(piece);
          } catch (const transport::TransportError&) {
            transfer_.reset();
            text_complete_ = true;
            throw;
          }
        }
      }
      transfer_.reset();
    }
    text_complete_ = true;
  }
  return text_;
}

void Response::read_cut_text() {
  // The beginning goes into a message, with a few bytes more to cut where a character begins;
  // the rest is counted, up to its own bound, for the message to tell the whole size.
  constexpr std::size_t LONGEST_CHARACTER_TAIL = 3;
  std::string kept;
  transport::HeldBody held(kept, text_limit_ + LONGEST_CHARACTER_TAIL, transport::PastBound::cut);
  bool ended = false;
  try {
    std::string piece;
    for (;;) {
      if (held.total_bytes() > counted_limit_) break;
      if (!transfer_->next_piece(piece)) {
        ended = true;
        break;
      }
      held.write(piece);
    }
  } catch (const transport::TransportError&) {
    // What came stays the text; a failure after the cut only ends the count.
    if (held.total_bytes() <= text_limit_) {
      text_ = std::move(kept);
      throw;
    }
  }
  text_ = held.total_bytes() <= text_limit_
              ? std::move(kept)
              : transport::cut_text(kept, text_limit_, ended ? held.total_bytes() : counted_limit_,
                                    ended);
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
