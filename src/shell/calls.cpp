#include "shell/calls.h"

#include <exception>

namespace zentora::shell {

Calls::Calls(const std::map<std::string, Method>& methods, base::Context ctx, int maxThreads, int maxWaiting,
             std::function<void(std::string_view)> warn)
    : methods_(methods), ctx_(std::move(ctx)), warn_(std::move(warn)), pool_(maxThreads, maxWaiting) {}

void Calls::Start(const std::string& method, Json args, Done done) {
  const auto found = methods_.find(method);
  if (found == methods_.end()) {
    done(base::Fail(base::Errorf("shell: no such method %q", method)));
    return;
  }
  if (ctx_.Done()) {
    done(base::Fail(ErrWindowClosed));
    return;
  }
  const Method& fn = found->second;
  // The task owns `done` until it runs; a refused task hands it back here.
  auto answer = std::make_shared<Done>(std::move(done));
  const base::Status started = pool_.Submit([this, &fn, method, args = std::move(args), answer] {
    base::Result<std::string> out = base::Fail(base::Error::Plain("shell: internal error"));
    try {
      auto result = fn(ctx_, args);
      if (result) {
        out = result->dump(-1, ' ', false, Json::error_handler_t::replace);
      } else {
        out = base::Fail(result.error());
      }
    } catch (const std::exception& e) {
      warn_(base::Format("shell: %s failed: %s", method, e.what()));
    }
    (*answer)(std::move(out));
  });
  if (started) {
    return;
  }
  if (ctx_.Done() || started.error().Is(ErrPoolStopping)) {
    (*answer)(base::Fail(ErrWindowClosed));
    return;
  }
  // Only a refused thread is logged: a full queue is a page calling without
  // end, and a line per refused call would flood the log.
  if (started.error().Is(ErrNoThread)) {
    warn_(base::Format("shell: %s not run: the system refused a thread for it", method));
  }
  (*answer)(base::Fail(started.error()));
}

}  // namespace zentora::shell
