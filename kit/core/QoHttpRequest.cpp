#include "kit/core/QoHttpRequest.h"

#include <exception>
#include <utility>

#include "kit/core/QoUtils.h"

namespace qo {
namespace {

// Steps 3 and 4 of both routines: log the outcome and hand it to the callback record. Runs
// when the client delivers the completion, so callbacks keep the completion order.
void finish(const char* label, const std::string& url,
            const std::optional<HttpRequestCallBack>& callBack, const http::Response& r) {
  const bool ok = r.error.empty();
  if (ok)
    QoUtils::showLog(QoLogType::Info, std::string(label) + " success result:" + r.body);
  else
    QoUtils::showLog(QoLogType::Info, std::string(label) + " #url=" + url + " #erro:" + r.error);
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

}  // namespace

engine::Routine QoHttpRequest::GetRequest(std::string url,
                                          std::optional<HttpRequestCallBack> callBack) {
  QoUtils::showLog(QoLogType::Info, "GetRequest #url=" + url);
  http::Request request = http::client().get(
      url, [url, callBack](const http::Response& r) { finish("GetRequest", url, callBack, r); });
  while (!request.done()) {
    co_await engine::nextFrame();
    http::client().poll();
  }
}

engine::Routine QoHttpRequest::PostRequest(std::string url, HttpForm form,
                                           std::optional<HttpRequestCallBack> callBack) {
  http::Request request = http::client().postForm(
      url, form,
      [url, callBack](const http::Response& r) { finish("PostRequest", url, callBack, r); });
  while (!request.done()) {
    co_await engine::nextFrame();
    http::client().poll();
  }
}

}  // namespace qo
