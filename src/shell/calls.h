// The page's calls of bound operations, apart from any window: each call runs
// on a worker thread of its own (WorkerPool, up to a cap, then a bounded
// queue) with the shell's context, so a call that blocks on a slow network never makes
// another call wait for its thread. Its answer (the result as JSON text, or
// the error) goes to the caller's `done` on that thread. Thread-safe. The
// destructor refuses new calls and waits for those in flight: end the context
// first, so that they give up.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "shell/shell.h"
#include "shell/worker_pool.h"

namespace zentora::shell {

class Calls {
 public:
  using Done = std::function<void(base::Result<std::string>)>;

  // `methods` must outlive this object; `warn` takes the log line of an
  // operation that threw.
  Calls(const std::map<std::string, Method>& methods, base::Context ctx, int maxThreads, int maxWaiting,
        std::function<void(std::string_view)> warn);

  // Starts `method` with `args` (a JSON array). An unknown method, a closed
  // window, a full queue (ErrPoolFull) or a refused thread answer at once, on
  // this thread.
  void Start(const std::string& method, Json args, Done done);

 private:
  const std::map<std::string, Method>& methods_;
  base::Context ctx_;
  std::function<void(std::string_view)> warn_;
  WorkerPool pool_;
};

}  // namespace zentora::shell
