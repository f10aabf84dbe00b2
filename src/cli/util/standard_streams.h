#pragma once

#include <streambuf>
#include <string>

namespace cli {

// A stream buffer over a file descriptor that remembers its first failed write. While the
// descriptor works, output is kept in a buffer and written when it fills and on sync. Once a
// write has failed, with errno kept in error(), every operation reports failure (so the stream
// sets its badbit) and later output is dropped. It never throws: streams sync their buffers
// from destructors.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd);
  ~DescriptorBuffer() override;

  // The errno of the first failed write, 0 while every write succeeded.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes the buffered bytes and then `extra`; false once a write has failed.
  bool drain(const char* extra, std::size_t size);

  int fd_;
  int error_ = 0;
  std::string buffer_;
};

// Takes the number of each standard descriptor (0, 1, 2) that is closed, so that no descriptor
// the program opens later (a configuration file, a socket, an event of the HTTP library) lands
// there and is read from or written into as standard input, output or error. The descriptor put
// in its place refers to no open file (O_PATH): reading, writing and polling it fail as on a
// closed descriptor (EBADF, POLLNVAL), and it is closed on exec. Called first in main, before
// anything opens a descriptor.
void hold_closed_standard_descriptors();

// Puts std::cout and std::cerr over DescriptorBuffers of file descriptors 1 and 2, and makes
// std::cout throw when it sets its badbit, so a command stops at the first output it cannot
// deliver; stdout_write_error() then tells why. Called once, at the start of the program.
void install_standard_streams();

// The errno of the first failed write of standard output or standard error since
// install_standard_streams, 0 when there was none (or the streams were not installed).
int stdout_write_error();
int stderr_write_error();

}  // namespace cli
