#pragma once
// Connections waiting on their peers, in the order they started waiting, each with the same
// time to wait: one timer, set for the first, serves them all. Used by the server thread only.
#include <asio.hpp>

#include <chrono>
#include <optional>

namespace kelvora {

class DeadlineList;

// One connection's place on a list; it is on at most one list at a time.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Called once the time is up, or when the server needs the connection's descriptors; the
  // entry is already off its list.
  virtual void expire() = 0;

  bool listed() const { return list_ != nullptr; }
  // When it started waiting: added to its list, or put back at the end of it.
  Clock::time_point since() const { return since_; }

 protected:
  ~Deadline() = default;

 private:
  friend class DeadlineList;
  DeadlineList* list_ = nullptr;
  Clock::time_point since_;
  Deadline* earlier_ = nullptr;
  Deadline* later_ = nullptr;
};

// Every entry waits the same time from when it was added, so adding at the end keeps the
// list in deadline order. The timer is left running when the first entry leaves early and
// looks again when it fires, so a busy server sets it about once per timeout rather than
// once per connection.
class DeadlineList {
 public:
  using Clock = Deadline::Clock;

  // `io` need not be running yet; the list outlives it, the timer does not.
  DeadlineList(asio::io_context& io, Clock::duration timeout) : io_(io), timeout_(timeout) {}
  DeadlineList(const DeadlineList&) = delete;
  DeadlineList& operator=(const DeadlineList&) = delete;

  // Starts the entry's time now, at the end of this list; off any list it was on before.
  void add(Deadline& entry) {
    remove(entry);
    entry.since_ = Clock::now();
    entry.earlier_ = last_;
    entry.later_ = nullptr;
    (last_ ? last_->later_ : first_) = &entry;
    last_ = &entry;
    entry.list_ = this;
    if (!armed_) arm(entry.since_ + timeout_);
  }

  // Off whichever list it is on; nothing when it is on none.
  static void remove(Deadline& entry) {
    DeadlineList* list = entry.list_;
    if (!list) return;
    (entry.earlier_ ? entry.earlier_->later_ : list->first_) = entry.later_;
    (entry.later_ ? entry.later_->earlier_ : list->last_) = entry.earlier_;
    entry.list_ = nullptr;
  }

  // The entry that has waited longest, or none.
  Deadline* first() const { return first_; }

  // The server is going away, its thread already stopped: connections destroyed with the
  // io_context need not unlist themselves, and the timer goes before the io_context does.
  void close() {
    for (Deadline* entry = first_; entry; entry = entry->later_) entry->list_ = nullptr;
    first_ = last_ = nullptr;
    timer_.reset();
  }

 private:
  void arm(Clock::time_point due) {
    if (!timer_) timer_.emplace(io_);
    armed_ = true;
    timer_->expires_at(due);
    timer_->async_wait([this](const asio::error_code& error) {
      armed_ = false;
      if (error) return;
      const Clock::time_point now = Clock::now();
      while (first_ && first_->since_ + timeout_ <= now) {
        Deadline& late = *first_;
        remove(late);
        late.expire();
      }
      if (first_) arm(first_->since_ + timeout_);
    });
  }

  asio::io_context& io_;
  const Clock::duration timeout_;
  std::optional<asio::steady_timer> timer_;
  Deadline* first_ = nullptr;
  Deadline* last_ = nullptr;
  bool armed_ = false;
};

}  // namespace kelvora
