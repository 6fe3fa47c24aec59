#include <string>

#include "base/log.h"
#include "main/startup_failure.h"

namespace zentora::gui {

// A desktop session keeps a program's standard error in its journal.
void ReportStartupFailure(std::string_view reason) {
  base::LogLine(std::string(kStartupFailure) + std::string(reason));
}

}  // namespace zentora::gui
