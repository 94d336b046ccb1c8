/*
 * Turns one posted form into a Decoded, which carries both the reply to send and the Write to
 * store. decodeRequest narrows the input in stages (form, JSON object, shared members, NUL check,
 * uuid) and then hands the object to the decoder of its endpoint. Types are checked before values
 * are read, because reading a JSON value as the wrong type throws. A failing stage records its
 * outcome in the same Decoded through reject or refuse, and the stages after it are skipped.
 */
#include "tools/collector/request.h"

#include <httplib.h>

#include <limits>
#include <utility>

namespace collector {
namespace {

// Text for answers; never throws on odd bytes.
std::string dump(const pt::Json& value) {
  // The -1 keeps the text on one line. Bytes that are not valid UTF-8 come out as U+FFFD, so the
  // result can differ from what was parsed.
  return value.dump(-1, ' ', false, pt::Json::error_handler_t::replace);
}

// Member types of the kit's request objects.
enum class Kind { Text, Integer, Boolean, TextOrNumber };

// An unsigned value must also fit int64_t, since the decoders read it as one: 9223372036854775807
// passes, while 9223372036854775808 would turn negative and is refused. The unsigned test comes
// first because is_number_integer is true for unsigned values too. A number parsed as floating
// point, such as 3.0, is no integer here.
bool isInteger(const pt::Json& v) {
  if (v.is_number_unsigned()) {
    return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  return v.is_number_integer();
}

bool matches(const pt::Json& v, Kind kind) {
  switch (kind) {
    case Kind::Text:
      return v.is_string();
    case Kind::Integer:
      return isInteger(v);
    case Kind::Boolean:
      return v.is_boolean();
    case Kind::TextOrNumber:
      return v.is_string() || v.is_number();
  }
  return false;
}

const char* describe(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "a string";
    case Kind::Integer:
      return "an integer";
    case Kind::Boolean:
      return "a boolean";
    case Kind::TextOrNumber:
      return "a string or a number";
  }
  return "";
}

struct Field {
  const char* name;
  Kind kind;
  bool required;
};

// The first problem with `object`'s members, or nothing. `where` prefixes the member name.
std::optional<std::string> checkFields(const pt::Json& object, std::initializer_list<Field> fields,
                                       const std::string& where = "") {
  // The order of the list decides which problem is reported when there are several. Members that
  // are not listed pass unchecked.
  for (const Field& f : fields) {
    auto it = object.find(f.name);
    if (it == object.end()) {
      if (f.required) return "missing \"" + where + f.name + "\"";
      continue;
    }
    // A member that is present must match even when it is optional. JSON null matches no Kind, so
    // {"uid": null} is a problem while leaving "uid" out is not.
    if (!matches(*it, f.kind)) {
      return "\"" + where + f.name + "\" must be " + describe(f.kind);
    }
  }
  return std::nullopt;
}

// The common parameters every kit request carries; each is optional here.
std::optional<std::string> checkCommon(const pt::Json& data) {
  return checkFields(data, {{"app_id", Kind::Text, false},
                            {"sdk_version", Kind::Text, false},
                            {"app_type", Kind::Integer, false},
                            {"country", Kind::Text, false},
                            {"uuid", Kind::Text, false},
                            {"uid", Kind::Integer, false},
                            {"is_aes", Kind::Boolean, false},
                            {"channel", Kind::Text, false},
                            {"app_version", Kind::Text, false},
                            {"zel_app_id", Kind::Text, false}});
}

template <typename T>
std::optional<T> optionalMember(const pt::Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  // get throws on a value of another type, so the caller must have passed the same name and type
  // through checkFields first.
  return it->get<T>();
}

// Where `value` holds a text (a member name or a string) with a NUL character, or nothing.
// Such a text cannot be stored whole: PostgreSQL has no text with NUL in it, and a database
// that cut it short would merge installations whose uuids differ after it.
std::optional<std::string> nulText(const pt::Json& value, const std::string& where) {
  // The search covers the string's full length, so a NUL in the middle is found.
  auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (value.is_string()) {
    if (hasNul(value.get_ref<const std::string&>())) return "\"" + where + "\"";
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      // The message names the object around a bad member name, not the name itself, which would
      // carry the NUL into the answer.
      if (hasNul(name)) {
        return where.empty() ? std::string("a member name") : "a member name in \"" + where + "\"";
      }
      if (auto found = nulText(member, where.empty() ? name : where + "." + name)) return found;
    }
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) {
      if (auto found = nulText(value[i], where + "[" + std::to_string(i) + "]")) return found;
    }
  }
  return std::nullopt;
}

std::string nulProblem(const std::string& where) {
  return where + " holds a NUL character (\\u0000), which is not stored";
}

// Reports the failure inside a 200 answer as code 1, so the status alone does not tell whether a
// request was accepted; write.outcome does.
void refuse(Decoded& d, const std::string& message) {
  d.status = 200;
  d.answer = dump(pt::Json{{"code", 1}, {"msg", message}});
  d.contentType = "application/json";
  d.note = message;
  d.write.outcome = kRefused;
}

// Reports the failure as an HTTP status with a plain text line. Whatever write already holds, such
// as the body, stays there to be stored with the outcome.
void reject(Decoded& d, int status, const char* outcome, const std::string& reason) {
  d.status = status;
  d.answer = reason + "\n";
  d.contentType = "text/plain";
  d.note = reason;
  d.write.outcome = outcome;
}

void decodeLogin(const pt::Json& data, Decoded& d) {
  if (auto problem = checkFields(data, {{"uuid", Kind::Text, true}})) {
    return reject(d, 400, kBad, *problem);
  }
  // decodeRequest has already copied the uuid into write, so a present but empty string is caught
  // here.
  if (d.write.uuid.empty()) return reject(d, 400, kBad, "\"uuid\" is empty");
  d.write.detail = LoginRow{d.write.uuid};
}

void decodeLevel(const pt::Json& data, Decoded& d) {
  if (auto problem = checkFields(data, {{"level_id", Kind::Integer, true},
                                        {"status", Kind::Integer, false},
                                        {"time", Kind::Integer, false}})) {
    return reject(d, 400, kBad, *problem);
  }
  // The const operator[] requires the member to exist, which the required "level_id" check above
  // ensures.
  d.write.detail =
      LevelRow{data["level_id"].get<int64_t>(), optionalMember<int64_t>(data, "status"),
               optionalMember<int64_t>(data, "time")};
}

void decodeEvent(const pt::Json& data, Decoded& d) {
  if (auto problem = checkFields(data, {{"event_key", Kind::Text, true},
                                        {"event_type", Kind::Integer, false},
                                        {"event_value", Kind::TextOrNumber, false},
                                        {"event_value_type", Kind::Integer, false}})) {
    return reject(d, 400, kBad, *problem);
  }
  CustomRow row{data["event_key"].get<std::string>(),
                optionalMember<int64_t>(data, "event_value_type"), std::nullopt};
  if (auto it = data.find("event_value"); it != data.end()) {
    // A number is kept as its JSON text, so 5 and "5" both give the value 5.
    row.value = it->is_string() ? it->get<std::string>() : dump(*it);
  }
  d.write.detail = std::move(row);
}

// A batch whose "ad_data" is not the text of an array of event objects is refused with a code,
// as the kit then keeps its events and sends them again.
void decodeAd(const pt::Json& data, const RequestLimits& limits, Decoded& d) {
  auto it = data.find("ad_data");
  if (it == data.end()) return refuse(d, "missing \"ad_data\"");
  std::optional<pt::Json> events;
  // The events are JSON text inside a JSON string, hence a second parse. Anything but a string
  // leaves events empty and is refused below.
  if (it->is_string()) events = pt::parseJson(it->get_ref<const std::string&>());
  if (!events || !events->is_array()) {
    return refuse(d, "\"ad_data\" must be the text of a JSON array");
  }
  // Exactly the limit is accepted: with the default, 50000 events pass and 50001 get a 413.
  if (events->size() > limits.maxBatchEvents) {
    return reject(d, 413, kTooLarge,
                  "an ad batch holds at most " + std::to_string(limits.maxBatchEvents) +
                      " events, this one " + std::to_string(events->size()));
  }
  if (auto where = nulText(*events, "ad_data")) return refuse(d, nulProblem(*where));
  AdBatch batch;
  // The text is kept as received because the storage takes its digest from it to recognise a batch
  // sent again by the same uuid.
  batch.adData = it->get<std::string>();
  batch.rows.reserve(events->size());
  for (size_t i = 0; i < events->size(); ++i) {
    const pt::Json& e = (*events)[i];
    const std::string where = "ad_data[" + std::to_string(i) + "].";
    if (!e.is_object()) return refuse(d, "ad_data[" + std::to_string(i) + "] is not an object");
    if (auto problem = checkFields(e,
                                   {{"ad_type", Kind::Integer, false},
                                    {"ad_status", Kind::Integer, false},
                                    {"ad_id", Kind::Text, false},
                                    {"time", Kind::Integer, false}},
                                   where)) {
      return refuse(d, *problem);
    }
    // The whole event is kept as text beside its four columns, so members that have no column are
    // stored too.
    batch.rows.push_back(
        {optionalMember<int64_t>(e, "ad_type"), optionalMember<int64_t>(e, "ad_status"),
         optionalMember<std::string>(e, "ad_id"), optionalMember<int64_t>(e, "time"), dump(e)});
  }
  // Set only after the last event has passed, so one bad event leaves no rows of its batch behind.
  d.write.detail = std::move(batch);
}

}  // namespace

pt::Json masked(pt::Json data) {
  if (data.is_object() && data.contains("wx_code")) data["wx_code"] = "***";
  return data;
}

Decoded decodeRequest(const std::string& endpoint, const std::string& contentType,
                      const std::string& body, const RequestLimits& limits) {
  Decoded d;
  d.write.endpoint = endpoint;
  d.write.outcome = kAccepted;
  // This tests for a prefix, so a header with "; charset=UTF-8" after the type is accepted.
  if (contentType.rfind("application/x-www-form-urlencoded", 0) != 0) {
    reject(d, 400, kBad, "expected an application/x-www-form-urlencoded form");
    return d;
  }
  httplib::Params fields;
  httplib::detail::parse_query_text(body, fields);
  const size_t count = fields.count("data");
  if (count == 0) {
    reject(d, 400, kBad, "missing form field \"data\"");
    return d;
  }
  std::string& raw = fields.find("data")->second;
  // Taken before the checks that follow, so that a request they reject is still stored with its
  // text.
  d.write.body = std::move(raw);
  if (count > 1) {
    reject(d, 400, kBad, "form field \"data\" given " + std::to_string(count) + " times");
    return d;
  }
  std::string error;
  std::optional<pt::Json> data = pt::parseJson(d.write.body, &error);
  if (!data) {
    reject(d, 400, kBad, "\"data\" is not JSON: " + error);
    return d;
  }
  if (!data->is_object()) {
    reject(d, 400, kBad, "\"data\" is not a JSON object");
    return d;
  }
  // The login code is kept by nobody: the stored text holds it masked.
  if (data->contains("wx_code")) {
    *data = masked(std::move(*data));
    // The stored text is written anew here, so its spacing may differ from what was sent. Without
    // a "wx_code" it stays as received.
    d.write.body = dump(*data);
  }
  if (auto problem = checkCommon(*data)) {
    reject(d, 400, kBad, *problem);
    return d;
  }
  if (auto where = nulText(*data, "")) {
    reject(d, 400, kBad, nulProblem(*where));
    return d;
  }
  // Reading it as a string relies on checkCommon having passed. A missing uuid leaves the field
  // empty.
  if (auto uuid = data->find("uuid"); uuid != data->end()) d.write.uuid = uuid->get<std::string>();
  // An installation's uuid is a key of the uid and batch tables; PostgreSQL refuses a key
  // larger than its index takes, so a longer one is refused here, the same on both back-ends.
  if (d.write.uuid.size() > kMaxUuidBytes) {
    reject(d, 400, kBad, "\"uuid\" is longer than " + std::to_string(kMaxUuidBytes) + " bytes");
    return d;
  }
  if (endpoint == kLoginPath) {
    decodeLogin(*data, d);
  } else if (endpoint == kLevelPath) {
    decodeLevel(*data, d);
  } else if (endpoint == kEventPath) {
    decodeEvent(*data, d);
  } else if (endpoint == kAdPath) {
    decodeAd(*data, limits, d);
  } else {
    // Reached only by a well-formed request; a bad form sent to an unknown endpoint gets its 400
    // first.
    reject(d, 404, kBad, "no kit endpoint " + endpoint);
  }
  // The decoders return nothing and report failure through the outcome, so testing it keeps their
  // error answers from being overwritten.
  if (d.write.outcome == kAccepted) d.answer = dump(pt::Json{{"code", 0}});
  return d;
}

}  // namespace collector
