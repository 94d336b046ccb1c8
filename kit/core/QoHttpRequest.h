// The kit's HTTP requests: one GET or one form POST run as a routine on a component (the
// facade object), reporting through a pair of text callbacks in a later frame on the main
// thread. The request goes out through the kit's transport (kit/core/QoTransport.h), which an
// engine system polls once per frame. Several requests may be in flight at once; their
// callbacks come in completion order. There is no cancel and no retry; a failure reaches the
// caller only as onFail. A request made before a process-state reset is abandoned at its
// next frame, and an answer to it is dropped: neither callback runs (see QoUtils::currentRun).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/engine/routine.h"
#include "platform/http/http.h"

namespace qo {

// Ordered text fields sent as application/x-www-form-urlencoded, e.g. {{"data", json}}.
using HttpForm = http::Form;

// The result callbacks of one request: exactly one of them runs, once, unless the routine is
// stopped first (its component destroyed or hidden) or the kit is reset. An unset field is skipped.
// What a handler throws is caught and logged as an Error line naming the URL; it never reaches the
// frame.
struct HttpRequestCallBack {
  using Handler = std::function<void(const std::string&)>;
  HttpRequestCallBack() = default;
  HttpRequestCallBack(Handler success, Handler fail)
      : onSuccess(std::move(success)), onFail(std::move(fail)) {}

  Handler onSuccess;  // receives the response body as text (may be empty)
  Handler onFail;     // receives the HTTP client's error text (an HTTP status of 400 or more
                      // counts as a failure: "HTTP status <code>"; so does a redirect, which
                      // is never followed)
};

class QoHttpRequest {
 public:
  // The GET routine, not yet started: hand it to Component::startRoutine. Logs the URL when
  // it starts, then the result or the error (Info lines of the kit log). Without a callback
  // record it only logs.
  static engine::Routine GetRequest(std::string url,
                                    std::optional<HttpRequestCallBack> callBack = std::nullopt);
  // The POST routine for `form`, likewise; nothing is logged before sending.
  static engine::Routine PostRequest(std::string url, HttpForm form,
                                     std::optional<HttpRequestCallBack> callBack = std::nullopt);
  // The same POST with its form body already written (see http::FormBody).
  static engine::Routine PostBodyRequest(
      std::string url, http::FormBody body,
      std::optional<HttpRequestCallBack> callBack = std::nullopt);
};

}  // namespace qo
