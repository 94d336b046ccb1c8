// The ad event queue: advert life-cycle events (requested, loaded, shown, rewarded, failed) are
// appended to one process-wide list and posted in batches to the analytics endpoint "ae/ad" by
// a task that runs every 10 seconds once a login has succeeded. Only one batch is in flight at
// a time; a batch covers the n oldest events queued when it was built (all of them, up to the
// batch's limits below), and they leave the queue only when the server answers {"code": 0}.
// Anything else keeps every event for the next batch, so no event is lost while the process
// runs (nothing is persisted), short of the queue's own limit: while the server stays away the
// queue holds the newest kMaxQueuedEvents, the oldest dropped beyond that. Appends never send
// by themselves. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "kit/analytics/LmAdTypes.h"
#include "platform/json/json.h"

namespace qo {

// Details of one advert event.
struct AdEventParameter {
  explicit AdEventParameter(std::string adId);
  AdEventParameter(std::string adId, int32_t code, std::string msg);
  AdEventParameter(std::string adId, int32_t code, std::string msg, std::string tag);

  int32_t code = -999;  // error or result code; -999 means none
  std::string msg;
  std::string tag;
  std::string adId;  // advert unit id

  // {"adId" (always), "code" (unless -999), "msg" (unless empty), "tag" (unless empty)}.
  pt::Json toJson() const;
};

// One queued event.
struct EventAdInfo {
  LmAdType adType = LmAdType::BANNER;
  LmAdStatus adStatus = LmAdStatus::REQUEST;
  std::optional<AdEventParameter> adEventParameter;
  int64_t time = 0;  // UTC ms when it was appended

  // {"ad_type", "ad_status", "ad_id" (details with a non-empty adId), "ad_info" (with
  // details), "time"}. A form that cannot be written as JSON text (a text that is not UTF-8)
  // logs "EventAdInfo toJsonData erro msg =" + the reason and gives an empty object.
  pt::Json toJsonData() const;
  // The same form as compact JSON text ("{}" when it cannot be written), serialised once.
  std::string toJsonText() const;
};

class QoEventAdQueue {
 public:
  // A batch carries at most this many events and this many bytes of their text; the rest wait
  // for the next batch. On the wire the text is written into the request as a JSON text (a
  // quote or backslash becomes two bytes) and that is form-escaped (a byte becomes at most
  // three), so the largest batch is some 7.5 MB, within the collector's 8 MB request limit; the
  // collector takes 50,000 events in a batch.
  static constexpr size_t kMaxBatchEvents = 10000;
  static constexpr size_t kMaxBatchTextBytes = size_t{1280} << 10;
  // The queue holds at most this many events (five full batches, some 10 MB): an append beyond
  // it drops the oldest, with a Warn line at the first drop and at every 1,000th after it.
  static constexpr size_t kMaxQueuedEvents = 5 * kMaxBatchEvents;

  // Appends an event without details when the reporting switch is on.
  static void EventAd(LmAdType type, LmAdStatus status);
  // Appends an event with details when the reporting switch is on.
  static void EventAdWithObj(LmAdType type, LmAdStatus status, const AdEventParameter& parameter);
  // Starts the repeating 10-second task that runs processEventAdQueue. A second start while
  // the task runs keeps the one task.
  static void startEventAdTask();
  // Sends one batch of the events queued now (the oldest, up to the limits), unless a batch is
  // in flight or nothing is queued.
  static void processEventAdQueue();

  static const std::deque<EventAdInfo>& eventAdList() { return eventAdList_; }
  static bool isProcessQueue() { return isProcessQueue_; }
  // The task's timer tag, -1 before it starts.
  static int32_t taskTimer() { return taskTimer_; }
  // Events dropped for want of room since start-up.
  static uint64_t droppedCount() { return dropped_; }

  // Lets a successful analytics login start the task.
  static void registerWithAnalytics();
  // Empties the queue and forgets the task and any batch in flight (its answer is ignored).
  static void resetForTesting();

 private:
  static inline std::deque<EventAdInfo> eventAdList_;
  static inline bool isProcessQueue_ = false;
  static inline int32_t taskTimer_ = -1;
  static inline uint64_t generation_ = 0;
  static inline uint64_t dropped_ = 0;

  static void keep(EventAdInfo info);
};

}  // namespace qo
