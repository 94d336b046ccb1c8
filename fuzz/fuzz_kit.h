// Shared by the fuzz targets that drive the kit: a clean kit state for each input, an engine
// started on one platform with the facade, frames pumped by engine time only, and what the
// kit prints kept off the console.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/QoTransport.h"
#include "platform/engine/engine.h"

namespace fuzz {

// A transport in place of a server: every request whose URL ends with `path` is answered 200
// with `body`, every other one 200 {"code":0}, in the next poll.
class AnsweringTransport : public qo::QoTransport {
 public:
  AnsweringTransport(std::string path, std::string body);
  std::unique_ptr<Handle> get(const std::string& url, Completion done) override;
  std::unique_ptr<Handle> post(const std::string& url, const http::Form& form,
                               Completion done) override;
  void poll() override;
  int pending() const override;
  // Requests answered so far whose URL ended with the path.
  int answered() const { return answered_; }

 private:
  struct Waiting {
    std::string url;
    Completion done;
    std::weak_ptr<char> kept;  // expires when the kit abandons the request
  };
  std::unique_ptr<Handle> start(const std::string& url, Completion done);

  std::string path_, body_;
  std::vector<Waiting> waiting_;
  int answered_ = 0;
};

// An AnsweringTransport made the kit's transport, with the analytics pointed at a server.
std::shared_ptr<AnsweringTransport> answerWith(std::string path, std::string body);

// A clean slate: every setting cleared, the process state of a fresh launch (a memory store,
// the kit's state), no console output.
void resetKit();
// The kit started on `platform`, its resources read from `resourceFolder` (the project's
// assets/Resources when empty).
std::unique_ptr<engine::Engine> startKit(engine::Platform platform,
                                         const std::string& resourceFolder = "");
// `frames` frames of 1/60 s.
void pump(engine::Engine& e, int frames);
// Writes `data` to `path` (made once per process in a private temporary folder) and answers
// the path.
std::string writeTemp(const std::string& name, std::string_view data);
// The folder writeTemp writes into.
const std::string& tempFolder();

}  // namespace fuzz
