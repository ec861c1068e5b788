/*
 * Implements the bound stream pair as one ring buffer that both sides share through shared_ptr,
 * guarded by one mutex and one condition variable. A read waits for bytes or a close and a write
 * waits for free space or a close. Each change notifies every waiter, so the other side and any
 * close are seen at once. Destroying either side closes it.
 */
#include "platform/foundation/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// The buffer both sides share: a ring of fixed size.
struct Bound {
  // A size of 0 becomes 1, so the modulo arithmetic never divides by zero and a write can always
  // take a byte.
  explicit Bound(size_t size) : ring(std::max<size_t>(size, 1)) {}

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint8_t> ring;
  size_t head = 0;  // next byte to read
  // Number of buffered bytes; the next free slot is (head + used) % ring.size().
  size_t used = 0;
  bool writerClosed = false;
  bool readerClosed = false;
};

class BoundInput : public InputStream {
 public:
  explicit BoundInput(std::shared_ptr<Bound> bound) : bound_(std::move(bound)) {}
  ~BoundInput() override { close(); }

  bool open() override { return true; }
  ssize_t read(uint8_t* buffer, size_t maxLength) override {
    std::unique_lock lock(bound_->mutex);
    Bound& b = *bound_;
    b.changed.wait(lock, [&] { return b.used > 0 || b.writerClosed || b.readerClosed; });
    // The reader's own close wins even over buffered bytes.
    if (b.readerClosed) return -1;
    // Writer closed and buffer drained: the end of the stream.
    if (b.used == 0) return 0;
    size_t n = std::min(maxLength, b.used);
    // Copies in two pieces across the wrap: with size 8, head 6 and n 4, bytes 6–7 then 0–1 are
    // read, and head becomes 2.
    size_t first = std::min(n, b.ring.size() - b.head);
    std::memcpy(buffer, b.ring.data() + b.head, first);
    std::memcpy(buffer + first, b.ring.data(), n - first);
    b.head = (b.head + n) % b.ring.size();
    b.used -= n;
    b.changed.notify_all();
    return static_cast<ssize_t>(n);
  }
  void close() override {
    std::lock_guard lock(bound_->mutex);
    bound_->readerClosed = true;
    bound_->changed.notify_all();
  }
  StreamError streamError() const override { return {}; }

 private:
  std::shared_ptr<Bound> bound_;
};

class BoundOutput : public OutputStream {
 public:
  explicit BoundOutput(std::shared_ptr<Bound> bound) : bound_(std::move(bound)) {}
  ~BoundOutput() override { close(); }

  bool open() override {
    std::lock_guard lock(bound_->mutex);
    return !bound_->writerClosed;
  }
  ssize_t write(const uint8_t* buffer, size_t length) override {
    if (length == 0) return 0;
    std::unique_lock lock(bound_->mutex);
    Bound& b = *bound_;
    b.changed.wait(lock,
                   [&] { return b.used < b.ring.size() || b.readerClosed || b.writerClosed; });
    // A write waiting when the reader closes is woken by close()'s notify_all and fails here.
    if (b.readerClosed || b.writerClosed) {
      error_ = {1, EPIPE};
      return -1;
    }
    // Takes only the free space, so a write may take fewer bytes than asked.
    size_t n = std::min(length, b.ring.size() - b.used);
    size_t tail = (b.head + b.used) % b.ring.size();
    size_t first = std::min(n, b.ring.size() - tail);
    std::memcpy(b.ring.data() + tail, buffer, first);
    std::memcpy(b.ring.data(), buffer + first, n - first);
    b.used += n;
    b.changed.notify_all();
    return static_cast<ssize_t>(n);
  }
  void close() override {
    std::lock_guard lock(bound_->mutex);
    bound_->writerClosed = true;
    bound_->changed.notify_all();
  }
  StreamError streamError() const override {
    std::lock_guard lock(bound_->mutex);
    return error_;
  }

 private:
  std::shared_ptr<Bound> bound_;
  StreamError error_;
};

}  // namespace

std::pair<std::shared_ptr<InputStream>, std::shared_ptr<OutputStream>> BoundStreamPair::create(
    size_t bufferSize) {
  auto bound = std::make_shared<Bound>(bufferSize);
  return {std::make_shared<BoundInput>(bound), std::make_shared<BoundOutput>(bound)};
}

}  // namespace platform
