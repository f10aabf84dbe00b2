/*
 * Puts std::cout and std::cerr over buffers that write to descriptors 1 and 2 and keep the errno
 * of the first failure. All bytes leave through drain(), which stops writing once error_ is set.
 */
#include "cli/util/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace cli {

namespace {

constexpr std::size_t BUFFER_SIZE = 64 * 1024;

DescriptorBuffer* stdout_buffer = nullptr;
DescriptorBuffer* stderr_buffer = nullptr;

}  // namespace

DescriptorBuffer::DescriptorBuffer(int fd) : fd_(fd) { buffer_.reserve(BUFFER_SIZE); }

DescriptorBuffer::~DescriptorBuffer() { sync(); }

bool DescriptorBuffer::drain(const char* extra, std::size_t size) {
  auto write_all = [&](const char* data, std::size_t length) {
    while (error_ == 0 && length > 0) {
      ssize_t n = ::write(fd_, data, length);
      if (n < 0) {
        // An interrupted write is tried again; any other errno is kept and ends the loop.
        if (errno != EINTR) error_ = errno;
        continue;
      }
      data += n;
      length -= static_cast<std::size_t>(n);
    }
  };
  write_all(buffer_.data(), buffer_.size());
  // Cleared after a failure too, so undeliverable output does not pile up.
  buffer_.clear();
  write_all(extra, size);
  return error_ == 0;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  // A call with eof carries no character, so it succeeds without storing one.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (error_ != 0) return traits_type::eof();
  buffer_ += traits_type::to_char_type(c);
  if (buffer_.size() >= BUFFER_SIZE && !drain(nullptr, 0)) return traits_type::eof();
  return c;
}

std::streamsize DescriptorBuffer::xsputn(const char* s, std::streamsize n) {
  if (error_ != 0) return 0;
  auto size = static_cast<std::size_t>(n);
  // A piece that would fill the buffer is written directly after the held bytes, without a copy:
  // with 60000 held, 5536 more reach 65536.
  if (buffer_.size() + size < BUFFER_SIZE) {
    buffer_.append(s, size);
    return n;
  }
  return drain(s, size) ? n : 0;
}

int DescriptorBuffer::sync() { return drain(nullptr, 0) ? 0 : -1; }

void hold_closed_standard_descriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is `fd` while the ones below it are held.
    int placeholder = open("/", O_PATH | O_CLOEXEC);
    if (placeholder >= 0 && placeholder != fd) {
      dup3(placeholder, fd, O_CLOEXEC);
      close(placeholder);
    }
  }
}

void install_standard_streams() {
  // Never destroyed: output written by static destructors and detached threads still goes out.
  stdout_buffer = new DescriptorBuffer(STDOUT_FILENO);
  stderr_buffer = new DescriptorBuffer(STDERR_FILENO);
  std::cout.rdbuf(stdout_buffer);
  std::cerr.rdbuf(stderr_buffer);
  // Only std::cout throws; a failure of std::cerr is just recorded.
  std::cout.exceptions(std::ios::badbit);
}

int stdout_write_error() { return stdout_buffer == nullptr ? 0 : stdout_buffer->error(); }

int stderr_write_error() { return stderr_buffer == nullptr ? 0 : stderr_buffer->error(); }

}  // namespace cli
