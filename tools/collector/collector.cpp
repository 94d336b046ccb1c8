#include "tools/collector/collector.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/collector/database.h"

namespace collector {
namespace {

constexpr const char* kLoginPath = "as/login/v2";
constexpr const char* kLevelPath = "ae/glevel";
constexpr const char* kEventPath = "ae/event";
constexpr const char* kAdPath = "ae/ad";
constexpr size_t kMaxBody = 32u << 20;
// Deeper documents are refused: writing them out again would recurse that deep.
constexpr int kMaxDepth = 64;

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Text for answers and logs; never throws on odd bytes in stored bodies.
std::string dump(const pt::Json& value) {
  return value.dump(-1, ' ', false, pt::Json::error_handler_t::replace);
}

struct TooDeep {};

// Parses the kit's JSON text, refusing documents nested deeper than kMaxDepth.
std::optional<pt::Json> parseText(const std::string& text, std::string* error = nullptr) {
  try {
    return pt::Json::parse(text, [](int depth, pt::Json::parse_event_t, pt::Json&) {
      if (depth > kMaxDepth) throw TooDeep{};
      return true;
    });
  } catch (const pt::Json::exception& e) {
    if (error) *error = e.what();
  } catch (const TooDeep&) {
    if (error) *error = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
  }
  return std::nullopt;
}

// One answer, with what it means for storage and the log.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::string outcome;
  std::string note;  // the reason of a refusal or a bad request, for the log
};

Reply jsonReply(const pt::Json& body, const char* outcome) {
  return {200, dump(body), "application/json", outcome, ""};
}

Reply refusal(const std::string& message) {
  Reply r = jsonReply({{"code", 1}, {"msg", message}}, kRefused);
  r.note = message;
  return r;
}

Reply badRequest(const std::string& reason) {
  return {400, reason + "\n", "text/plain", kBad, reason};
}

// Member types of the kit's request objects.
enum class Kind { Text, Integer, Boolean, TextOrNumber };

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
  for (const Field& f : fields) {
    auto it = object.find(f.name);
    if (it == object.end()) {
      if (f.required) return "missing \"" + where + f.name + "\"";
      continue;
    }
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
  return it->get<T>();
}

// Splitmix64 of (seed, n) as a number in [0, 1): the same seed gives the same faults.
double faultDraw(uint64_t seed, uint64_t n) {
  uint64_t z = seed + (n + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

std::string regexEscape(const std::string& text) {
  static const std::string special = R"(.^$|()[]{}*+?\)";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The form fields of a request body read by a content reader.
struct Form {
  explicit Form(const std::string& body) { httplib::detail::parse_query_text(body, fields); }
  size_t count(const std::string& name) const { return fields.count(name); }
  std::string value(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  }
  httplib::Params fields;
};

bool isForm(const httplib::Request& req) {
  return req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
}

}  // namespace

pt::Json readAppDataFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  auto doc = pt::parseJson(text.str(), &error);
  if (!doc) throw std::runtime_error(path + " is not JSON: " + error);
  if (!doc->is_object()) throw std::runtime_error(path + " does not hold a JSON object");
  return *doc;
}

struct Collector::Impl {
  explicit Impl(Options o) : options(std::move(o)), db(openDatabase(options.dbPath)) {}

  static Database openDatabase(const std::string& path) {
    try {
      return Database(path);
    } catch (const std::runtime_error& e) {
      throw SettingError("db", e.what());
    }
  }

  Options options;
  std::mutex mutex;  // guards db and requestCount
  Database db;
  uint64_t requestCount = 0;
  std::mutex logMutex;

  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::atomic<bool> listenReturned{false};
  int port = 0;

  bool tls() const { return !options.certFile.empty() || !options.keyFile.empty(); }

  // Stores a request that was not accepted.
  void keep(const std::string& endpoint, const Reply& reply, const std::string& raw, int64_t now) {
    std::lock_guard lock(mutex);
    db.addRequest(endpoint, reply.outcome, raw, now);
  }

  Reply login(const pt::Json& data, const std::string& raw, int64_t now) {
    if (auto problem = checkFields(data, {{"uuid", Kind::Text, true}})) return badRequest(*problem);
    const std::string uuid = data["uuid"].get<std::string>();
    if (uuid.empty()) return badRequest("\"uuid\" is empty");
    if (options.refuseLogins) return refusal("logins are refused");
    int64_t uid = 0;
    {
      std::lock_guard lock(mutex);
      db.addLogin(raw, now, uuid, &uid);
    }
    return jsonReply({{"code", 0},
                      {"data", {{"uid", uid}}},
                      {"app_data", options.appData ? *options.appData : pt::Json(nullptr)}},
                     kAccepted);
  }

  Reply level(const pt::Json& data, const std::string& raw, int64_t now) {
    if (auto problem = checkFields(data, {{"level_id", Kind::Integer, true},
                                          {"status", Kind::Integer, false},
                                          {"time", Kind::Integer, false}})) {
      return badRequest(*problem);
    }
    LevelRow row{data["level_id"].get<int64_t>(), optionalMember<int64_t>(data, "status"),
                 optionalMember<int64_t>(data, "time")};
    {
      std::lock_guard lock(mutex);
      db.addLevelEvent(raw, now, row);
    }
    return jsonReply({{"code", 0}}, kAccepted);
  }

  Reply event(const pt::Json& data, const std::string& raw, int64_t now) {
    if (auto problem = checkFields(data, {{"event_key", Kind::Text, true},
                                          {"event_type", Kind::Integer, false},
                                          {"event_value", Kind::TextOrNumber, false},
                                          {"event_value_type", Kind::Integer, false}})) {
      return badRequest(*problem);
    }
    CustomRow row{data["event_key"].get<std::string>(),
                  optionalMember<int64_t>(data, "event_value_type"), std::nullopt};
    if (auto it = data.find("event_value"); it != data.end()) {
      row.value = it->is_string() ? it->get<std::string>() : dump(*it);
    }
    {
      std::lock_guard lock(mutex);
      db.addCustomEvent(raw, now, row);
    }
    return jsonReply({{"code", 0}}, kAccepted);
  }

  // A batch whose "ad_data" is not the text of an array of event objects is refused with a
  // code, as the kit then keeps its events and sends them again.
  Reply ad(const pt::Json& data, const std::string& raw, int64_t now) {
    auto it = data.find("ad_data");
    if (it == data.end()) return refusal("missing \"ad_data\"");
    std::optional<pt::Json> events;
    if (it->is_string()) events = parseText(it->get<std::string>());
    if (!events || !events->is_array()) {
      return refusal("\"ad_data\" must be the text of a JSON array");
    }
    std::vector<AdRow> rows;
    rows.reserve(events->size());
    for (size_t i = 0; i < events->size(); ++i) {
      const pt::Json& e = (*events)[i];
      const std::string where = "ad_data[" + std::to_string(i) + "].";
      if (!e.is_object()) return refusal("ad_data[" + std::to_string(i) + "] is not an object");
      if (auto problem = checkFields(e,
                                     {{"ad_type", Kind::Integer, false},
                                      {"ad_status", Kind::Integer, false},
                                      {"ad_id", Kind::Text, false},
                                      {"time", Kind::Integer, false}},
                                     where)) {
        return refusal(*problem);
      }
      rows.push_back(
          {optionalMember<int64_t>(e, "ad_type"), optionalMember<int64_t>(e, "ad_status"),
           optionalMember<std::string>(e, "ad_id"), optionalMember<int64_t>(e, "time"), dump(e)});
    }
    {
      std::lock_guard lock(mutex);
      db.addAdBatch(raw, now, rows);
    }
    return jsonReply({{"code", 0}}, kAccepted);
  }

  // Decodes, checks and stores one kit request that no fault was injected into.
  Reply decide(const std::string& endpoint, const httplib::Request& req, const Form& form,
               int64_t now) {
    const std::string raw = form.value("data");
    Reply bad;
    size_t fields = form.count("data");
    std::string error;
    std::optional<pt::Json> data;
    if (!isForm(req)) {
      bad = badRequest("expected an application/x-www-form-urlencoded form");
    } else if (fields == 0) {
      bad = badRequest("missing form field \"data\"");
    } else if (fields > 1) {
      bad = badRequest("form field \"data\" given " + std::to_string(fields) + " times");
    } else if (!(data = parseText(raw, &error))) {
      bad = badRequest("\"data\" is not JSON: " + error);
    } else if (!data->is_object()) {
      bad = badRequest("\"data\" is not a JSON object");
    } else if (auto problem = checkCommon(*data)) {
      bad = badRequest(*problem);
    } else {
      Reply reply;
      if (endpoint == kLoginPath) {
        reply = login(*data, raw, now);
      } else if (endpoint == kLevelPath) {
        reply = level(*data, raw, now);
      } else if (endpoint == kEventPath) {
        reply = event(*data, raw, now);
      } else {
        reply = ad(*data, raw, now);
      }
      if (reply.outcome != kAccepted) keep(endpoint, reply, raw, now);
      return reply;
    }
    keep(endpoint, bad, raw, now);
    return bad;
  }

  void handleKit(const std::string& endpoint, const httplib::Request& req, const Form& form,
                 httplib::Response& res) {
    const int64_t now = nowMs();
    double draw = 0.0;
    {
      std::lock_guard lock(mutex);
      draw = faultDraw(options.seed, requestCount++);
    }
    if (options.delayMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(options.delayMs));

    Reply reply;
    try {
      if (draw < options.failShare) {
        reply = {500, "injected failure\n", "text/plain", kFailed, ""};
        keep(endpoint, reply, form.value("data"), now);
      } else if (draw < options.failShare + options.garbageShare) {
        reply = {200, "<html><body>upstream hiccup</body></html>", "text/html", kGarbage, ""};
        keep(endpoint, reply, form.value("data"), now);
      } else {
        reply = decide(endpoint, req, form, now);
      }
    } catch (const std::exception& e) {
      reply = {500, std::string("cannot store the request: ") + e.what() + "\n", "text/plain",
               "error", e.what()};
    }
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType);
    if (options.log) {
      std::string line = "POST " + req.path + " " + std::to_string(reply.status) + " " +
                         reply.outcome + (reply.note.empty() ? "" : ": " + reply.note);
      std::lock_guard lock(logMutex);
      options.log(line);
    }
  }

  void handleSummary(httplib::Response& res) {
    pt::Json summary;
    {
      std::lock_guard lock(mutex);
      summary = db.summary();
    }
    res.set_content(dump(summary), "application/json");
  }

  void handleEvents(const httplib::Request& req, httplib::Response& res) {
    std::string endpoint = req.get_param_value("endpoint");
    if (!endpoint.empty() && endpoint.front() == '/') endpoint.erase(0, 1);
    const std::string outcome = req.has_param("outcome") ? req.get_param_value("outcome") : "";
    if (!outcome.empty() && outcome != kAccepted && outcome != "all") {
      res.status = 400;
      res.set_content("\"outcome\" must be \"accepted\" or \"all\"\n", "text/plain");
      return;
    }
    std::vector<StoredRequest> rows;
    {
      std::lock_guard lock(mutex);
      rows = db.requests(endpoint, outcome != "all");
    }
    pt::Json list = pt::Json::array();
    for (const StoredRequest& row : rows) {
      auto data = parseText(row.body);
      list.push_back({{"seq", row.seq},
                      {"endpoint", row.endpoint},
                      {"outcome", row.outcome},
                      {"received_ms", row.receivedMs},
                      {"data", data ? *data : pt::Json(row.body)}});
    }
    res.set_content(dump(list), "application/json");
  }
};

Collector::Collector(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  const std::string& base = impl_->options.basePath;
  if (base.empty() || base.front() != '/' || base.back() != '/') {
    throw SettingError("base-path", "must start and end with /");
  }
  if (impl_->tls() && (impl_->options.certFile.empty() || impl_->options.keyFile.empty())) {
    throw SettingError("cert", "TLS needs both a certificate and a key");
  }
}

Collector::~Collector() {
  stop();
}

int Collector::start() {
  Impl& im = *impl_;
  if (im.server) throw std::logic_error("the collector is already started");
  if (im.tls()) {
    im.server = std::make_unique<httplib::SSLServer>(im.options.certFile.c_str(),
                                                     im.options.keyFile.c_str());
  } else {
    im.server = std::make_unique<httplib::Server>();
  }
  if (!im.server->is_valid()) {
    im.server.reset();
    throw SettingError("cert", "cannot load the certificate or key");
  }
  httplib::Server& svr = *im.server;
  svr.set_payload_max_length(kMaxBody);
  // The library's default also sets SO_REUSEPORT, which lets a second collector bind a port
  // that one already serves and take a share of its requests into another file. Address reuse
  // alone still allows a restart while old connections linger.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  for (const char* endpoint : {kLoginPath, kLevelPath, kEventPath, kAdPath}) {
    std::string name = endpoint;
    // Read through a content reader: the library's own form parsing stops at 8 KB, and a
    // backlog of ad events easily grows past that.
    svr.Post(regexEscape(im.options.basePath + name),
             [&im, name](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
               std::string body;
               bool complete = reader([&body](const char* data, size_t length) {
                 body.append(data, length);
                 return body.size() <= kMaxBody;
               });
               if (!complete) {
                 res.status = 413;
                 res.set_content("the request body is over the size limit\n", "text/plain");
                 return;
               }
               im.handleKit(name, req, Form(body), res);
             });
  }
  svr.Get("/summary",
          [&im](const httplib::Request&, httplib::Response& res) { im.handleSummary(res); });
  svr.Get("/events", [&im](const httplib::Request& req, httplib::Response& res) {
    im.handleEvents(req, res);
  });

  int port = im.options.port;
  bool bound = port == 0 ? (port = svr.bind_to_any_port(im.options.host)) > 0
                         : svr.bind_to_port(im.options.host, port);
  if (!bound) {
    im.server.reset();
    throw SettingError(
        "port", "cannot listen on " + im.options.host + ":" + std::to_string(im.options.port));
  }
  im.port = port;
  im.listenReturned = false;
  im.thread = std::thread([&im] {
    im.server->listen_after_bind();
    im.listenReturned = true;
  });
  // The socket already accepts connections; wait until stop() can reach the accept loop.
  while (!svr.is_running() && !im.listenReturned) std::this_thread::yield();
  return port;
}

void Collector::stop() {
  Impl& im = *impl_;
  if (!im.thread.joinable()) return;
  im.server->stop();
  im.thread.join();
  im.server.reset();
}

int Collector::port() const {
  return impl_->port;
}

std::string Collector::url() const {
  return std::string(impl_->tls() ? "https://" : "http://") + impl_->options.host + ":" +
         std::to_string(impl_->port);
}

}  // namespace collector
