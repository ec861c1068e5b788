#pragma once

// An upload's body read as it is sent: the multipart head, the file, the multipart tail.
// The file is read straight into the connection's buffer block by block, so an upload holds
// no more of it than one block whatever its size.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Stream.h"

// The file an upload sends: an open regular file (read where it is, its length taken when it
// was opened) or bytes already in memory (a data URL's).
class UploadContent {
 public:
  static std::shared_ptr<const UploadContent> fromBytes(std::string bytes);
  // Takes the descriptor; nothing (and the descriptor closed) unless it is a regular file.
  static std::shared_ptr<const UploadContent> fromFile(int fd);
  // Opens a regular file without blocking on anything else (a pipe or device at the path is
  // refused) and without following a link as its last component; nothing on failure, with
  // errno set.
  static std::shared_ptr<const UploadContent> openFile(const std::string& path);
  ~UploadContent();
  UploadContent(const UploadContent&) = delete;
  UploadContent& operator=(const UploadContent&) = delete;

  int64_t length() const { return length_; }
  // Up to `count` bytes from `offset`: the bytes read, 0 at the end, -1 on an error.
  ssize_t readAt(int64_t offset, uint8_t* buffer, size_t count) const;

 private:
  UploadContent() = default;
  int fd_ = -1;
  std::string bytes_;
  int64_t length_ = 0;
};

class UploadBodyStream : public platform::InputStream {
 public:
  UploadBodyStream(std::string head, std::shared_ptr<const UploadContent> content,
                   std::string tail);

  bool open() override { return true; }
  // Fills as much of the buffer as the body has left. A file that ends before its length
  // (it was cut meanwhile) is an error: the body's announced length would not be met.
  ssize_t read(uint8_t* buffer, size_t maxLength) override;
  // Any thread: later reads fail.
  void close() override { closed_ = true; }
  // On the reader's thread: the next read starts the body again (the file is read where it
  // is, so nothing is kept for this).
  bool rewind() override;
  platform::StreamError streamError() const override { return {1, error_.load()}; }

  int64_t length() const;

 private:
  std::string head_;
  std::shared_ptr<const UploadContent> content_;
  std::string tail_;
  int64_t position_ = 0;  // the reader's thread only
  std::atomic<bool> closed_{false};
  std::atomic<long> error_{0};
};
