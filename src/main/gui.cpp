#include "main/gui.h"

#include "base/about.h"
#include "main/startup_failure.h"
#include "main/window_features.h"
#include "shell/frontend.h"
#include "sysproxy/sysproxy.h"

namespace zentora::gui {
namespace {

// A bound page operation that forwards to the service's JSON entry point.
shell::Method forward(app::App& app, std::string method) {
  return [&app, method = std::move(method)](const base::Context&,
                                            const shell::Json& args) -> base::Result<shell::Json> {
    return app.Call(method, args);
  };
}

}  // namespace

shell::Options WindowOptions(app::App& app, std::function<void(shell::AppContext&)> afterStartup) {
  shell::Options opts;
  opts.title = std::string(base::kProductName) + " · " + std::string(base::kMakerMark);
  opts.width = opts.minWidth = opts.maxWidth = kWindowWidth;
  opts.height = opts.minHeight = opts.maxHeight = kWindowHeight;
  opts.resizable = false;
  opts.background = {255, 255, 255, 255};
  opts.className = kWindowClass;
  opts.files = frontend::Files();
  opts.startPage = "index.html";
  for (const std::string_view method : app::App::Methods()) {
    opts.methods["App." + std::string(method)] = forward(app, std::string(method));
  }
  // The About dialog shows the version the program was built as; the page keeps no copy.
  opts.methods["Program.Version"] = [](const base::Context&,
                                       const shell::Json&) -> base::Result<shell::Json> {
    return shell::Json(std::string(app::kVersion));
  };
  opts.onStartup = [&app, afterStartup = std::move(afterStartup)](shell::AppContext& ctx) {
    app.Startup(ctx.Context());
    StartWindowFeatures(ctx);
    if (afterStartup) {
      afterStartup(ctx);
    }
  };
  return opts;
}

int Run(app::ServiceOptions serviceOptions, std::function<void(shell::AppContext&)> afterStartup) {
  sysproxy::InstallSystemProxy();
  app::Service service = app::NewService(std::move(serviceOptions));
  app::StartWarmUp(service);
  const shell::Options opts = WindowOptions(*service.app, std::move(afterStartup));
  if (auto status = shell::Run(opts); !status) {
    ReportStartupFailure(status.error().Message());
    return 1;
  }
  return 0;
}

}  // namespace zentora::gui
