#include "common/recordio.h"

#include <cctype>

namespace zorva_cluster {

namespace {
// A length needs at most this many digits (a record larger than 1 GiB is refused anyway).
constexpr size_t kMaxLengthDigits = 10;
constexpr size_t kMaxRecord = size_t{1} << 30;
}  // namespace

std::string recordio_encode(std::string_view payload) {
  std::string out = std::to_string(payload.size());
  out.push_back('\n');
  out.append(payload);
  return out;
}

std::vector<std::string> RecordIODecoder::decode(std::string_view bytes) {
  if (failed_) throw RecordIOError("decoder is in a failed state after a malformed length");
  buffer_.append(bytes);
  std::vector<std::string> records;
  size_t pos = 0;
  while (pos < buffer_.size()) {
    size_t newline = buffer_.find('\n', pos);
    size_t header_end = newline == std::string::npos ? buffer_.size() : newline;
    size_t digits = header_end - pos;
    bool bad = digits > kMaxLengthDigits || (newline != std::string::npos && digits == 0);
    for (size_t i = pos; i < header_end && !bad; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(buffer_[i]))) bad = true;
    }
    if (bad) {
      failed_ = true;
      std::string header = buffer_.substr(pos, std::min<size_t>(digits, 32));
      buffer_.clear();
      throw RecordIOError("malformed record length '" + header + "'");
    }
    if (newline == std::string::npos) break;
    size_t length = std::stoull(buffer_.substr(pos, digits));
    if (length > kMaxRecord) {
      failed_ = true;
      buffer_.clear();
      throw RecordIOError("record length " + std::to_string(length) + " is too large");
    }
    if (buffer_.size() - (newline + 1) < length) break;
    records.emplace_back(buffer_, newline + 1, length);
    pos = newline + 1 + length;
  }
  buffer_.erase(0, pos);
  return records;
}

}  // namespace zorva_cluster
