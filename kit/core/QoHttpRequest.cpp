#include "kit/core/QoHttpRequest.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "kit/core/QoTransport.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/engine.h"

namespace qo {
namespace {

// Logs the outcome of a request and hands it to the callback record.
void finish(const char* label, const std::string& url,
            const std::optional<HttpRequestCallBack>& callBack, const http::Response& r) {
  const bool ok = r.error.empty();
  if (ok) {
    if (QoUtils::logShown(QoLogType::Info))  // an answer can be long
      QoUtils::showLog(QoLogType::Info, std::string(label) + " success result:" + r.body);
  } else {
    QoUtils::showLog(QoLogType::Info, std::string(label) + " #url=" + url + " #erro:" + r.error);
  }
  if (!callBack) return;
  const HttpRequestCallBack::Handler& handler = ok ? callBack->onSuccess : callBack->onFail;
  if (!handler) return;
  // A caller's handler that throws must not take the routine (and the frame) down with it.
  std::string fault;
  try {
    handler(ok ? r.body : r.error);
    return;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  QoUtils::showLog(QoLogType::Error, std::string(label) + " 回调异常 #url=" + url + " #callback=" +
                                         (ok ? "onSuccess" : "onFail") + " #msg=" + fault);
}

// What a request's routine and its completion share. The routine owns it, so a routine that is
// stopped abandons its request.
struct Exchange {
  uint64_t run = QoUtils::currentRun();  // the kit run that made the request
  int64_t startedInFrame = 0;
  std::unique_ptr<QoTransport::Handle> request;  // abandoned when the routine is stopped
  bool reported = false;
  std::optional<http::Response> early;  // arrived in the frame the request was made
};

int64_t frameNow() {
  return engine::Engine::hasCurrent() ? engine::Engine::current().time().frameCount : 0;
}

// Whether the kit was reset since the request was made: its answer belongs to a run that is
// gone and is dropped unheard (the routine then ends, abandoning the request).
bool outlived(const Exchange& x) {
  return x.run != QoUtils::currentRun();
}

// The completion of one request: reports at once, so that callbacks keep the order requests
// finish in, unless the answer came in the very frame the request was made; the routine
// reports that one in the next frame.
QoTransport::Completion reporter(const std::shared_ptr<Exchange>& exchange, const char* label,
                                 std::string url, std::optional<HttpRequestCallBack> callBack) {
  std::weak_ptr<Exchange> weak = exchange;
  return
      [weak, label, url = std::move(url), callBack = std::move(callBack)](const http::Response& r) {
        std::shared_ptr<Exchange> x = weak.lock();
        if (!x || x->reported || outlived(*x)) return;
        if (frameNow() <= x->startedInFrame) {
          x->early = r;
          return;
        }
        x->reported = true;
        finish(label, url, callBack, r);
      };
}

// The routine's part, once per frame: reports an answer that came in the frame the request
// was made. True once the request has been reported.
bool reportEarly(Exchange& x, const char* label, const std::string& url,
                 const std::optional<HttpRequestCallBack>& callBack) {
  if (outlived(x)) return true;
  if (x.early && !x.reported) {
    x.reported = true;
    finish(label, url, callBack, *x.early);
  }
  return x.reported;
}

std::shared_ptr<Exchange> newExchange() {
  if (engine::Engine::hasCurrent()) engine::Engine::current().system<QoTransportPump>();
  auto exchange = std::make_shared<Exchange>();
  exchange->startedInFrame = frameNow();
  return exchange;
}

}  // namespace

engine::Routine QoHttpRequest::GetRequest(std::string url,
                                          std::optional<HttpRequestCallBack> callBack) {
  QoUtils::showLog(QoLogType::Info, "GetRequest #url=" + url);
  std::shared_ptr<Exchange> exchange = newExchange();
  exchange->request = kitTransport().get(url, reporter(exchange, "GetRequest", url, callBack));
  // The transport is polled by the engine system, never here.
  do {
    co_await engine::nextFrame();
  } while (!reportEarly(*exchange, "GetRequest", url, callBack));
}

engine::Routine QoHttpRequest::PostRequest(std::string url, HttpForm form,
                                           std::optional<HttpRequestCallBack> callBack) {
  std::shared_ptr<Exchange> exchange = newExchange();
  exchange->request =
      kitTransport().post(url, form, reporter(exchange, "PostRequest", url, callBack));
  do {
    co_await engine::nextFrame();
  } while (!reportEarly(*exchange, "PostRequest", url, callBack));
}

engine::Routine QoHttpRequest::PostBodyRequest(std::string url, http::FormBody body,
                                               std::optional<HttpRequestCallBack> callBack) {
  std::shared_ptr<Exchange> exchange = newExchange();
  exchange->request = kitTransport().postBody(url, std::move(body),
                                              reporter(exchange, "PostRequest", url, callBack));
  do {
    co_await engine::nextFrame();
  } while (!reportEarly(*exchange, "PostRequest", url, callBack));
}

}  // namespace qo
