#include "kit/analytics/QoEventAdQueue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoConfig.h"
#include "kit/core/QoLogType.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoTransport.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/process_state.h"
#include "platform/http/http.h"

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

// Which of the optional members an event's form has: 0 without details, else 1 plus a bit for
// each of "ad_id", "code", "msg" and "tag".
constexpr size_t kShapes = 17;
size_t shapeOf(const EventAdInfo& info) {
  const auto& d = info.adEventParameter;
  if (!d) return 0;
  return 1 + (d->adId.empty() ? 0 : 1) + (d->code != -999 ? 2 : 0) + (d->msg.empty() ? 0 : 4) +
         (d->tag.empty() ? 0 : 8);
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
    std::optional<Form>& kept = forms_[shapeOf(info)];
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
  std::array<std::optional<Form>, kShapes> forms_;
};

// ---------------------------------------------------------------- the batch's form body

// The request of a batch is a JSON object whose last member "ad_data" is a string holding the
// events' JSON text, and it travels as the form field "data" holding the request's JSON text.
// So every byte of an event's text is written twice over: by the JSON library inside the
// request's string, and that escaped for the form by libcurl. Both are written piece by piece
// (the JSON library's string writing goes character by character, libcurl's escape byte by
// byte), so the events' part of the body is the pieces of their texts, each written as the
// request carries it, one after another. What recurs is written once per batch and kept: the
// text between the values of each shape of event, the brackets and commas of the array, and
// values that repeat (advert unit ids, types, statuses, codes, tags, messages). What varies
// (times, values past the kept ones) is gathered into one text per run of events and written
// in one go where that keeps each value's place (no byte of it escaped to more than itself),
// else value by value.

// A piece of an event's text: as the JSON library wrote it, and as the body carries it.
struct Piece {
  std::string plain;
  http::EscapedText sent;
};

// The values of an event, in the places where a shape of event's text holds them.
enum class Slot : uint8_t { Type, Status, AdId, Code, Msg, Tag, Time };

Slot slotNamed(const std::string& member) {
  if (member == "ad_type") return Slot::Type;
  if (member == "ad_status") return Slot::Status;
  if (member == "ad_id" || member == "adId") return Slot::AdId;
  if (member == "code") return Slot::Code;
  if (member == "msg") return Slot::Msg;
  if (member == "tag") return Slot::Tag;
  if (member == "time") return Slot::Time;
  throw std::logic_error("an event form member without a value slot: " + member);
}

// The texts between the values of one shape of event: the form's text with every value null,
// cut at each null.
struct Shape {
  std::vector<Slot> slots;     // in the order the text holds them
  std::vector<Piece> between;  // slots.size() + 1: before the first value, ..., after the last
  size_t plainSize = 0;        // of the texts between the values
};

// Every value of `object` (members of nested objects included) in text order, set to null.
void takeSlots(pt::Json& object, std::vector<Slot>& slots) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it->is_object()) {
      takeSlots(*it, slots);
    } else {
      slots.push_back(slotNamed(it.key()));
      *it = nullptr;
    }
  }
}

// `text` cut at each "null" of it.
std::vector<std::string> cutAtNulls(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at = text.find("null"); at != std::string::npos; at = text.find("null", from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + 4;
  }
  parts.push_back(text.substr(from));
  return parts;
}

// Writes the events' part of a batch's form body.
class BatchBodyWriter {
 public:
  // A kept value or text at most this long; at most this many kept values in a batch.
  static constexpr size_t kMaxKeptText = 128;
  static constexpr size_t kMaxKeptValues = 1024;
  // The parts gathered before they are written into the body.
  static constexpr size_t kRunParts = 2048;
  static constexpr size_t kRunVaryingBytes = 64 << 10;

  // `logText`, when given, also receives the events' text as the JSON library wrote it.
  BatchBodyWriter(http::FormBody& body, std::string* logText)
      : body_(body),
        logText_(logText),
        varying_(pt::Json::string_t()),
        varyingText_(varying_.get_ref<std::string&>()),
        varyingWriter_(nlohmann::detail::output_adapter<char>(varyingText_), ' ',
                       pt::Json::error_handler_t::strict),
        valueWriter_(nlohmann::detail::output_adapter<char>(valueText_), ' ',
                     pt::Json::error_handler_t::strict),
        // As the request's text is written (jsonText).
        stringWriter_(nlohmann::detail::output_adapter<char>(inString_), ' ',
                      pt::Json::error_handler_t::replace) {
    const std::vector<std::string> array = cutAtNulls(pt::Json::array({nullptr, nullptr}).dump());
    if (array.size() != 3) throw std::logic_error("an array's text has no place for values");
    open_ = piece(array[0]);
    comma_ = piece(array[1]);
    close_ = piece(array[2]);
    emptyObject_ = piece(pt::Json::object().dump());
  }
  BatchBodyWriter(const BatchBodyWriter&) = delete;
  BatchBodyWriter& operator=(const BatchBodyWriter&) = delete;

  // Marks where the parts of the next event begin, to take it back if it does not fit.
  struct Mark {
    size_t parts = 0;
    size_t varying = 0;
  };
  Mark mark() const { return {parts_.size(), varyingText_.size()}; }
  void takeBack(Mark m) {
    parts_.resize(m.parts);
    varyingText_.resize(m.varying);
  }

  // The array's brackets and the comma between events; each returns the size of its text.
  size_t open() { return add(open_); }
  size_t close() { return add(close_); }
  size_t comma() { return add(comma_); }
  size_t closeSize() const { return close_.plain.size(); }

  // The parts of one event's text; returns the size of that text. An event a text of which is
  // not UTF-8 is "{}", with an error line.
  size_t event(const EventAdInfo& info) {
    const Shape& shape = shapeFor(info);
    const Mark start = mark();
    size_t size = shape.plainSize;
    try {
      for (size_t i = 0; i < shape.slots.size(); ++i) {
        add(shape.between[i]);
        size += value(shape.slots[i], info);
      }
      add(shape.between.back());
    } catch (const pt::Json::exception& e) {
      takeBack(start);  // what was gathered of it before the fault
      logUnwritable(e);
      return add(emptyObject_);
    }
    return size;
  }

  // Writes the parts gathered at the end of an event when a run is full.
  void endOfEvent() {
    if (parts_.size() >= kRunParts || varyingText_.size() >= kRunVaryingBytes) write();
  }

  // Writes every part gathered into the body.
  void write() {
    if (logText_) {
      for (const Part& p : parts_)
        if (p.kept)
          *logText_ += p.kept->plain;
        else
          logText_->append(varyingText_, p.pos, p.size);
    }
    // The varying texts inside the request's string: in one go when no character of them is
    // written longer than itself (each keeps its place), else one by one.
    std::string_view inner;
    if (!varyingText_.empty()) {
      inner = inStringValue(varying_);
      if (inner.size() != varyingText_.size()) {
        joined_.clear();
        for (Part& p : parts_) {
          if (p.kept) continue;
          const std::string_view one =
              inString(std::string_view(varyingText_).substr(p.pos, p.size));
          p.pos = joined_.size();
          p.size = one.size();
          joined_ += one;
        }
        inner = joined_;
      }
    }
    // Escaped for the form in one go, or one by one when bytes were escaped.
    const http::EscapedText sent(inner);
    for (const Part& p : parts_) {
      if (p.kept)
        body_.append(p.kept->sent);
      else if (sent.keepsOffsets())
        body_.append(sent, p.pos, p.size);
      else
        body_.append(inner.substr(p.pos, p.size));
    }
    parts_.clear();
    varyingText_.clear();
  }

 private:
  // A kept piece, or bytes [pos, pos + size) of the varying text.
  struct Part {
    const Piece* kept = nullptr;
    size_t pos = 0;
    size_t size = 0;
  };

  size_t add(const Piece& p) {
    parts_.push_back(Part{&p, 0, 0});
    return p.plain.size();
  }

  // `plain` as the body carries it.
  Piece piece(std::string plain) {
    Piece p;
    p.sent = http::EscapedText(inString(plain));
    p.plain = std::move(plain);
    return p;
  }

  // The text of `value` (a string or a number) inside the request's string, without the
  // quotes around it; valid until the next call.
  std::string_view inStringValue(const pt::Json& value) {
    inString_.clear();
    stringWriter_.dump(value, false, false, 0);
    return std::string_view(inString_).substr(1, inString_.size() - 2);
  }
  std::string_view inString(std::string_view text) {
    holder_.get_ref<std::string&>().assign(text);
    return inStringValue(holder_);
  }

  // Adds the part of one value; returns the size of its text.
  size_t value(Slot slot, const EventAdInfo& info) {
    switch (slot) {
      case Slot::Type:
        return number(static_cast<int32_t>(info.adType));
      case Slot::Status:
        return number(static_cast<int32_t>(info.adStatus));
      case Slot::Time:
        return varying(pt::Json(info.time));
      case Slot::AdId:
        return text(info.adEventParameter->adId);
      case Slot::Code:
        return number(info.adEventParameter->code);
      case Slot::Msg:
        return text(info.adEventParameter->msg);
      case Slot::Tag:
        return text(info.adEventParameter->tag);
    }
    throw std::logic_error("an unknown value slot");
  }

  size_t number(int32_t v) {
    auto it = numbers_.find(v);
    if (it == numbers_.end()) {
      if (kept_ >= kMaxKeptValues) return varying(pt::Json(v));
      it = numbers_.emplace(v, piece(plainText(pt::Json(v)))).first;
      ++kept_;
    }
    add(it->second);
    return it->second.plain.size();
  }

  size_t text(const std::string& v) {
    if (v.size() > kMaxKeptText) return varying(pt::Json(v));
    auto it = texts_.find(v);
    if (it == texts_.end()) {
      if (kept_ >= kMaxKeptValues) return varying(pt::Json(v));
      it = texts_.emplace(v, piece(plainText(pt::Json(v)))).first;  // throws for one not UTF-8
      ++kept_;
    }
    add(it->second);
    return it->second.plain.size();
  }

  // The JSON library's text of `v` (throws for a text that is not UTF-8).
  std::string plainText(const pt::Json& v) {
    valueText_.clear();
    valueWriter_.dump(v, false, false, 0);
    return valueText_;
  }

  // Adds `v`'s text to the varying text.
  size_t varying(const pt::Json& v) {
    const size_t pos = varyingText_.size();
    varyingWriter_.dump(v, false, false, 0);
    parts_.push_back(Part{nullptr, pos, varyingText_.size() - pos});
    return varyingText_.size() - pos;
  }

  // The shape of `info`'s text (which of the optional members it has), made on first use.
  const Shape& shapeFor(const EventAdInfo& info) {
    std::optional<Shape>& kept = shapes_[shapeOf(info)];
    if (kept) return *kept;
    Shape& shape = kept.emplace();
    pt::Json form = eventForm(info);  // the members in the order eventForm places them
    takeSlots(form, shape.slots);
    const std::vector<std::string> between = cutAtNulls(form.dump());
    if (between.size() != shape.slots.size() + 1)
      throw std::logic_error("an event form's text does not hold its values where expected");
    for (const std::string& b : between) {
      shape.plainSize += b.size();
      shape.between.push_back(piece(b));
    }
    return shape;
  }

  http::FormBody& body_;
  std::string* logText_;
  std::vector<Part> parts_;
  pt::Json varying_;          // a string: the varying texts of the parts gathered
  std::string& varyingText_;  // its text
  std::string valueText_;
  std::string inString_;
  std::string joined_;
  pt::Json holder_ = pt::Json::string_t();
  nlohmann::detail::serializer<pt::Json> varyingWriter_;
  nlohmann::detail::serializer<pt::Json> valueWriter_;
  nlohmann::detail::serializer<pt::Json> stringWriter_;
  Piece open_, comma_, close_, emptyObject_;
  std::array<std::optional<Shape>, kShapes> shapes_;
  std::unordered_map<int32_t, Piece> numbers_;
  std::unordered_map<std::string, Piece> texts_;
  size_t kept_ = 0;
};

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
  keep(std::move(info));
}

void QoEventAdQueue::EventAdWithObj(LmAdType type, LmAdStatus status,
                                    const AdEventParameter& parameter) {
  if (!QoGameAnalytics::checkSwitch()) return;
  EventAdInfo info;
  info.adType = type;
  info.adStatus = status;
  info.adEventParameter = parameter;
  info.time = QoUtils::ConvertDateTimeToLong();
  keep(std::move(info));
}

void QoEventAdQueue::keep(EventAdInfo info) {
  eventAdList_.push_back(std::move(info));
  // A server that stays away must not let the queue take the memory: the oldest go first.
  while (eventAdList_.size() > kMaxQueuedEvents) {
    eventAdList_.pop_front();
    if (++dropped_ % 1000 == 1)
      QoUtils::showLog(QoLogType::Warn,
                       "广告事件队列已满" + std::to_string(kMaxQueuedEvents) +
                           "条，丢弃最早的事件 #dropped=" + std::to_string(dropped_));
  }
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

  // The request: the common parameters, then "ad_data", the compact text of the array of the
  // oldest events within the batch's limits (the first event goes even when it alone is over
  // them). Its form body is written here, in place, piece by piece (see BatchBodyWriter); the
  // request's text as a whole is written only for the log line.
  pt::Json request = pt::Json::object();
  QoGameAnalytics::getStaticParame(request);
  request["ad_data"] = "";
  const std::string outer = jsonText(request);
  // The request's text up to the opening quote of "ad_data"'s text, and what follows that text.
  constexpr std::string_view kEmptyLast = "\"\"}";
  if (outer.size() < kEmptyLast.size() ||
      outer.compare(outer.size() - kEmptyLast.size(), kEmptyLast.size(), kEmptyLast) != 0)
    throw std::logic_error("the batch request's text does not end with its events' text");
  const std::string_view before = std::string_view(outer).substr(0, outer.size() - 2);
  const std::string_view after = std::string_view(outer).substr(outer.size() - 2);

  const bool logged = QoUtils::logShown(QoLogType::Info);
  std::string adData;  // the events' text, for the log line only
  http::FormBody body = kitTransport().newFormBody();
  body.field("data");
  body.append(before);
  size_t n = 0;
  {
    BatchBodyWriter writer(body, logged ? &adData : nullptr);
    size_t size = writer.open();
    const size_t most = std::min(eventAdList_.size(), kMaxBatchEvents);
    for (; n < most; ++n) {
      const BatchBodyWriter::Mark start = writer.mark();
      size_t grown = n > 0 ? writer.comma() : 0;
      grown += writer.event(eventAdList_[n]);
      if (n > 0 && size + grown + writer.closeSize() > kMaxBatchTextBytes) {
        writer.takeBack(start);  // this one waits for the next batch
        break;
      }
      size += grown;
      writer.endOfEvent();
    }
    writer.close();
    writer.write();
  }
  body.append(after);
  if (logged) request["ad_data"] = std::move(adData);

  const uint64_t batch = generation_;
  const uint64_t droppedBefore = dropped_;
  QoGameAnalytics::connectBody(
      QoGameAnalytics::EVENT_AD_URL(), std::move(body), request,
      [n, batch, droppedBefore](bool ok, const std::string& answer) {
        if (batch != generation_) return;  // the queue was reset meanwhile
        isProcessQueue_ = false;
        if (ok && accepted(answer)) {
          // Events of this batch dropped while it was on its way are no longer at the front.
          const uint64_t gone = std::min<uint64_t>(n, dropped_ - droppedBefore);
          const size_t carried = std::min(n - static_cast<size_t>(gone), eventAdList_.size());
          eventAdList_.erase(eventAdList_.begin(),
                             eventAdList_.begin() + static_cast<std::ptrdiff_t>(carried));
          QoGameAnalytics::showLog("上报广告事件队列成功!");
        } else {
          QoGameAnalytics::showLog("上报广告事件队列失败！");
        }
      });
}

void QoEventAdQueue::registerWithAnalytics() {
  QoGameAnalytics::setAdEventTaskStarter(&QoEventAdQueue::startEventAdTask);
}

void QoEventAdQueue::resetForTesting() {
  eventAdList_.clear();
  isProcessQueue_ = false;
  taskTimer_ = -1;
  ++generation_;
  dropped_ = 0;
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("QoEventAdQueue", &QoEventAdQueue::resetForTesting);
}  // namespace

}  // namespace qo
