#include "shell/calls.h"

#include <exception>

namespace zentora::shell {

Calls::Calls(const std::map<std::string, Method>& methods, base::Context ctx, int maxThreads,
             std::function<void(std::string_view)> warn)
    : methods_(methods), ctx_(std::move(ctx)), warn_(std::move(warn)), pool_(maxThreads) {}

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
  const bool started = pool_.Submit([this, &fn, method, args = std::move(args), answer] {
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
  if (!started) {
    if (ctx_.Done()) {
      (*answer)(base::Fail(ErrWindowClosed));
      return;
    }
    warn_(base::Format("shell: %s not run: the system refused a thread for it", method));
    (*answer)(base::Fail(base::Error::Plain("shell: no thread could be started for the call")));
  }
}

}  // namespace zentora::shell
