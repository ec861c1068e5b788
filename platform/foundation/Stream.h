#pragma once

// Byte streams: a request body read by the URL loading system, and a bound pair whose write
// side a producer fills while the loading system reads the other side.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

// The error a stream reports after a failed read or write.
struct StreamError {
  long domain = 0;
  long code = 0;
};

// The read side. read() blocks until bytes are there; 0 is the end, -1 an error.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual bool open() = 0;
  virtual ssize_t read(uint8_t* buffer, size_t maxLength) = 0;
  virtual void close() = 0;
  virtual StreamError streamError() const = 0;
  // Back to the first byte, so the body can be sent again (a redirect that keeps the method
  // and its body); false for a stream that cannot go back.
  virtual bool rewind() { return false; }
};

// The write side. write() answers how many bytes were taken (at least one unless the
// stream is closed or failed), 0 once the other side is gone, -1 on an error.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual bool open() = 0;
  virtual ssize_t write(const uint8_t* buffer, size_t length) = 0;
  virtual void close() = 0;
  virtual StreamError streamError() const = 0;
};

// Two streams over one buffer of a fixed size. A write blocks while the buffer is full, so a
// producer never runs ahead of the reader by more than the buffer; closing the write side
// ends the read side after the buffered bytes, and closing the read side makes every write,
// even one already waiting, fail with -1 (domain 1, EPIPE), so a producer whose reader went
// away never waits for ever.
class BoundStreamPair {
 public:
  static std::pair<std::shared_ptr<InputStream>, std::shared_ptr<OutputStream>> create(
      size_t bufferSize);
};

}  // namespace platform
