/*
 * Builds an upload's body as one readable stream. UploadContent holds either bytes in memory or an
 * open regular file whose length is fixed when it is opened. UploadBodyStream walks head, content
 * and tail with a single byte position. The content is read by offset with pread, so a rewind only
 * resets that position and no file offset is shared between reads. A content read that fails or
 * comes up short fails the whole read and records an errno for streamError.
 */
#include "plugins/file-transfer/UploadBodyStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::shared_ptr<const UploadContent> UploadContent::fromBytes(std::string bytes) {
  std::shared_ptr<UploadContent> content(new UploadContent);
  content->length_ = static_cast<int64_t>(bytes.size());
  content->bytes_ = std::move(bytes);
  return content;
}

std::shared_ptr<const UploadContent> UploadContent::fromFile(int fd) {
  // A negative descriptor is passed through from a failed open, whose errno is left as it was.
  if (fd < 0) return nullptr;
  struct stat st {};
  bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    // The errno is chosen before close, which may change it. A failed fstat keeps its own errno, a
    // directory gives EISDIR and any other non-regular file (pipe, device, socket) gives EINVAL.
    int err = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  // A regular file never blocks; the flag was only there for the open.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::shared_ptr<UploadContent> content(new UploadContent);
  content->fd_ = fd;
  // The length is fixed here. If the file grows later, the extra bytes are never sent. If it
  // shrinks, readAt returns 0 before this length, and read turns that into EIO.
  content->length_ = static_cast<int64_t>(st.st_size);
  return content;
}

std::shared_ptr<const UploadContent> UploadContent::openFile(const std::string& path) {
  return fromFile(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
}

UploadContent::~UploadContent() {
  if (fd_ >= 0) ::close(fd_);
}

ssize_t UploadContent::readAt(int64_t offset, uint8_t* buffer, size_t count) const {
  if (offset >= length_) return 0;
  // Clamped to what is left of the content. For example, a length of 10, offset 8 and count 4
  // reads 2 bytes; an offset at or past the length already returned 0.
  count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), length_ - offset));
  if (fd_ < 0) {
    std::memcpy(buffer, bytes_.data() + offset, count);
    return static_cast<ssize_t>(count);
  }
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
    // A read interrupted by a signal is retried, so EINTR never reaches the stream as an error.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

UploadBodyStream::UploadBodyStream(std::string head, std::shared_ptr<const UploadContent> content,
                                   std::string tail)
    : head_(std::move(head)), content_(std::move(content)), tail_(std::move(tail)) {}

int64_t UploadBodyStream::length() const {
  // This is the announced body length. For example, a 120-byte head, a 1000-byte file and a
  // 40-byte tail give 1160.
  return static_cast<int64_t>(head_.size() + tail_.size()) + content_->length();
}

bool UploadBodyStream::rewind() {
  // A closed stream cannot be restarted. Otherwise both the position and any earlier error are
  // cleared.
  if (closed_) return false;
  position_ = 0;
  error_ = 0;
  return true;
}

ssize_t UploadBodyStream::read(uint8_t* buffer, size_t maxLength) {
  size_t filled = 0;
  const auto headSize = static_cast<int64_t>(head_.size());
  const int64_t contentEnd = headSize + content_->length();
  // One call may cross section boundaries. With a 100-byte buffer and 30 head bytes left, the
  // head's 30 bytes are followed in the same call by up to 70 content bytes.
  while (filled < maxLength && !closed_) {
    size_t room = maxLength - filled;
    if (position_ < headSize) {
      size_t n = std::min(room, static_cast<size_t>(headSize - position_));
      std::memcpy(buffer + filled, head_.data() + position_, n);
      filled += n;
      position_ += static_cast<int64_t>(n);
    } else if (position_ < contentEnd) {
      ssize_t n = content_->readAt(position_ - headSize, buffer + filled, room);
      if (n <= 0) {
        // A 0 before contentEnd means the file ended early, which is reported as EIO. Bytes
        // already copied in this call are not returned.
        error_ = n < 0 ? errno : EIO;
        return -1;
      }
      filled += static_cast<size_t>(n);
      position_ += n;
    } else {
      size_t at = static_cast<size_t>(position_ - contentEnd);
      // Past the tail's end the loop stops. Once the whole body is sent, read answers 0.
      if (at >= tail_.size()) break;
      size_t n = std::min(room, tail_.size() - at);
      std::memcpy(buffer + filled, tail_.data() + at, n);
      filled += n;
      position_ += static_cast<int64_t>(n);
    }
  }
  // A close from another thread during the loop makes this read fail, even when bytes were copied.
  if (closed_) return -1;
  return static_cast<ssize_t>(filled);
}
