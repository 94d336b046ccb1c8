#include "kit/analytics/QoEventAdQueue.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoLogType.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/process_state.h"

namespace qo {

namespace {

constexpr float kTaskPeriodSeconds = 10.0f;

// Whether a batch answer accepts the batch: a JSON object whose "code" is 0 (a number or a
// decimal text).
bool accepted(const std::string& body) {
  auto answer = pt::parseJson(body);
  if (!answer || !answer->is_object()) return false;
  auto code = answer->find("code");
  if (code == answer->end()) return false;
  if (code->is_number_integer()) return code->get<int64_t>() == 0;
  if (code->is_number_float()) return code->get<double>() == 0.0;
  if (code->is_string()) {
    const std::string& s = code->get_ref<const std::string&>();
    int64_t v = -1;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && ptr == s.data() + s.size() && v == 0;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- records

AdEventParameter::AdEventParameter(std::string id) : adId(std::move(id)) {}

AdEventParameter::AdEventParameter(std::string id, int32_t c, std::string m)
    : code(c), msg(std::move(m)), adId(std::move(id)) {}

AdEventParameter::AdEventParameter(std::string id, int32_t c, std::string m, std::string t)
    : code(c), msg(std::move(m)), tag(std::move(t)), adId(std::move(id)) {}

pt::Json AdEventParameter::toJson() const {
  pt::Json j = pt::Json::object();
  j["adId"] = adId;
  if (code != -999) j["code"] = code;
  if (!msg.empty()) j["msg"] = msg;
  if (!tag.empty()) j["tag"] = tag;
  return j;
}

namespace {

pt::Json eventForm(const EventAdInfo& info) {
  pt::Json j = pt::Json::object();
  j["ad_type"] = static_cast<int32_t>(info.adType);
  j["ad_status"] = static_cast<int32_t>(info.adStatus);
  if (info.adEventParameter) {
    if (!info.adEventParameter->adId.empty()) j["ad_id"] = info.adEventParameter->adId;
    j["ad_info"] = info.adEventParameter->toJson();
  }
  j["time"] = info.time;
  return j;
}

void logUnwritable(const pt::Json::exception& e) {
  QoUtils::showLog(QoLogType::Error, std::string("EventAdInfo toJsonData erro msg =") + e.what());
}

// A kept form and its members' values; null where the shape has no such member.
struct Form {
  pt::Json json;
  pt::Json* type = nullptr;
  pt::Json* status = nullptr;
  pt::Json* time = nullptr;
  pt::Json* adId = nullptr;
  pt::Json* infoAdId = nullptr;
  pt::Json* code = nullptr;
  pt::Json* msg = nullptr;
  pt::Json* tag = nullptr;
};

// Writes events' compact texts one after another into one text, through one JSON writer. The
// form of each shape of event (which of the optional members it has) is built once and kept;
// each event only writes its values into the kept form, so that an event costs no allocation,
// and a text of its own per event, or a writer of its own, is never made.
class EventTextWriter {
 public:
  explicit EventTextWriter(std::string& out)
      : out_(out),
        writer_(nlohmann::detail::output_adapter<char>(out), ' ',
                pt::Json::error_handler_t::strict) {}

  // The event's text, or "{}" (and an error line) when a text of it is not UTF-8.
  void write(const EventAdInfo& info) {
    const Form& form = formFor(info);
    *form.type = static_cast<int32_t>(info.adType);
    *form.status = static_cast<int32_t>(info.adStatus);
    *form.time = info.time;
    if (const auto& details = info.adEventParameter) {
      if (form.adId) form.adId->get_ref<std::string&>() = details->adId;
      form.infoAdId->get_ref<std::string&>() = details->adId;
      if (form.code) *form.code = details->code;
      if (form.msg) form.msg->get_ref<std::string&>() = details->msg;
      if (form.tag) form.tag->get_ref<std::string&>() = details->tag;
    }
    const size_t start = out_.size();
    try {
      writer_.dump(form.json, false, false, 0);
    } catch (const pt::Json::exception& e) {
      out_.resize(start);  // what was written of it before the fault
      logUnwritable(e);
      out_ += "{}";
    }
  }

 private:
  const Form& formFor(const EventAdInfo& info) {
    size_t shape = 0;
    if (const auto& d = info.adEventParameter) {
      shape = 1 + (d->adId.empty() ? 0 : 1) + (d->code != -999 ? 2 : 0) + (d->msg.empty() ? 0 : 4) +
              (d->tag.empty() ? 0 : 8);
    }
    std::optional<Form>& kept = forms_[shape];
    if (kept) return *kept;
    Form& f = kept.emplace();
    f.json = eventForm(info);  // the members in the order eventForm places them
    auto member = [](pt::Json& object, const char* key) {
      auto it = object.find(key);
      return it == object.end() ? nullptr : &*it;
    };
    f.type = member(f.json, "ad_type");
    f.status = member(f.json, "ad_status");
    f.time = member(f.json, "time");
    f.adId = member(f.json, "ad_id");
    if (pt::Json* details = member(f.json, "ad_info")) {
      f.infoAdId = member(*details, "adId");
      f.code = member(*details, "code");
      f.msg = member(*details, "msg");
      f.tag = member(*details, "tag");
    }
    return f;
  }

  std::string& out_;
  nlohmann::detail::serializer<pt::Json> writer_;
  std::array<std::optional<Form>, 17> forms_;  // without details, and each shape with them
};

// The room of the last batch's events' text, kept for the next batch: a megabyte written into
// fresh memory costs a page fault for every 4 KB of it.
std::string& spareBatchText() {
  static std::string text;
  return text;
}

}  // namespace

std::string EventAdInfo::toJsonText() const {
  std::string text;
  EventTextWriter(text).write(*this);
  return text;
}

pt::Json EventAdInfo::toJsonData() const {
  pt::Json j = eventForm(*this);
  try {
    (void)j.dump();  // texts are checked when written; a bad one must not spoil the batch
  } catch (const pt::Json::exception& e) {
    logUnwritable(e);
    return pt::Json::object();
  }
  return j;
}

// ---------------------------------------------------------------- the queue

void QoEventAdQueue::EventAd(LmAdType type, LmAdStatus status) {
  if (!QoGameAnalytics::checkSwitch()) return;
  EventAdInfo info;
  info.adType = type;
  info.adStatus = status;
  info.time = QoUtils::ConvertDateTimeToLong();
  eventAdList_.push_back(std::move(info));
}

void QoEventAdQueue::EventAdWithObj(LmAdType type, LmAdStatus status,
                                    const AdEventParameter& parameter) {
  if (!QoGameAnalytics::checkSwitch()) return;
  EventAdInfo info;
  info.adType = type;
  info.adStatus = status;
  info.adEventParameter = parameter;
  info.time = QoUtils::ConvertDateTimeToLong();
  eventAdList_.push_back(std::move(info));
}

void QoEventAdQueue::startEventAdTask() {
  if (taskTimer_ >= 0 && QoTimer::GetTimer(taskTimer_)) return;
  taskTimer_ = QoTimer::SetInterval(kTaskPeriodSeconds, &QoEventAdQueue::processEventAdQueue, -1);
}

void QoEventAdQueue::processEventAdQueue() {
  QoGameAnalytics::showLog("处理广告事件队列：#length=" + std::to_string(eventAdList_.size()) +
                           " #isProcessQueue=" + (isProcessQueue_ ? "True" : "False"));
  if (isProcessQueue_ || eventAdList_.empty()) return;
  isProcessQueue_ = true;

  // The compact text of the array, each event written once (as the array's own dump writes it),
  // of the oldest events within the batch's limits; the first event goes even when it alone is
  // over them.
  std::string adData = std::move(spareBatchText());
  adData.assign(1, '[');
  size_t n = 0;
  {
    EventTextWriter writer(adData);
    const size_t most = std::min(eventAdList_.size(), kMaxBatchEvents);
    for (; n < most; ++n) {
      const size_t before = adData.size();
      if (n > 0) adData += ',';
      writer.write(eventAdList_[n]);
      if (n > 0 && adData.size() + 1 > kMaxBatchTextBytes) {
        adData.resize(before);  // this one waits for the next batch
        break;
      }
    }
  }
  adData += ']';
  pt::Json request = pt::Json::object();
  QoGameAnalytics::getStaticParame(request);
  request["ad_data"] = std::move(adData);

  const uint64_t batch = generation_;
  QoGameAnalytics::connect(
      QoGameAnalytics::EVENT_AD_URL(), request, [n, batch](bool ok, const std::string& body) {
        if (batch != generation_) return;  // the queue was reset meanwhile
        isProcessQueue_ = false;
        if (ok && accepted(body)) {
          eventAdList_.erase(
              eventAdList_.begin(),
              eventAdList_.begin() + static_cast<std::ptrdiff_t>(std::min(n, eventAdList_.size())));
          QoGameAnalytics::showLog("上报广告事件队列成功!");
        } else {
          QoGameAnalytics::showLog("上报广告事件队列失败！");
        }
      });
  // The request's text was written in the call; the events' text gives its room back.
  if (auto* text = request["ad_data"].get_ptr<std::string*>()) spareBatchText() = std::move(*text);
}

void QoEventAdQueue::registerWithAnalytics() {
  QoGameAnalytics::setAdEventTaskStarter(&QoEventAdQueue::startEventAdTask);
}

void QoEventAdQueue::resetForTesting() {
  eventAdList_.clear();
  isProcessQueue_ = false;
  taskTimer_ = -1;
  ++generation_;
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("QoEventAdQueue", &QoEventAdQueue::resetForTesting);
}  // namespace

}  // namespace qo
